// JVC CCV pan-tilt units, in two wirings: point-to-point (one unit, frames
// without an address, acknowledged by 0xA0) and multi-drop (every frame
// begins 0xB1, 0x01, the unit's address, acknowledged by 0xA1, 0x01, the
// address). A length byte 0x80 + n precedes the n bytes of command group
// and arguments. Position words carry seven bits in their low byte.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>
#include <map>

class CJvcCcvCommand : public CBinaryCommand
{
public:
    CJvcCcvCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;

    // A position as a word of seven-bit groups, and back.
    static uint32_t PositionWord(uint32_t position) { return ((position & ~0x7Fu) * 2) + (position & 0x7Fu); }
    static int32_t WordPosition(uint8_t hi, uint8_t lo) { return hi * 128 + lo; }
};

class CJvcCcvTelemetry : public CSerialBinaryTelemetry
{
public:
    CJvcCcvTelemetry(bool managed, bool multiDrop);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "JVC CCV Protocol"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux) override;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record) override;

    bool IsMultiDrop() const { return m_multiDrop; }

private:
    // What the protocol knows of a unit's position, and the axis the next
    // position read asks for (0 pan, 1 tilt, 2 zoom, 3 focus).
    struct UnitPosition
    {
        S_CAMERA_POSITION position;
        int nextAxis = 0;
    };
    UnitPosition& Unit(const S_CAMERA_POSITION& record);
    // Reads a position answer, which may carry a one-byte value.
    void ReceivePositionAnswer(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record);

    bool m_multiDrop;
    std::map<uint32_t, UnitPosition> m_units; // guarded by the positioner lock
};
