// The command-registry telemetry: a protocol registers, under the command
// identifiers below, a TML command template and response template; each
// camera operation becomes a queue of requests naming registered commands,
// and ProcessCommands runs the queue: build the frame from the request's
// record and the head's context, send it through the link operations and,
// with feedback enabled, receive and check the answer.
//
// Failures inside a request are CBTError objects that never leave the
// operations: each operation answers false and keeps the code as the last
// error (1 not registered or unsupported, 3 no response, 4 anything else).
#pragma once

#include "telemetry/CBinaryCommand.h"
#include "telemetry/CCmdDataServer.h"
#include "telemetry/CPresetManager.h"
#include "telemetry/CVPositioner.h"
#include "telemetry/ITelemetryExtParams.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class TelemetryClock;

// One queued request: the registered command (not owned) and a copy of the
// caller's record (position form or auxiliary form).
struct S_COMMAND_REQUEST
{
    CBinaryCommand* command = nullptr;
    S_CAMERA_POSITION position;
    S_AUX_STATE aux;
};
// A null entry stands for a command that was not registered.
using RequestQueue = std::deque<std::unique_ptr<S_COMMAND_REQUEST>>;

class CBinaryTelemetry : public CTelemetryCommunicationInterface,
                         public CPresetManager,
                         public CTelemetryContextFactory,
                         public virtual ITelemetryExtParams<void>
{
public:
    enum CameraCommands : int
    {
        ccUnknown = 0,
        ccStopAll,
        ccPanLeftStart,
        ccPanLeftStop,
        ccPanRightStart,
        ccPanRightStop,
        ccTiltDownStart,
        ccTiltDownStop,
        ccTiltUpStart,
        ccTiltUpStop,
        ccFocusNearStart,
        ccFocusNearStop,
        ccFocusFarStart,
        ccFocusFarStop,
        ccZoomTelephotoStart,
        ccZoomTelephotoStop,
        ccZoomWideStart,
        ccZoomWideStop,
        ccIrisOpenStart,
        ccIrisOpenStop,
        ccIrisCloseStart,
        ccIrisCloseStop,
        ccSetPreset,
        ccGoToPresetPosition,
        ccClearPreset,
        ccAuxOn,
        ccAuxOff,
        ccSetZoomSpeed,
        ccSetFocusSpeed,
        ccReportRevision,
        ccQuery,
        ccSetPTZF,
        ccQueryAlarm,
        ccSetOutputs,
        ccSetZeroPosition,
        ccSetPan,
        ccSetTilt,
        ccSetZoom,
        ccSetFocus,
        ccUnnamed39,
        ccQueryPan,
        ccQueryTilt,
        ccQueryZoom,
        ccQueryFocus,
        ccSetCameraPos,
        ccGetCameraPos,
        ccConnectCameraSingle,
        ccSelectMonitor,
        ccSelectCamera,
        ccSetCameraOverlay,
        ccSetDisplayOverlay,
        ccTest0,
        ccTest1,
        ccTest2,
        ccTest3,
        ccTest4,
        ccTest5,
        ccTest6,
        ccTest7,
        ccTest8,
        ccTest9,
        ccSetPanTilt,
        ccUnnamed62,
        ccSetZoomFocus,
        ccQueryPanTilt,
        ccQueryZoomFocus,
        ccWait,
        ccPeakLightOff,
        ccPeakLightOn,
        ccPeakLightAuto,
        ccPeakLightMode,
        ccBackLightOff,
        ccBackLightOn,
        ccBackLightMode,
        ccBackLightAuto,
        ccWhiteBalanceOff,
        ccWhiteBalanceOn,
        ccWhiteBalanceAuto,
        ccWhiteBalanceMode,
        ccAutoFocusOff,
        ccAutoFocusOn,
        ccAutoFocusAuto,
        ccFocusMode,
        ccAutoIrisOff,
        ccAutoIrisOn,
        ccAutoIrisAuto,
        ccClearCameraOverlay,
        ccEnterCameraMenu,
        ccExitCameraMenu,
        ccUpCameraMenu,
        ccDownCameraMenu,
        ccLeftCameraMenu,
        ccRightCameraMenu,
        ccSelectCameraMenu,
        ccEscapeCameraMenu,
        ccStartPattern,
        ccStopPattern,
        ccStartRecordingPattern,
        ccStopRecordingPattern,
        ccPanStop,
        ccTiltStop,
        ccZoomStop,
        ccFocusStop,
        ccIrisStop,
        ccWiperOn,
        ccWiperOff,
        ccWasherOn,
        ccWasherOff,
        ccLampOn,
        ccLampOff,
        ccDigitalZoom,
        ccGetCamBounds,
        ccSetCamBounds,
        ccSnapCamBounds,
        ccColdStart,
        ccSelfTest,
        ccCameraLock,
        ccNightMode,
        ccCount
    };
    static_assert(ccNightMode == 117, "command identifiers run from 0 to 117");

    // The error thrown inside command processing.
    struct CBTError
    {
        int code;
        const char* text;
    };

    // Limit pairs, minimum and maximum; the axis order of the speed limits
    // is pan, tilt, zoom, focus, iris and one further, of the position
    // limits pan, tilt, zoom, focus and one further.
    struct Limits
    {
        int32_t min = 0;
        int32_t max = 2147483647;
    };

    CBinaryTelemetry();
    ~CBinaryTelemetry() override;

    // The identifier's name, "ccUnknown" for one outside 0..117 or unnamed.
    static const char* CommandName(int id);

    void SetLogLevel(int level) override;
    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool CameraPatternControl(uint32_t deviceAddress, int action, int pattern) override;
    bool GetAuxState(S_AUX_STATE& aux) override;
    bool SetAuxState(const S_AUX_STATE& aux) override;
    void StopAll(uint8_t deviceAddress) override;
    void SetAuxOutputsCache(uint32_t deviceAddress, uint16_t word) override;
    void GetAuxOutputsCache(uint32_t deviceAddress, uint16_t& word) override;
    bool SetAuxOutputs(uint8_t mask, uint8_t deviceAddress) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    bool RunTestCommand(S_CAMERA_POSITION& record, int test) override;

    // Compiles and registers a command; protocol families override to build
    // their own command class and then call AddCommand.
    virtual void RegisterCommand(int id, const char* commandText, const char* responseText);
    virtual bool SetZeroVector(const S_CAMERA_POSITION& record);
    virtual void SetTxAddress(uint32_t address);
    virtual bool SingleConnect(int argument);
    virtual bool SingleDisconnect(int argument);
    virtual bool MultipleConnect(int argument);
    virtual bool MultipleDisconnect(int argument);
    virtual bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings);
    virtual bool SetDisplayOverlay(const S_CAMERA_SETTINGS& settings);
    virtual bool SetWiper(const S_CAMERA_SETTINGS& settings);
    virtual bool SetWasher(const S_CAMERA_SETTINGS& settings);
    virtual bool SetLamp(const S_CAMERA_SETTINGS& settings);
    virtual bool PeakLightCompensation(const S_CAMERA_SETTINGS& settings);
    virtual bool BackLightCompensation(const S_CAMERA_SETTINGS& settings);
    virtual bool WhiteBalance(const S_CAMERA_SETTINGS& settings);
    virtual bool AutoFocus(const S_CAMERA_SETTINGS& settings);
    virtual bool AutoIris(const S_CAMERA_SETTINGS& settings);
    virtual bool SetMultiplexetLayout(int argument);
    virtual bool MultiplexerLayoutListRequest(int argument);
    virtual bool ExecuteTestCommand(int argument1, int argument2);
    // Reads the "MultipleStop" parameter: "count,delay" or "delay".
    virtual void SetParameters(const std::string& parameters);
    // A new request holding the command and a copy of the record, or null
    // (logged) when the identifier is not registered.
    virtual std::unique_ptr<S_COMMAND_REQUEST> MakeRequest(int id, const S_AUX_STATE& aux);
    virtual std::unique_ptr<S_COMMAND_REQUEST> MakeRequest(int id, const S_CAMERA_POSITION& record);
    virtual bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue);
    virtual bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue);
    virtual bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue);
    virtual bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue);
    // Throw CBTError on failure.
    virtual void ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux);
    virtual void ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record);
    // Asked when an answer differs at `index`: true when it belongs to
    // another head and is to be skipped.
    virtual bool CheckDeviceAddress(uint32_t index);

    // Context factory.
    TelemetryContext* CreateContext() override { return new TelemetryContext(); }
    void DeleteContext(TelemetryContext* context) override { delete context; }

    // Text and decimal value of a "key=value;..." parameter; empty / 0 when
    // the key is absent or has no value.
    static std::string GetParamValue(const std::string& parameters, const std::string& key);
    static int GetParamInt(const std::string& parameters, const std::string& key);

    void AddCommand(int id, std::unique_ptr<CBinaryCommand> command);
    CBinaryCommand* FindCommand(int id) const;
    void ClampSpeeds(S_CAMERA_POSITION& record) const;
    void ClampPositions(S_CAMERA_POSITION& record) const;
    TelemetryContext* GetContext(uint32_t deviceAddress) { return m_contexts.GetData(deviceAddress, 0); }

    // The clock of response deadlines and waits; null: the system clock.
    // Set before use; not owned.
    void SetClock(TelemetryClock* clock);
    TelemetryClock& Clock() const;

    int32_t GetLastError() const { return m_lastError; }

    int32_t m_repeatCount = 0;
    int32_t m_repeatDelayMs = 0;
    Limits m_speedLimits[6];
    int32_t m_responseTimeoutMs = 500;
    Limits m_positionLimits[5];
    uint32_t m_registeredCount = 0;
    uint32_t m_failedCount = 0;
    // Whether ProcessCommands empties its queue when done; protocols that
    // run one queue several times clear it.
    bool m_freeRequests = true;

