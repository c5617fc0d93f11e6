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

// Protocol variables that are one byte, a few bits or one digit of a field
// of the request: most protocols split addresses and positions this way.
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
    PanSpeed,
    TiltSpeed,
    AuxAddress, // the head address of auxiliary requests
    Word,       // the context word
};

enum class FieldForm
{
    Bits, // ((field + add) >> shift) & mask
    Hex,  // the ASCII hexadecimal digit of ((field + add) >> shift) & 0xF
};

struct FieldVariable
{
    const char* name;
    int number;
    FieldSource source;
    int shift = 0;
    // > 0: the variable is the ASCII digit of (field / divisor) % 10 and
    // the members below do not apply.
    int divisor = 0;
    uint32_t mask = 0xFF;
    int add = 0;
    FieldForm form = FieldForm::Bits;
};

int64_t FieldValue(const TelemetryContext& context, FieldSource source);
void SetFieldValue(TelemetryContext& context, FieldSource source, int64_t value);
// The variable's value when `number` is in the table.
bool EncodeField(std::span<const FieldVariable> table, int number, const TelemetryContext& context,
                 uint32_t* value);
// Decodes answer byte `b` into the variable's field: the byte at shift 8
// starts the field (b * 256), the byte at shift 0 is ORed in. Only whole
// bytes (Bits form) are decoded. The value to expect is `b` itself.
bool DecodeField(std::span<const FieldVariable> table, int number, uint8_t b, TelemetryContext& context);
