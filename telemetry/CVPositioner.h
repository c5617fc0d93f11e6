// The positioner interface: every camera operation of a telemetry object,
// with neutral defaults, and the link operations that a telemetry bound to
// a communication link implements. One telemetry object is one
// camera-control protocol on one link and serves every camera head
// (device address) on it.
//
// Threads: any thread may call; the binary telemetry serialises its
// operations with the positioner lock. Operations answering bool answer
// true on success.
#pragma once

#include "telemetry/CLoggingDevice.h"
#include "telemetry/TelemetryTypes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The unfiltered move and position query that a restricted-area filter
// calls back; the positioner answers false to both.
class CRestrictedAreaCallback
{
public:
    virtual ~CRestrictedAreaCallback() = default;
    virtual bool MoveCamera(const S_CAMERA_POSITION&) { return false; }
    virtual bool QueryCameraPosition(S_CAMERA_POSITION&) { return false; }
};

// Link state of a positioner.
enum ELinkState : int32_t
{
    LinkNone = 0,
    LinkOpen = 1,
    LinkOpenFailed = 2,
};

class CVPositioner : public CLoggingDevice, public CRestrictedAreaCallback
{
public:
    CVPositioner();
    ~CVPositioner() override = default;
    CVPositioner(const CVPositioner&) = delete;
    CVPositioner& operator=(const CVPositioner&) = delete;

    virtual bool CreatePreset(S_CAMERA_POSITION& record) { return GetCameraPos(record); }
    virtual bool SetPreset(S_CAMERA_POSITION& record);
    virtual bool DeletePreset(S_CAMERA_POSITION&) { return true; }
    virtual bool GetCameraPos(S_CAMERA_POSITION&) { return true; }
    virtual bool SetCameraPos(const S_CAMERA_POSITION&) { return true; }
    // The record's mode carries the menu action: 10 enter, 11 exit, 12 up,
    // 13 down, 14 left, 15 right, 16 select, 17 escape.
    virtual bool CameraMenuControl(const S_CAMERA_POSITION&) { return false; }
    // Action 1 start recording, 2 stop recording, 3 run.
    virtual bool CameraPatternControl(uint32_t /*deviceAddress*/, int /*action*/, int /*pattern*/)
    {
        return false;
    }
    virtual bool GetAuxState(S_AUX_STATE&) { return true; }
    virtual bool SetAuxState(const S_AUX_STATE&) { return true; }
    virtual void StopAll(uint8_t /*deviceAddress*/) {}
    virtual void GetAuxOutputs(uint8_t deviceAddress, uint16_t& word)
    {
        GetAuxOutputsCache(deviceAddress, word);
    }
    virtual void SetAuxOutputsCache(uint32_t, uint16_t word) { m_auxWord = word; }
    virtual void GetAuxOutputsCache(uint32_t, uint16_t& word) { word = m_auxWord; }
    virtual bool SetAuxOutputs(uint8_t /*mask*/, uint8_t /*deviceAddress*/) { return false; }
    virtual bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) = 0;
    // Entry 0 the alarm word's low byte, entry 1 its high byte.
    virtual bool QueryAlarmInputs(CAlarmInputs& inputs, uint8_t deviceAddress);
    // 0 when the query fails.
    virtual uint16_t GetAlarmWord(uint8_t deviceAddress);
    virtual std::string GetProtocolName() { return "Unknown"; }
    virtual std::string GetDeviceName() { return m_deviceName; }
    virtual bool SetFeedbackDisabled(bool disabled)
    {
        m_feedbackEnabled = !disabled;
        return true;
    }
    virtual bool RunTestCommand(S_CAMERA_POSITION&, int /*test*/) { return false; }
    // Six calibration outputs; only protocols that know them answer.
    virtual bool GetPanCalibration(S_CAMERA_POSITION&, int32_t /*out*/[6]) { return false; }
    virtual bool PrepareDevice() { return true; }
    virtual bool IsReady() = 0;

    // Link operations, implemented over a communication link.
    // Mode letter of a network link: "N" none, "E", "O", "M", "S" ninth bit.
    virtual bool OpenNetworkLink(const std::string& host, int port, char mode) = 0;
    // Stop-bits code: 0 one, 1 one and a half, 2 two.
    virtual bool OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits) = 0;
    virtual void CloseLink() = 0;
    virtual void SetLinkMarking(bool flag, int value) = 0;
    virtual bool StartCapture() = 0;
    virtual void StopCapture() = 0;
    virtual bool RepeatCapture() = 0;
    virtual void ClearCapture() = 0;
    virtual int SendBytes(const std::vector<uint8_t>& bytes) = 0;
    virtual int Send(const uint8_t* bytes, int length) = 0;
    virtual int ReceiveInto(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs) = 0;
    virtual int Receive(uint8_t* buffer, int count, int timeoutPerByteMs) = 0;

    int32_t GetLinkState() const { return m_linkState; }
    bool IsFeedbackEnabled() const { return m_feedbackEnabled; }
    const std::string& GetLogPrefix() const { return m_logPrefix; }

protected:
    // Re-entered by design: an operation that holds it may call another
    // operation of the same object (SetAuxState calls SetAuxOutputs;
    // protocols build their operations from the base ones), so it is a
    // recursive mutex. Every other telemetry lock is a plain mutex.
    std::recursive_mutex m_positionerLock;
    std::string m_deviceName;
    int32_t m_linkState = LinkNone;
    bool m_feedbackEnabled = true;
    bool m_secondFlag = true;
    std::string m_text1;
    std::string m_text2;
    // The prefix every log line of the telemetry begins with; the link's
    // description once a link is open.
    std::string m_logPrefix = "CVPositioner>";
    uint16_t m_auxWord = 0;
};

// The link group: adds nothing to the positioner but makes the link
// operations the telemetry's own interface.
class CTelemetryCommunicationInterface : public CVPositioner
{
};
