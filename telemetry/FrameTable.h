// A protocol's frames as a table: command key, request template, response
// template. Protocols whose frames share a head, a tail and a usual answer
// register the whole table in one call instead of one call per frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class CBinaryTelemetry;

struct FrameRow
{
    int id;
    // The part between the shared head and tail.
    const char* request;
    // Null: the table's usual answer. "" : no answer awaited.
    const char* response = nullptr;
};

struct FrameShape
{
    std::string head;
    std::string tail;
    std::string answer;
};

// Registers head + row.request + tail under each row's key.
void RegisterFrames(CBinaryTelemetry& telemetry, std::span<const FrameRow> rows, const FrameShape& shape);

struct TelemetryContext;

// Protocol variables that are one byte or one decimal digit of a field of
// the request: most protocols split addresses and positions this way.
enum class FieldSource
{
    DeviceAddress, // the position record's head address
    TxAddress,     // the context's transmitter address
    Pan,
    Tilt,
    Zoom,
    Focus,
    CameraId,
    Index,     // the preset index (also the display id)
    AuxOutput, // the output number of auxiliary requests
};

struct FieldVariable
{
    const char* name;
    int number;
    FieldSource source;
    // Byte: the field shifted right by `shift` bits, low 8 bits. Digit
    // (`divisor` > 0): the ASCII digit of (field / divisor) % 10.
    int shift = 0;
    int divisor = 0;
};

int64_t FieldValue(const TelemetryContext& context, FieldSource source);
void SetFieldValue(TelemetryContext& context, FieldSource source, int64_t value);
// The variable's value when `number` is in the table.
bool EncodeField(std::span<const FieldVariable> table, int number, const TelemetryContext& context,
                 uint32_t* value);
// Decodes answer byte `b` into the variable's field: the byte at shift 8
// starts the field (b * 256), the byte at shift 0 is ORed in. Digit
// variables are not decoded. The value to expect is `b` itself.
bool DecodeField(std::span<const FieldVariable> table, int number, uint8_t b, TelemetryContext& context);
