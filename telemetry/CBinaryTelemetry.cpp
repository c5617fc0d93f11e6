// Command-registry telemetry: requests, frames, responses.
#include "telemetry/CBinaryTelemetry.h"

#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace
{
// Drives a camera through a table of compiled commands looked up by id. An operation copies a
// position or aux record into queued requests; ProcessQueue loads each one into the device's
// context, builds and sends the frame and, with feedback enabled, decodes the answer back into the
// caller's record. Contexts are found by device address and carry motion states and the aux output
// word from one call to the next. Errors during a run travel as exceptions to ProcessQueue, which
// turns them into m_lastError and a false result. Operations that send hold m_positionerLock and
// call one another while holding it, so the lock must be recursive.
const char* const kCommandNames[CBinaryTelemetry::ccCount] = {
    "ccUnknown",
    "ccStopAll",
    "ccPanLeftStart",
    "ccPanLeftStop",
    "ccPanRightStart",
    "ccPanRightStop",
    "ccTiltDownStart",
    "ccTiltDownStop",
    "ccTiltUpStart",
    "ccTiltUpStop",
    "ccFocusNearStart",
    "ccFocusNearStop",
    "ccFocusFarStart",
    "ccFocusFarStop",
    "ccZoomTelephotoStart",
    "ccZoomTelephotoStop",
    "ccZoomWideStart",
    "ccZoomWideStop",
    "ccIrisOpenStart",
    "ccIrisOpenStop",
    "ccIrisCloseStart",
    "ccIrisCloseStop",
    "ccSetPreset",
    "ccGoToPresetPosition",
    "ccClearPreset",
    "ccAuxOn",
    "ccAuxOff",
    "ccSetZoomSpeed",
    "ccSetFocusSpeed",
    "ccReportRevision",
    "ccQuery",
    "ccSetPTZF",
    "ccQueryAlarm",
    "ccSetOutputs",
    "ccSetZeroPosition",
    "ccSetPan",
    "ccSetTilt",
    "ccSetZoom",
    "ccSetFocus",
    nullptr,
    "ccQueryPan",
    "ccQueryTilt",
    "ccQueryZoom",
    "ccQueryFocus",
    "ccSetCameraPos",
    "ccGetCameraPos",
    "ccConnectCameraSingle",
    "ccSelectMonitor",
    "ccSelectCamera",
    "ccSetCameraOverlay",
    "ccSetDisplayOverlay",
    "ccTest0",
    "ccTest1",
    "ccTest2",
    "ccTest3",
    "ccTest4",
    "ccTest5",
    "ccTest6",
    "ccTest7",
    "ccTest8",
    "ccTest9",
    "ccSetPanTilt",
    nullptr,
    "ccSetZoomFocus",
    "ccQueryPanTilt",
    "ccQueryZoomFocus",
    "ccWait",
    "ccPeakLightOff",
    "ccPeakLightOn",
    "ccPeakLightAuto",
    "ccPeakLightMode",
    "ccBackLightOff",
    "ccBackLightOn",
    "ccBackLightMode",
    "ccBackLightAuto",
    "ccWhiteBalanceOff",
    "ccWhiteBalanceOn",
    "ccWhiteBalanceAuto",
    "ccWhiteBalanceMode",
    "ccAutoFocusOff",
    "ccAutoFocusOn",
    "ccAutoFocusAuto",
    "ccFocusMode",
    "ccAutoIrisOff",
    "ccAutoIrisOn",
    "ccAutoIrisAuto",
    "ccClearCameraOverlay",
    "ccEnterCameraMenu",
    "ccExitCameraMenu",
    "ccUpCameraMenu",
    "ccDownCameraMenu",
    "ccLeftCameraMenu",
    "ccRightCameraMenu",
    "ccSelectCameraMenu",
    "ccEscapeCameraMenu",
    "ccStartPattern",
    "ccStopPattern",
    "ccStartRecordingPattern",
    "ccStopRecordingPattern",
    "ccPanStop",
    "ccTiltStop",
    "ccZoomStop",
    "ccFocusStop",
    "ccIrisStop",
    "ccWiperOn",
    "ccWiperOff",
    "ccWasherOn",
    "ccWasherOff",
    "ccLampOn",
    "ccLampOff",
    "ccDigitalZoom",
    "ccGetCamBounds",
    "ccSetCamBounds",
    "ccSnapCamBounds",
    "ccColdStart",
    "ccSelfTest",
    "ccCameraLock",
    "ccNightMode",
};

// The two overloads let the templates ReceiveFor and ProcessQueue find the context for either
// record type with the same call.
uint32_t RecordAddress(const S_CAMERA_POSITION& record)
{
    return record.deviceAddress;
}

uint32_t RecordAddress(const S_AUX_STATE& aux)
{
    return aux.deviceAddress;
}
} // namespace

