// Siemens CCBC1225 domes behind an Argovision line, over the Multisec bus:
// frames 0xF0 ... 0xFF whose body bytes of 0xF0 and above are escaped as
// 0xFE, byte AND 0x7F; a device and a transmitter address; an XOR
// checksum; acknowledgement bytes 0xFC; position reports of varying
// length. In transmitter mode 3 a bus prefix with a two-bit sequence
// number replaces the leading 0xF0.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>

// The Multisec variables, the escaping of PB and PW while MS_ESC is set and
// the Multisec checksum.
class CMultisecCommand : public CBinaryCommand
{
public:
    CMultisecCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool ExecPB(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
    bool ExecPW(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;

    // XOR of the frame bytes from `start`; with `escaped`, 0xFE is skipped
    // and the byte after it counts with bit 7 set.
    static uint8_t Checksum(const CBitStream& s, size_t start, bool escaped);

protected:
    // Where the checksum starts: after the last 0xF0.
    virtual size_t ChecksumStart(const CBitStream& s, const TmlOp& op) const;
    bool PutEscaped(TelemetryContext* c, CBitStream& s, uint32_t byte, bool wildcard);
};

// Sequence numbers, the reader flags, the decoding of position reports.
class CArgovisionSiemensCommand : public CMultisecCommand
{
public:
    CArgovisionSiemensCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;

protected:
    size_t ChecksumStart(const CBitStream& s, const TmlOp& op) const override;
};

class CArgovisionSiemens : public CSerialBinaryTelemetry
{
public:
    explicit CArgovisionSiemens(bool managed);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "Argovision Siemens CCBC1225"; }
    // Registers the frames of the current transmitter mode.
    bool PrepareDevice() override;
    // Opening a link prepares the device, so frames exist whatever opened it.
    bool OpenNetworkLink(const std::string& host, int port, char mode) override;
    bool OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits) override;
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetZeroVector(const S_CAMERA_POSITION& record) override;
    // The address is the transmitter mode; a new mode re-registers the
    // frames when they are registered.
    void SetTxAddress(uint32_t address) override;
    // Reads "MultisecBusAddr".
    void SetParameters(const std::string& parameters) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    using CSerialBinaryTelemetry::ProcessCommands;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux) override;
    void ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record) override;

    int32_t BusAddress() const { return m_busAddress; }
    uint32_t TransmitterMode() const { return m_txMode; }

private:
    template <class Record> void Receive(S_COMMAND_REQUEST& request, Record& record);
    // The frame between 0xF0 and 0xFF, escapes undone.
    template <class Record> void ReceiveFrame(S_COMMAND_REQUEST& request, Record& record);
    // Acknowledges every frame that arrives until the line is silent.
    void DrainAndAcknowledge();

    int32_t m_busAddress = 1;
    uint32_t m_txMode = 2;
    bool m_prepared = false;
};