protected:
    // Sets the last error 1, logs the text at level 3 and answers false.
    bool Unsupported(const char* operation);
    // The preset operations of protocols whose heads number presets by the
    // preset manager: a new preset needs a free number first; going to an
    // unknown number logs `warning` (index, device address) and tries anyway.
    bool CreateManagedPreset(S_CAMERA_POSITION& record);
    bool SetManagedPreset(S_CAMERA_POSITION& record, const char* warning);
    // Gives a registered preset number back; an unknown one logs "Cannot
    // delete preset: Preset index not found PTU:%d NDX:%d" and fails.
    bool DeleteRegisteredPreset(S_CAMERA_POSITION& record);
    // Sets the head's pan, tilt, zoom and focus states from the record's
    // directions (-1, 0, +1; other values leave a state); the iris stays.
    void SetMotionStates(const S_CAMERA_POSITION& record);
    // Runs the queue on a fresh copy of the record up to `tries` times
    // until one run succeeds (the requests are kept between runs and
    // deleted at the end); a successful run's record reaches the caller.
    template <class Record> bool ProcessWithRetries(Record& record, RequestQueue& queue, int tries)
    {
        std::scoped_lock lock(m_positionerLock);
        struct FreeAgain
        {
            bool& flag;
            ~FreeAgain() { flag = true; }
        } restore{m_freeRequests};
        m_freeRequests = false;
        bool ok = false;
        for (int attempt = 0; attempt < tries && !ok; ++attempt)
        {
            Record copy = record;
            ok = CBinaryTelemetry::ProcessCommands(copy, queue);
            if (ok)
                record = copy;
        }
        queue.clear();
        return ok;
    }
    // Menu actions 10 to 17 are known; any other sets the last error 1,
    // logs "CameraMenuControl> Command NOT supported (%u)" and answers true.
    bool RefuseMenuAction(int action);

    // One axis of a continuous move for protocols that send only changes:
    // the requested direction (-1, 0, +1), the axis state in the head's
    // context, the states and frames of both directions and the stop frame,
    // and the speed with the slot where the last one is kept (none for an
    // axis without speed).
    struct MotionAxis
    {
        int32_t direction;
        int32_t& state;
        int32_t minusState, plusState;
        int minusFrame, plusFrame, stopFrame;
        int32_t speed = 0;
        int32_t* lastSpeed = nullptr;
    };
    // Queues an axis's start frame when its state or speed changed, and
    // calls `stop` with the stop frame when a moving axis is to stop;
    // keeps the new states and speeds. A direction other than -1, 0, +1
    // leaves the axis alone.
    template <class StopFn> void QueueMotionChanges(const S_CAMERA_POSITION& record, RequestQueue& queue,
                                                    std::initializer_list<MotionAxis> axes, StopFn stop)
    {
        for (const MotionAxis& a : axes)
        {
            bool speedChanged = a.lastSpeed && *a.lastSpeed != a.speed;
            if (a.direction == -1 || a.direction == 1)
            {
                int32_t next = a.direction == -1 ? a.minusState : a.plusState;
                if (a.state != next || speedChanged)
                    queue.push_back(MakeRequest(a.direction == -1 ? a.minusFrame : a.plusFrame, record));
                a.state = next;
            }
            else if (a.direction == 0 && a.state != 0)
            {
                stop(a.stopFrame);
                a.state = 0;
            }
        }
        for (const MotionAxis& a : axes)
            if (a.lastSpeed)
                *a.lastSpeed = a.speed;
    }
    std::recursive_mutex& PositionerLock() { return m_positionerLock; }

    int32_t m_lastError = 0;

private:
    template <class Record> bool ProcessQueue(Record& record, RequestQueue& queue, bool auxForm);
    template <class Record> void ReceiveFor(S_COMMAND_REQUEST& request, Record& record);

    CCmdDataServer m_contexts;
    std::map<int, std::unique_ptr<CBinaryCommand>> m_commands;
    std::string m_text;
    TelemetryClock* m_clock = nullptr;
};
