// Pelco-D camera heads: seven-byte frames (0xFF, address, two command
// bytes, two data bytes, checksum = sum of bytes 2 to 6 mod 256) answered
// by a four-byte general response or a seven-byte query response. The
// extended flavour adds absolute positioning, position queries and a
// zero-position command. BBV and the Pelco-D variants derive from it.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>
#include <string>

// The Pelco-D command: the checksum and the position byte variables.
class CDProtCommand : public CBinaryCommand
{
public:
    CDProtCommand(const char* commandText, const char* responseText);

    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;

    uint8_t RunningChecksum() const { return m_checksum; }

private:
    uint8_t m_checksum = 0;
};

// The full Pelco-D template of a command key ("" when the family has no
// such command) and the answer it expects from the head.
std::string PelcoCommandText(int id, bool extended);
std::string PelcoAnswerText(int id);

// The motion frame's ten direction bits (command bytes 1 and 2) in wire
// order, from the most significant bit of command 1; Pelco-D and BBV order
// them differently. Each names a status variable or is "0" (zero bit).
struct MotionLayout
{
    int leadingZeros;
    const char* bits[12];
};

// The motion body (command 1, command 2, pan speed, tilt speed) with the
// bit of `forced` ("" none) written as the literal `forcedValue`.
std::string MotionBody(const MotionLayout& layout, const std::string& forced, bool forcedValue);

class CDProtTelemetry : public CSerialBinaryTelemetry
{
public:
    // `wait` after each command: -1 means 100 ms, 0 none, else milliseconds.
    CDProtTelemetry(bool extended, bool indexFileEnabled, bool managed, int32_t wait);
    ~CDProtTelemetry() override;

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool CameraPatternControl(uint32_t deviceAddress, int action, int pattern) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override;
    bool GetPanCalibration(S_CAMERA_POSITION& record, int32_t out[6]) override;
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetZeroVector(const S_CAMERA_POSITION& record) override;
    bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings) override;
    bool BackLightCompensation(const S_CAMERA_SETTINGS& settings) override;
    bool WhiteBalance(const S_CAMERA_SETTINGS& settings) override;
    bool AutoFocus(const S_CAMERA_SETTINGS& settings) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux) override;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record) override;
    bool CheckDeviceAddress(uint32_t index) override;
    bool RegisterPresetIndex(uint32_t device, int32_t number) override;

    // Opens the serial port 8N1 and loads the preset index file of that
    // port ("presets.<port>" beside the settings).
    virtual bool OpenSerialWithPresets(int port, int baudRate);
    virtual bool DeletePresetFromCamHead(S_CAMERA_POSITION& record);

    bool IsExtended() const { return m_extended; }
    int32_t Wait() const { return m_wait; }

protected:
    // The first byte every answer of the family begins with.
    virtual uint8_t AnswerStart() const { return 0xFF; }
    // One request per identifier for a record holding only the address.
    bool WrongArgument(const char* text, int value);
    bool SendSimple(uint32_t deviceAddress, std::initializer_list<int> ids);
    // With a wait configured, a wait request (key 66) after every request.
    template <class Record> void InsertWaits(Record& record, RequestQueue& queue)
    {
        if (m_wait == 0)
            return;
        RequestQueue rebuilt;
        for (auto& request : queue)
        {
            rebuilt.push_back(std::move(request));
            rebuilt.push_back(MakeRequest(ccWait, record));
        }
        queue.swap(rebuilt);
    }
    template <class Record> void ReceiveFrame(S_COMMAND_REQUEST& request, Record& record);

    bool m_extended;
    int32_t m_wait;
};