CBinaryTelemetry::CBinaryTelemetry() : m_contexts(this) {}

CBinaryTelemetry::~CBinaryTelemetry()
{
    m_commands.clear();
}

const char* CBinaryTelemetry::CommandName(int id)
{
    // The table is indexed by id, so its order must follow the enum. Ids 39 and 62 have null
    // entries, and the null test keeps them from reaching a %s in the log calls.
    if (id < 0 || id >= ccCount || !kCommandNames[id])
        return "ccUnknown";
    return kCommandNames[id];
}

// The clock goes to the commands already registered; AddCommand hands m_clock to later ones, so
// the order of SetClock and registration does not matter. Null selects the system clock. The
// pointer is only stored, so the clock must outlive its use here.
void CBinaryTelemetry::SetClock(TelemetryClock* clock)
{
    std::scoped_lock lock(m_positionerLock);
    m_clock = clock;
    for (auto& entry : m_commands)
        entry.second->SetClock(clock);
}

TelemetryClock& CBinaryTelemetry::Clock() const
{
    return m_clock ? *m_clock : SystemTelemetryClock();
}

// Reaches only the commands registered by now, because AddCommand does not pass the level on. Call
// it after registration for the commands to follow it.
void CBinaryTelemetry::SetLogLevel(int level)
{
    std::scoped_lock lock(m_positionerLock);
    CVPositioner::SetLogLevel(level);
    for (auto& entry : m_commands)
        entry.second->SetLogLevel(level);
}

void CBinaryTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CBinaryCommand>(commandText, responseText));
}

// Takes ownership and keeps the command only if both templates compile. A second registration of
// an id replaces and destroys the first, which leaves requests already made for it with a dangling
// pointer; a failed one leaves the earlier command in place and is destroyed on return.
void CBinaryTelemetry::AddCommand(int id, std::unique_ptr<CBinaryCommand> command)
{
    std::scoped_lock lock(m_positionerLock);
    ++m_registeredCount;
    bool commandOk = command->CompileCommand();
    // The response is compiled only once the command template has passed, so commandOk alone tells
    // the log below which of the two failed.
    if (commandOk && command->CompileResponse())
    {
        command->SetClock(m_clock);
        m_commands[id] = std::move(command);
        return;
    }
    Log(0,
        commandOk ? "Command %s compilation FAILED (TML response error)"
                  : "Command %s compilation FAILED (TML command error)",
        CommandName(id));
    ++m_failedCount;
}

// The map keeps ownership; the pointer stays valid until the id is registered again or this object
// is destroyed.
CBinaryCommand* CBinaryTelemetry::FindCommand(int id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : it->second.get();
}

// Only commands already in the map get the address. One registered later starts with the default
// of CBinaryCommand, 1, so register first.
void CBinaryTelemetry::SetTxAddress(uint32_t address)
{
    std::scoped_lock lock(m_positionerLock);
    for (auto& entry : m_commands)
        entry.second->SetTxAddress(address);
}

// Returns null for an unregistered id. Callers push that null into the queue unchecked, and
// ProcessQueue reports it as error 1 when it reaches it.
std::unique_ptr<S_COMMAND_REQUEST> CBinaryTelemetry::MakeRequest(int id, const S_AUX_STATE& aux)
{
    CBinaryCommand* command = FindCommand(id);
    if (!command)
    {
        Log(3, "Command %s not registered", CommandName(id));
        return nullptr;
    }
    auto request = std::make_unique<S_COMMAND_REQUEST>();
    request->command = command;
    // The request holds its own copy, so a caller can change and reuse the record for the next
    // request, as BuildAuxOutputs does.
    request->aux = aux;
    return request;
}

