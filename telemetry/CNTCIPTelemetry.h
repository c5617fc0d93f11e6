// NTCIP camera control: SNMP version 1 requests on objects of the NTCIP 1205
// CCTV tree, each wrapped in a PMPP frame and sent over the telemetry link.
// No frame templates are registered: every operation builds a request from
// a map of object identifiers to values, sends it and, where an answer is
// awaited, reads the answer's bindings back into the map.
//
// Threads: every operation holds the positioner lock for its whole
// exchange, so the parser and its buffers serve one caller at a time.
#pragma once

#include "telemetry/CNTCIPParser.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CNTCIPTelemetry : public CSerialBinaryTelemetry
{
public:
    // An answer is read into this many octets, each within this time.
    static constexpr size_t kAnswerCapacity = 1024;
    static constexpr int kAnswerTimeoutMs = 500;

    // `hardwarePresets`: presets are stored in the camera under numbers of
    // the preset manager; otherwise a preset is a position kept by the
    // program. `community` replaces the default community
    // (NtcipSettings::kCameraCommunity) when given. `framing` off sends and
    // receives bare SNMP messages.
    explicit CNTCIPTelemetry(bool hardwarePresets = true, std::optional<std::string> community = std::nullopt,
                             bool framing = true);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool GetAuxState(S_AUX_STATE& aux) override;
    bool SetAuxState(const S_AUX_STATE& aux) override;
    // Stops every axis of the head: a continuous move with all directions 0.
    void StopAll(uint8_t deviceAddress) override;
    // A link opened for NTCIP hides the community in its frame traces.
    bool OpenNetworkLink(const std::string& host, int port, char mode) override;
    bool OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits) override;

    // One exchange: builds a request of `requestType` (NTCIPRequestType)
    // from `map` for `deviceAddress`, sends it and, when `awaitAnswer`,
    // replaces `map` by the answer's bindings. False on any failure, with
    // the last error set (3 no answer, 4 anything else).
    bool ProcessCommand(NTCIPParamMap& map, int* errorStatus, int requestType, uint32_t deviceAddress,
                        bool awaitAnswer);
    // Reads one framed answer octet by octet until the second `stop` octet;
    // the number of octets, 0 when nothing or no complete frame arrived.
    size_t ReceiveResponce(uint8_t* buffer, size_t capacity, int timeoutMs, uint8_t stop);

    bool HasHardwarePresets() const { return m_hardwarePresets; }
    const CNTCIPParser& Parser() const { return m_parser; }

private:
    // A Set of one object to one value, awaiting an answer or not.
    bool SetValue(const snmp::Oid& name, NTCIPParam value, uint32_t deviceAddress, bool awaitAnswer);

    CNTCIPParser m_parser;
    bool m_hardwarePresets;
};
