/*
 * Builds command templates from frame tables and moves numbered protocol variables in and out of
 * the request context. EncodeField reads a field through FieldValue and cuts out one digit or
 * group of bits; DecodeField merges an answer byte into the field and stores it through
 * SetFieldValue. Both return false when no row of the table applies.
 */
#include "telemetry/FrameTable.h"

#include "telemetry/CBinaryTelemetry.h"
#include "telemetry/TelemetryContext.h"

void RegisterFrames(CBinaryTelemetry& telemetry, std::span<const FrameRow> rows, const FrameShape& shape)
{
    for (const FrameRow& row : rows)
    {
        std::string request = shape.head + row.request + shape.tail;
        std::string answer = row.response ? std::string(row.response) : shape.answer;
        // Both pointers die with this iteration's strings, so RegisterCommand must not keep them.
        telemetry.RegisterCommand(row.id, request.c_str(), answer.c_str());
    }
}

// The 64-bit result holds unsigned addresses and negative positions alike without changing their
// value.
int64_t FieldValue(const TelemetryContext& c, FieldSource source)
{
    const S_CAMERA_POSITION& p = c.position;
    switch (source)
    {
    case FieldSource::DeviceAddress:
        return p.deviceAddress;
    case FieldSource::TxAddress:
        return c.txAddress;
    case FieldSource::Pan:
        return p.pan;
    case FieldSource::Tilt:
        return p.tilt;
    case FieldSource::Zoom:
        return p.zoom;
    case FieldSource::Focus:
        return p.focus;
    case FieldSource::CameraId:
        return p.cameraId;
    // Shares panSpeed with PanSpeed below, so one request cannot carry both an index and a pan
    // speed.
    case FieldSource::Index:
        return p.panSpeed;
    case FieldSource::AuxOutput:
        return c.aux.mask;
    case FieldSource::PanSpeed:
        return p.panSpeed;
    case FieldSource::TiltSpeed:
        return p.tiltSpeed;
    case FieldSource::AuxAddress:
        return c.aux.deviceAddress;
    case FieldSource::Word:
        return c.word;
    }
    return 0;
}

bool EncodeField(std::span<const FieldVariable> table, int number, const TelemetryContext& context,
                 uint32_t* value)
{
    for (const FieldVariable& v : table)
    {
        if (v.number != number)
            continue;
        int64_t field = FieldValue(context, v.source);
        if (v.divisor > 0)
        {
            // Field 1234 with divisor 100 gives 12, then '2'. For a negative field the remainder
            // is negative too, and only its size is sent: -57 with divisor 10 gives '5'.
            int64_t digit = (field / v.divisor) % 10;
            *value = static_cast<uint32_t>('0' + (digit < 0 ? -digit : digit));
            return true;
        }
        // Fields are 32-bit: their bits as sent, whatever their sign.
        uint32_t bits = static_cast<uint32_t>(field + v.add) >> v.shift;
        // Field 0x1234 at shift 8 leaves 0x12: '2' in Hex form, 0x12 in Bits form with the default
        // mask. The row's mask plays no part in Hex form.
        if (v.form == FieldForm::Hex)
            *value = static_cast<uint8_t>("0123456789ABCDEF"[bits & 0xF]);
        else
            *value = bits & v.mask;
        return true;
    }
    return false;
}

void SetFieldValue(TelemetryContext& c, FieldSource source, int64_t value)
{
    S_CAMERA_POSITION& p = c.position;
    auto v32 = static_cast<int32_t>(value);
    switch (source)
    {
    case FieldSource::DeviceAddress:
        p.deviceAddress = static_cast<uint32_t>(value);
        break;
    case FieldSource::TxAddress:
        c.txAddress = static_cast<uint32_t>(value);
        break;
    case FieldSource::Pan:
        p.pan = v32;
        break;
    case FieldSource::Tilt:
        p.tilt = v32;
        break;
    case FieldSource::Zoom:
        p.zoom = v32;
        break;
    case FieldSource::Focus:
        p.focus = v32;
        break;
    case FieldSource::CameraId:
        p.cameraId = v32;
        break;
    case FieldSource::Index:
        p.panSpeed = v32;
        break;
    // Only the low eight bits survive here.
    case FieldSource::AuxOutput:
        c.aux.mask = static_cast<uint8_t>(value);
        break;
    case FieldSource::PanSpeed:
        p.panSpeed = v32;
        break;
    case FieldSource::TiltSpeed:
        p.tiltSpeed = v32;
        break;
    case FieldSource::AuxAddress:
        c.aux.deviceAddress = static_cast<uint32_t>(value);
        break;
    case FieldSource::Word:
        c.word = static_cast<uint32_t>(value);
        break;
    }
}

bool DecodeField(std::span<const FieldVariable> table, int number, uint8_t b, TelemetryContext& context)
{
    for (const FieldVariable& v : table)
    {
        // An unsuitable row is passed over, so a later row with the same number can still match.
        if (v.number != number || v.divisor > 0 || v.form != FieldForm::Bits)
            continue;
        // The high byte has to come first, because a shifted byte replaces the whole field: 0x12
        // at shift 8 gives 0x1200, then 0x34 at shift 0 gives 0x1234. The row's add and mask are
        // not applied.
        int64_t field = v.shift > 0 ? int64_t{b} << v.shift : (FieldValue(context, v.source) | b);
        SetFieldValue(context, v.source, field);
        return true;
    }
    return false;
}