std::unique_ptr<S_COMMAND_REQUEST> CBinaryTelemetry::MakeRequest(int id, const S_CAMERA_POSITION& record)
{
    CBinaryCommand* command = FindCommand(id);
    if (!command)
    {
        Log(3, "Command %s not registered", CommandName(id));
        return nullptr;
    }
    auto request = std::make_unique<S_COMMAND_REQUEST>();
    request->command = command;
    request->position = record;
    return request;
}

// Returns the text between the key and the next ";" or the end, after skipping blanks and "="
// signs. With "MultipleStop = 3,200;X=1" and the key MultipleStop the result is "3,200". An absent
// key and an empty value both give an empty string. The search is case-sensitive and uses the
// first place where the key's text occurs.
std::string CBinaryTelemetry::GetParamValue(const std::string& parameters, const std::string& key)
{
    if (key.empty())
        return std::string();
    size_t at = parameters.find(key);
    if (at == std::string::npos)
        return std::string();
    size_t pos = at + key.size();
    if (pos >= parameters.size())
        return std::string();
    while (pos < parameters.size() && (parameters[pos] == ' ' || parameters[pos] == '='))
        ++pos;
    size_t end = parameters.find(';', pos);
    return parameters.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// A missing key, or text that does not start with a number, gives 0, so the caller cannot tell
// these from a stored 0.
int CBinaryTelemetry::GetParamInt(const std::string& parameters, const std::string& key)
{
    return static_cast<int>(std::strtol(GetParamValue(parameters, key).c_str(), nullptr, 10));
}

// "MultipleStop=3,200" sets the repeat count to 3 and the delay to 200 ms; "MultipleStop=200" sets
// only the delay and keeps the count. Without the key both stay as they were.
void CBinaryTelemetry::SetParameters(const std::string& parameters)
{
    std::string value = GetParamValue(parameters, "MultipleStop");
    if (value.empty())
        return;
    size_t comma = value.find(',');
    std::scoped_lock lock(m_positionerLock);
    if (comma == std::string::npos)
    {
        m_repeatDelayMs = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        return;
    }
    m_repeatCount = static_cast<int32_t>(std::strtol(value.substr(0, comma).c_str(), nullptr, 10));
    m_repeatDelayMs = static_cast<int32_t>(std::strtol(value.substr(comma + 1).c_str(), nullptr, 10));
}

// The order of this array is the index order of m_speedLimits: pan, tilt, zoom, focus, iris. The
// upper limit is applied last, so it wins if a minimum is ever above its maximum.
void CBinaryTelemetry::ClampSpeeds(S_CAMERA_POSITION& r) const
{
    int32_t* speeds[] = {&r.panSpeed, &r.tiltSpeed, &r.zoomSpeed, &r.focusSpeed, &r.irisSpeed};
    for (int i = 0; i < 5; ++i)
    {
        *speeds[i] = std::max(*speeds[i], m_speedLimits[i].min);
        *speeds[i] = std::min(*speeds[i], m_speedLimits[i].max);
    }
}

// Same scheme as ClampSpeeds, but with four axes: iris has no position limit and passes unchanged.
void CBinaryTelemetry::ClampPositions(S_CAMERA_POSITION& r) const
{
    int32_t* positions[] = {&r.pan, &r.tilt, &r.zoom, &r.focus};
    for (int i = 0; i < 4; ++i)
    {
        *positions[i] = std::max(*positions[i], m_positionLimits[i].min);
        *positions[i] = std::min(*positions[i], m_positionLimits[i].max);
    }
}

// Fills the queue without sending anything. Mode 0 treats pan, tilt, zoom, focus and iris as
// directions and queues start or stop commands; modes 1 and 7 treat the first four as positions
// and queue one ccSetCameraPos. Any other mode is logged and refused with the queue untouched.
bool CBinaryTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    // Clamping has to come before the first MakeRequest, because each request takes a copy of the
    // record as it is then.
    ClampSpeeds(record);
    if (record.mode == 0)
    {
        // The axis entries point into this context, so the motion states are written while the
        // queue is being built. By the time ProcessQueue builds the first frame, the states of all
        // the axes are in place, and every frame of the queue sees the same final set.
        TelemetryContext* context = GetContext(record.deviceAddress);
        struct Axis
        {
            int32_t value;
            int32_t* status;
            int minusState, plusState;
            int minusStart, plusStart, stop1, stop2;
        };
        // States 1 to 8 have the same numbers as TmlPanLeftStatus to TmlFocusFarStatus. Tilt and
        // iris have the larger number on the minus side: tilt -1 is down, state 4, and iris -1 is
        // close, state 10.
        const Axis axes[] = {
            {record.pan, &context->panStatus, 1, 2, ccPanLeftStart, ccPanRightStart, ccPanLeftStop,
             ccPanRightStop},
            {record.tilt, &context->tiltStatus, 4, 3, ccTiltDownStart, ccTiltUpStart, ccTiltUpStop,
             ccTiltDownStop},
            {record.zoom, &context->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart,
             ccZoomTelephotoStop, ccZoomWideStop},
            {record.focus, &context->focusStatus, 7, 8, ccFocusNearStart, ccFocusFarStart, ccFocusNearStop,
             ccFocusFarStop},
            {record.iris, &context->irisStatus, 10, 9, ccIrisCloseStart, ccIrisOpenStart, ccIrisOpenStop,
             ccIrisCloseStop},
        };
        // An axis value other than -1, 0 or 1 queues nothing and leaves its state alone. For
        // example, pan -1 with tilt 0 sets panStatus to 1 and tiltStatus to 0 and queues
        // ccPanLeftStart, ccTiltUpStop and ccTiltDownStop, followed by the requests of the other
        // axes.
        for (const Axis& axis : axes)
        {
            if (axis.value == -1)
            {
                *axis.status = axis.minusState;
                queue.push_back(MakeRequest(axis.minusStart, record));
            }
            else if (axis.value == 1)
            {
                *axis.status = axis.plusState;
                queue.push_back(MakeRequest(axis.plusStart, record));
            }
            else if (axis.value == 0)
            {
                *axis.status = 0;
                // Zero does not say which way the axis was moving, so the stop commands of both
                // directions are queued.
                queue.push_back(MakeRequest(axis.stop1, record));
                queue.push_back(MakeRequest(axis.stop2, record));
            }
        }
        return true;
    }
    if (record.mode == 1 || record.mode == 7)
    {
        ClampPositions(record);
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    Log(0, "%s Incorrect SetCameraPos mode (%d)", m_logPrefix.c_str(), record.mode);
    return false;
}

// Queues one request for each of the eight outputs, on or off by its mask bit. Mask 5 (binary 101)
// gives ccAuxOn for outputs 1 and 3 and ccAuxOff for the other six.
bool CBinaryTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    for (int n = 1; n <= 8; ++n)
    {
        // Here switchOn carries the output number, 1 to 8, not an on/off flag; the command id says
        // which way to switch. The caller's aux is left with 8 in it.
        aux.switchOn = static_cast<uint8_t>(n);
        queue.push_back(MakeRequest((aux.mask >> (n - 1)) & 1 ? ccAuxOn : ccAuxOff, aux));
    }
    return true;
}

// Reads one answer of the length the response template expects, checks it and writes the decoded
// values to the record. It reports failure only by throwing CBTError, so it must run inside the
// try block of ProcessQueue.
template <class Record> void CBinaryTelemetry::ReceiveFor(S_COMMAND_REQUEST& request, Record& record)
{
    TelemetryContext* context = GetContext(RecordAddress(record));
    CBinaryCommand* command = request.command;
    // The size check has to precede Receive, since the local buffer holds only kMaxFrame bytes.
    int bits = command->GetResponseBits();
    if (bits < 0 || bits / 8 > TelemetryContext::kMaxFrame)
        throw CBTError{4, "Wrong response size"};
    int expected = bits / 8;
    uint8_t buffer[TelemetryContext::kMaxFrame];
    TelemetryClock& clock = Clock();
    uint64_t start = clock.NowMs();
    while (true)
    {
        uint64_t elapsed = clock.NowMs() - start;
        if (elapsed >= static_cast<uint64_t>(std::max(m_responseTimeoutMs, 0)))
            break;
        int remaining = static_cast<int>(static_cast<uint64_t>(m_responseTimeoutMs) - elapsed);
        // Each wait is at least 100 ms, even near the deadline. With a timeout of 1000 ms and 950
        // ms gone, 50 ms remain but Receive is given 100, so the whole wait can run past the
        // timeout.
        int received = Receive(buffer, expected, std::max(remaining, 100));
        if (received < expected)
            throw CBTError{3, "Cannot receive response"};
        // Response and record are loaded afresh on every pass, because InterpreteResponse decodes
        // into the context and a rejected answer may have changed part of it.
        context->SetResponse(buffer, expected);
        if constexpr (std::is_same_v<Record, S_AUX_STATE>)
            context->aux = record;
        else
            context->position = record;
        uint32_t index = 0;
        int result = command->InterpreteResponse(context, &index);
        if (result == TmlResponseOk)
        {
            if constexpr (std::is_same_v<Record, S_AUX_STATE>)
                record = context->aux;
            else
                record = context->position;
            return;
        }
        // Index is set only for TmlResponseByte, so the result is tested first. If
        // CheckDeviceAddress accepts the mismatch, the frame is dropped and the next one is read
        // within the same time limit; any other result ends the exchange.
        if (result == TmlResponseByte && CheckDeviceAddress(index))
            continue;
        throw CBTError{4, "Incorrect response"};
    }
    throw CBTError{4, "Incorrect response"};
}

void CBinaryTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux)
{
    ReceiveFor(request, aux);
}

void CBinaryTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record)
{
    ReceiveFor(request, record);
}

// The default treats any differing byte as a wrong answer. An override that returns true for a
// position makes ReceiveFor discard the frame and keep listening.
bool CBinaryTelemetry::CheckDeviceAddress(uint32_t)
{
    return false;
}

// Runs the requests in order and stops at the first failure. Frames sent before it are not taken
// back, so false can mean that part of the queue has reached the camera. An empty queue succeeds.
// The auxForm flag must match the record type, as it selects which half of each request is loaded.
template <class Record> bool CBinaryTelemetry::ProcessQueue(Record& record, RequestQueue& queue, bool auxForm)
{
    bool result = false;
    try
    {
        // One context serves the whole queue, chosen by the record's address and not by the
        // addresses inside the requests.
        TelemetryContext* context = GetContext(RecordAddress(record));
        for (auto& request : queue)
        {
            if (!request)
                throw CBTError{1, "Command not found"};
            if (auxForm)
                context->aux = request->aux;
            else
                context->position = request->position;
            if (!request->command->BuildCommand(context))
                throw CBTError{4, "Cannot execute command"};
            const CBitStream& stream = request->command->RequestStream();
            // Checked before copying because frame has a fixed size of kMaxFrame bytes.
            if (stream.Size() > static_cast<size_t>(TelemetryContext::kMaxFrame))
                throw CBTError{4, "Wrong command size"};
            uint8_t frame[TelemetryContext::kMaxFrame] = {};
            int length = static_cast<int>(stream.Size());
            for (int i = 0; i < length; ++i)
                frame[i] = stream.Items()[static_cast<size_t>(i)].byte;
            if (Send(frame, length) != length)
                throw CBTError{4, "Can not send command"};
            // The same record receives every answer, so values decoded for one request are still
            // in it when the next answer is interpreted.
            if (m_feedbackEnabled)
                ReceiveResponse(*request, record);
        }
        m_lastError = 0;
        result = true;
    }
    catch (const CBTError& error)
    {
        // The codes set in this file are 1 for a missing command, 3 for no or a short answer and 4
        // for the rest; 0 is stored only after the whole queue has run.
        m_lastError = error.code;
        Log(auxForm ? 3 : 4, "%s ERROR: %s", m_logPrefix.c_str(), error.text);
    }
    catch (...)
    {
        m_lastError = 4;
        Log(auxForm ? 3 : 0, "%s ProcessCommands UEX", m_logPrefix.c_str());
    }
    // Done on success and failure alike. With m_freeRequests off, the requests stay in the
    // caller's queue.
    if (m_freeRequests)
        queue.clear();
    return result;
}

bool CBinaryTelemetry::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(m_positionerLock);
    return ProcessQueue(aux, queue, true);
}

bool CBinaryTelemetry::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    std::scoped_lock lock(m_positionerLock);
    return ProcessQueue(record, queue, false);
}

// The record is also the output: with feedback enabled, values decoded from the answer replace its
// contents.
bool CBinaryTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    RequestQueue queue;
    queue.push_back(MakeRequest(ccSetPreset, record));
    Log(3, "%s Create preset PTU:%d CAMID:%d NDX:%d", m_logPrefix.c_str(),
        static_cast<int>(record.deviceAddress), record.cameraId, record.presetIndex());
    return ProcessCommands(record, queue);
}

bool CBinaryTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    RequestQueue queue;
    queue.push_back(MakeRequest(ccGoToPresetPosition, record));
    Log(3, "%s Set preset PTU:%d CAMID:%d NDX:%d", m_logPrefix.c_str(),
        static_cast<int>(record.deviceAddress), record.cameraId, record.presetIndex());
    return ProcessCommands(record, queue);
}

bool CBinaryTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    RequestQueue queue;
    queue.push_back(MakeRequest(ccClearPreset, record));
    return ProcessCommands(record, queue);
}

bool CBinaryTelemetry::SetCameraPos(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    // Clamping and decoded answers change only this copy; the caller's record stays as passed.
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    if (!BuildSetCameraPos(copy, queue))
        return false;
    return ProcessCommands(copy, queue);
}

// Gives no result; a failure shows only in m_lastError and the log.
void CBinaryTelemetry::StopAll(uint8_t deviceAddress)
{
    std::scoped_lock lock(m_positionerLock);
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccStopAll, record));
    ProcessCommands(record, queue);
}

// Sends the state of all eight outputs, not just the changed ones, and returns true only if every
// request went through.
bool CBinaryTelemetry::SetAuxOutputs(uint8_t mask, uint8_t deviceAddress)
{
    std::scoped_lock lock(m_positionerLock);
    S_AUX_STATE aux;
    aux.mask = mask;
    aux.deviceAddress = deviceAddress;
    RequestQueue queue;
    // A mask the protocol refuses is a failure, not an empty success.
    if (!BuildAuxOutputs(aux, queue))
        return false;
    S_AUX_STATE record = aux;
    if (!ProcessCommands(record, queue))
        return false;
    // The cache is updated only after the full run succeeded, and from the requested mask, since
    // decoding may have changed the record. After a failure it keeps the previous word.
    SetAuxOutputsCache(deviceAddress, mask);
    return true;
}

// The alarm bits arrive in aux.mask, which the response decoding fills in. On failure word is not
// touched.
bool CBinaryTelemetry::QueryAlarm(uint16_t& word, uint8_t deviceAddress)
{
    std::scoped_lock lock(m_positionerLock);
    S_AUX_STATE aux;
    aux.deviceAddress = deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccQueryAlarm, aux));
    if (!ProcessCommands(aux, queue))
        return false;
    word = aux.mask;
    return true;
}

void CBinaryTelemetry::SetAuxOutputsCache(uint32_t deviceAddress, uint16_t word)
{
    std::scoped_lock lock(m_positionerLock);
    GetContext(deviceAddress)->auxOutputs = word;
}

void CBinaryTelemetry::GetAuxOutputsCache(uint32_t deviceAddress, uint16_t& word)
{
    std::scoped_lock lock(m_positionerLock);
    word = GetContext(deviceAddress)->auxOutputs;
}

// Answers from the cached word without contacting the camera. Only the low eight bits fit in the
// mask, and switchOn is cleared.
bool CBinaryTelemetry::GetAuxState(S_AUX_STATE& aux)
{
    std::scoped_lock lock(m_positionerLock);
    uint16_t word = 0;
    GetAuxOutputsCache(aux.deviceAddress, word);
    aux.switchOn = 0;
    aux.mask = static_cast<uint8_t>(word);
    return true;
}

// The mask selects outputs and switchOn says whether to set or clear them; the rest keep their
// cached state. With cached word 5, mask 2 switched on gives 7, and mask 1 switched off gives 4.
// The merged mask then goes out through SetAuxOutputs, which also renews the cache.
bool CBinaryTelemetry::SetAuxState(const S_AUX_STATE& aux)
{
    std::scoped_lock lock(m_positionerLock);
    uint16_t word = 0;
    GetAuxOutputsCache(aux.deviceAddress, word);
    uint16_t next =
        aux.switchOn ? static_cast<uint16_t>(aux.mask | word) : static_cast<uint16_t>(~aux.mask & word);
    return SetAuxOutputs(static_cast<uint8_t>(next), static_cast<uint8_t>(aux.deviceAddress));
}

// Test numbers 0 to 9 map to ccTest0 to ccTest9; others return false without changing m_lastError.
bool CBinaryTelemetry::RunTestCommand(S_CAMERA_POSITION& record, int test)
{
    int id = test + ccTest0;
    if (id < ccTest0 || id > ccTest9)
        return false;
    std::scoped_lock lock(m_positionerLock);
    RequestQueue queue;
    queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

// Uses error code 1, the same as for a command missing from the registry, so callers handle both
// alike.
bool CBinaryTelemetry::Unsupported(const char* operation)
{
    m_lastError = 1;
    Log(3, "Command NOT supported (%s)", operation);
    return false;
}

// This and the stubs down to ExecuteTestCommand send nothing; each fails through Unsupported with
// its own name in the log.
bool CBinaryTelemetry::CameraMenuControl(const S_CAMERA_POSITION&)
{
    return Unsupported("CameraMenuControl");
}
bool CBinaryTelemetry::CameraPatternControl(uint32_t, int, int)
{
    return Unsupported("CameraPatternControl");
}
bool CBinaryTelemetry::SetZeroVector(const S_CAMERA_POSITION&)
{
    return Unsupported("SetZeroVector");
}
bool CBinaryTelemetry::SingleConnect(int)
{
    return Unsupported("SingleConnect");
}
bool CBinaryTelemetry::SingleDisconnect(int)
{
    return Unsupported("SingleDisconnect");
}
bool CBinaryTelemetry::MultipleConnect(int)
{
    return Unsupported("MultipleConnect");
}
bool CBinaryTelemetry::MultipleDisconnect(int)
{
    return Unsupported("MultipleDisconnect");
}
bool CBinaryTelemetry::SetCameraOverlay(const S_CAMERA_SETTINGS&)
{
    return Unsupported("SetCameraOverlay");
}
bool CBinaryTelemetry::SetDisplayOverlay(const S_CAMERA_SETTINGS&)
{
    return Unsupported("SetDisplayOverlay");
}
bool CBinaryTelemetry::PeakLightCompensation(const S_CAMERA_SETTINGS&)
{
    return Unsupported("PeakLightCompensation");
}
bool CBinaryTelemetry::BackLightCompensation(const S_CAMERA_SETTINGS&)
{
    return Unsupported("BackLightCompensation");
}
bool CBinaryTelemetry::WhiteBalance(const S_CAMERA_SETTINGS&)
{
    return Unsupported("WhiteBalance");
}
bool CBinaryTelemetry::AutoFocus(const S_CAMERA_SETTINGS&)
{
    return Unsupported("AutoFocus");
}
bool CBinaryTelemetry::AutoIris(const S_CAMERA_SETTINGS&)
{
    return Unsupported("AutoIris");
}
bool CBinaryTelemetry::SetMultiplexetLayout(int)
{
    return Unsupported("SetMultiplexetLayout");
}
bool CBinaryTelemetry::MultiplexerLayoutListRequest(int)
{
    return Unsupported("MultiplexerLayoutListRequest");
}
bool CBinaryTelemetry::ExecuteTestCommand(int, int)
{
    return Unsupported("ExecuteTestCommand");
}

namespace
{
// Only mode 3 switches the feature on; every other mode switches it off.
S_AUX_STATE FeatureAux(const S_CAMERA_SETTINGS& s, int32_t mode, int32_t mask)
{
    S_AUX_STATE aux;
    aux.switchOn = mode == 3 ? 1 : 0;
    aux.mask = static_cast<uint8_t>(mask);
    aux.deviceAddress = s.deviceAddress;
    return aux;
}
} // namespace

// Wiper, washer and lamp are driven as aux outputs picked by their masks. Going through
// SetAuxState keeps the other outputs at their cached state.
bool CBinaryTelemetry::SetWiper(const S_CAMERA_SETTINGS& s)
{
    return SetAuxState(FeatureAux(s, s.wiperMode, s.wiperMask));
}
bool CBinaryTelemetry::SetWasher(const S_CAMERA_SETTINGS& s)
{
    return SetAuxState(FeatureAux(s, s.washerMode, s.washerMask));
}
bool CBinaryTelemetry::SetLamp(const S_CAMERA_SETTINGS& s)
{
    return SetAuxState(FeatureAux(s, s.lampMode, s.lampMask));
}

// True means the action was refused and the error recorded; false means it is one of 10 to 17 and
// the caller may go on.
bool CBinaryTelemetry::RefuseMenuAction(int action)
{
    if (action >= 10 && action <= 17)
        return false;
    m_lastError = 1;
    Log(3, "CameraMenuControl> Command NOT supported (%u)", static_cast<unsigned>(action));
    return true;
}

bool CBinaryTelemetry::CreateManagedPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    // The index must be allocated first, because CreatePreset copies the record into its request.
    if (!AllocatePresetIndex(record))
        return false;
    // The qualified name calls this class's version even when a derived class overrides
    // CreatePreset, so an override can call this helper without recursing.
    return CBinaryTelemetry::CreatePreset(record);
}

// An unregistered preset is only logged, and the command is sent all the same. The warning is a
// format string that must take two ints: preset index, then device address.
bool CBinaryTelemetry::SetManagedPreset(S_CAMERA_POSITION& record, const char* warning)
{
    std::scoped_lock lock(m_positionerLock);
    if (!IsPresetRegistered(record))
        Log(3, warning, record.presetIndex(), static_cast<int>(record.deviceAddress));
    return CBinaryTelemetry::SetPreset(record);
}

bool CBinaryTelemetry::DeleteRegisteredPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!IsPresetRegistered(record))
    {
        Log(3, "Cannot delete preset: Preset index not found PTU:%d NDX:%d", static_cast<int>(record.deviceAddress),
            record.presetIndex());
        return false;
    }
    // Only the registration is dropped here; no request is queued, unlike in DeletePreset.
    DeletePresetIndex(record);
    return true;
}

// Records directions with the same state numbers as BuildSetCameraPos, but queues nothing and
// leaves iris out. Pan 1 gives 2, tilt 1 gives 3, and 0 gives 0; a value outside -1 to 1 keeps the
// old state. It takes no lock itself, so the caller should hold m_positionerLock.
void CBinaryTelemetry::SetMotionStates(const S_CAMERA_POSITION& record)
{
    TelemetryContext* c = GetContext(record.deviceAddress);
    auto state = [](int32_t direction, int32_t& status, int32_t minus, int32_t plus)
    {
        if (direction == -1 || direction == 0 || direction == 1)
            status = direction == -1 ? minus : direction == 1 ? plus : 0;
    };
    state(record.pan, c->panStatus, 1, 2);
    state(record.tilt, c->tiltStatus, 4, 3);
    state(record.zoom, c->zoomStatus, 5, 6);
    state(record.focus, c->focusStatus, 7, 8);
}
