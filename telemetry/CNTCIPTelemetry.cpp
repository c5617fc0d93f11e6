/*
 * Drives an NTCIP camera by turning records for moves, presets, menus and outputs into small maps
 * of objects and values. SetCameraPos and GetCameraPos fill such a map themselves, while
 * single-object commands go through SetValue; both ways end in ProcessCommand, which builds the
 * request, sends it and, if asked, replaces the map with the answer. The operations nest, for
 * example SetPreset calls SetCameraPos, which calls ProcessCommand, and each takes the positioner
 * lock again, so that lock has to be recursive. The parser's buffers and station address are
 * shared state that the lock guards for the whole exchange.
 */
#include "telemetry/CNTCIPTelemetry.h"

#include "telemetry/TelemetryClock.h"

#include <utility>

namespace
{
// Objects of the CCTV tree that the operations use, built once.
struct Objects
{
    snmp::Oid presetGoto = NTCIPObjects::Cctv({3, 1});
    snmp::Oid presetStore = NTCIPObjects::Cctv({3, 2});
    snmp::Oid outputsSet = NTCIPObjects::Cctv({5, 1});
    snmp::Oid outputsGet = NTCIPObjects::Cctv({5, 2});
    snmp::Oid menuEnter = NTCIPObjects::Cctv({11, 1});
    snmp::Oid menuMove = NTCIPObjects::Cctv({11, 2});
};
// A local static is built on the first call, and the language makes that initialisation
// thread-safe, so nothing here depends on the order in which globals of other files are
// constructed.
const Objects& Obj()
{
    static const Objects objects;
    return objects;
}
// Motion of pan, tilt, zoom, focus, iris: C.4.1 to C.4.5.
snmp::Oid Motion(int axis)
{
    return NTCIPObjects::Cctv({4, static_cast<uint32_t>(1 + axis)});
}
// Position of pan, tilt, zoom, focus, iris: C.4.6 to C.4.10.
snmp::Oid Position(int axis)
{
    // The axis must be 0 to 4 in the order pan, tilt, zoom, focus, iris: zoom is 2 and gives {4,
    // 8}. A larger axis would name some other object.
    return NTCIPObjects::Cctv({4, static_cast<uint32_t>(6 + axis)});
}

NTCIPParam Bytes(std::initializer_list<uint8_t> bytes)
{
    NTCIPParam p;
    p.bytes.assign(bytes);
    return p;
}

// Together with Low this splits a position into two octets: 35999 is 0x8C9F, so High gives 0x8C
// and Low gives 0x9F. Going through an unsigned type keeps the shift well defined for negative
// values; bits above the low 16 are dropped.
uint8_t High(int32_t v)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF);
}
uint8_t Low(int32_t v)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
}

// A continuous motion: {0} stops, {3, speed} moves, the speed negated for
// the other direction. Nothing for a direction other than -1, 0, +1.
bool MotionValue(int32_t direction, int32_t speed, NTCIPParam* out)
{
    // The speed travels as one octet, with the other direction in two's complement: speed 100
    // becomes {3, 100} for direction 1 and {3, 156} for -1, since 256 - 100 = 156. On a false
    // result `out` is left untouched, and the caller then leaves the axis out of the request.
    if (direction == 0)
        *out = Bytes({0});
    else if (direction == 1)
        *out = Bytes({3, static_cast<uint8_t>(speed)});
    else if (direction == -1)
        *out = Bytes({3, static_cast<uint8_t>(-speed)});
    else
        return false;
    return true;
}
} // namespace

CNTCIPTelemetry::CNTCIPTelemetry(bool hardwarePresets, std::optional<std::string> community, bool framing)
    : m_parser(framing, community ? std::move(*community) : std::string(NtcipSettings::kCameraCommunity)),
      m_hardwarePresets(hardwarePresets)
{
    for (int axis = 0; axis < 4; ++axis)
        m_speedLimits[axis] = {0, 127};
    m_speedLimits[5] = {1, 255};
    // No position limit exceeds 65535, the largest value that the two octets of a position in
    // SetCameraPos can carry.
    m_positionLimits[0] = {0, 35999};
    m_positionLimits[1] = {0, 35999};
    m_positionLimits[2] = {0, 65535};
    m_positionLimits[3] = {0, 65535};
    m_positionLimits[4] = {0, 65535};
    // Preset numbers handed out by the preset manager stay within 1 to 255, and registration
    // refuses 0 and anything above.
    m_minIndex = 1;
    m_maxIndex = 255;
    // Presets stored in the camera need numbers of their own: without
    // recording them every new preset would get the first number and
    // overwrite the one stored before.
    m_managed = hardwarePresets;
    // The community given to the constructor may have been moved into the parser by now, so it is
    // read back from there.
    m_link->SetTraceSecret(m_parser.GetCommunity());
    SetLogLevel(3);
}

bool CNTCIPTelemetry::OpenNetworkLink(const std::string& host, int port, char mode)
{
    std::scoped_lock lock(m_positionerLock);
    // The secret is set before the base class opens the link, so that traces written during the
    // opening are already masked.
    m_link->SetTraceSecret(m_parser.GetCommunity());
    return CSerialBinaryTelemetry::OpenNetworkLink(host, port, mode);
}

bool CNTCIPTelemetry::OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits)
{
    std::scoped_lock lock(m_positionerLock);
    m_link->SetTraceSecret(m_parser.GetCommunity());
    return CSerialBinaryTelemetry::OpenSerialLink(port, speed, parity, stopBits, dataBits);
}

// Without awaiting an answer, true means only that the request was sent, not that the camera
// accepted it. The answer's error status is not handed to the caller.
bool CNTCIPTelemetry::SetValue(const snmp::Oid& name, NTCIPParam value, uint32_t deviceAddress, bool awaitAnswer)
{
    NTCIPParamMap map;
    map[name] = std::move(value);
    int status = 0;
    return ProcessCommand(map, &status, ntcipSetRequest, deviceAddress, awaitAnswer);
}

bool CNTCIPTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    // When presets are not kept in the camera, the preset is the position itself, so creating one
    // means reading the current position into the record.
    if (!m_hardwarePresets)
        return GetCameraPos(record);
    // The number has to be allocated before the request is built, because the allocation writes it
    // into the record from which it is then sent.
    if (!AllocatePresetIndex(record))
        return false;
    NTCIPParam index;
    index.number = record.presetIndex();
    return SetValue(Obj().presetStore, index, record.deviceAddress, false);
}

bool CNTCIPTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!m_hardwarePresets)
    {
        // Mode 7 makes SetCameraPos treat the axis fields as absolute positions; in mode 0 the
        // same fields would be read as directions. The caller's record keeps the changed mode.
        record.mode = 7;
        return SetCameraPos(record);
    }
    if (!IsPresetRegistered(record))
        Log(3, "CNTCIPTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.",
            record.presetIndex(), static_cast<int>(record.deviceAddress));
    NTCIPParam index;
    index.number = record.presetIndex();
    return SetValue(Obj().presetGoto, index, record.deviceAddress, false);
}

bool CNTCIPTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    // Nothing is sent to the camera: the number merely becomes free, and a later CreatePreset that
    // receives it stores over the old position.
    if (m_hardwarePresets)
        DeletePresetIndex(record);
    return true;
}

bool CNTCIPTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    NTCIPParamMap map;
    // A get request needs only the names, so the values stay empty until the answer fills them in.
    for (int axis = 0; axis < 5; ++axis)
        map[Position(axis)] = NTCIPParam();
    int status = 0;
    if (!ProcessCommand(map, &status, ntcipGetRequest, record.deviceAddress, true))
        return false;
    // An answer without positions (no bindings, a trap) is no answer.
    if (status != 0 || map.empty())
    {
        // The exchange itself succeeded and cleared the last error, so the failure has to be
        // recorded here.
        m_lastError = 4;
        return false;
    }
    int32_t* fields[5] = {&record.pan, &record.tilt, &record.zoom, &record.focus, &record.iris};
    for (int axis = 0; axis < 5; ++axis)
    {
        auto it = map.find(Position(axis));
        // An axis that the answer leaves out keeps the value the record came in with, so a partial
        // answer still counts as success.
        if (it != map.end())
            *fields[axis] = it->second.number;
    }
    return true;
}

bool CNTCIPTelemetry::SetCameraPos(const S_CAMERA_POSITION& request)
{
    std::scoped_lock lock(m_positionerLock);
    // Clamping changes the record, so it works on a copy and the caller's request stays as it was.
    S_CAMERA_POSITION record = request;
    NTCIPParamMap map;
    if (record.mode == 0)
    {
        ClampSpeeds(record);
        // The iris runs the other way round: opening sends the negated speed.
        const int32_t iris = record.iris == 1 ? -1 : record.iris == -1 ? 1 : record.iris == 0 ? 0 : 2;
        // The value 2 for an iris field outside -1 to 1 is deliberately no direction: MotionValue
        // refuses it and the iris is left out, as happens to other axes with an invalid direction.
        // If no axis is left, the map is empty and ProcessCommand returns false without sending.
        const int32_t directions[5] = {record.pan, record.tilt, record.zoom, record.focus, iris};
        const int32_t speeds[5] = {record.panSpeed, record.tiltSpeed, record.zoomSpeed, record.focusSpeed,
                                   record.irisSpeed};
        for (int axis = 0; axis < 5; ++axis)
        {
            NTCIPParam value;
            if (MotionValue(directions[axis], speeds[axis], &value))
                map[Motion(axis)] = std::move(value);
        }
    }
    else if (record.mode == 7)
    {
        ClampPositions(record);
        // Every axis is bound: 0 is a position like any other.
        map[Motion(0)] = Bytes({2, 5, High(record.pan), Low(record.pan)});
        map[Motion(1)] = Bytes({2, 0x85, High(record.tilt), Low(record.tilt)});
        map[Motion(2)] = Bytes({2, 5, High(record.zoom), Low(record.zoom)});
        // Focus and iris send the low octet first, unlike the three axes above: focus 300 is
        // 0x012C and goes out as 0x2C, 0x01.
        map[Motion(3)] = Bytes({2, 5, Low(record.focus), High(record.focus)});
        map[Motion(4)] = Bytes({2, 5, Low(record.iris), High(record.iris)});
    }
    else
    {
        Log(0, "Incorrect SetCameraPos mode (%d)", static_cast<int>(record.mode));
        return false;
    }
    int status = 0;
    return ProcessCommand(map, &status, ntcipSetRequest, record.deviceAddress, true);
}

bool CNTCIPTelemetry::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    // Menu commands do not wait for an answer, so true says only that the request was sent. A mode
    // other than 10 to 13 sends nothing.
    switch (record.mode)
    {
    case 10:
        return SetValue(Obj().menuEnter, Bytes({30}), record.deviceAddress, false);
    case 11:
        return SetValue(Obj().menuEnter, Bytes({0}), record.deviceAddress, false);
    case 12:
        return SetValue(Obj().menuMove, Bytes({2}), record.deviceAddress, false);
    case 13:
        return SetValue(Obj().menuMove, Bytes({1}), record.deviceAddress, false);
    default:
        return false;
    }
}

bool CNTCIPTelemetry::GetAuxState(S_AUX_STATE& aux)
{
    std::scoped_lock lock(m_positionerLock);
    NTCIPParamMap map;
    map[Obj().outputsGet] = NTCIPParam();
    int status = 0;
    if (!ProcessCommand(map, &status, ntcipGetRequest, aux.deviceAddress, true))
        return false;
    auto it = map.find(Obj().outputsGet);
    // An answer without the octet carries no output bits.
    if (it == map.end() || it->second.bytes.empty())
    {
        m_lastError = 4;
        return false;
    }
    const uint8_t bits = it->second.bytes.front();
    // The cache takes the state just read, which gives SetAuxState its starting point for the next
    // change.
    SetAuxOutputsCache(aux.deviceAddress, bits);
    aux.switchOn = 0;
    aux.mask = bits;
    return true;
}

bool CNTCIPTelemetry::SetAuxState(const S_AUX_STATE& aux)
{
    std::scoped_lock lock(m_positionerLock);
    uint16_t word = 0;
    GetAuxOutputsCache(aux.deviceAddress, word);
    const uint8_t cached = static_cast<uint8_t>(word);
    // The object is written with all eight outputs at once, so the change is merged into the
    // cached bits. With 0x01 cached, switching on mask 0x02 sends 0x03; switching off mask 0x01
    // after that sends 0x02.
    const uint8_t bits = aux.switchOn ? static_cast<uint8_t>(cached | aux.mask)
                                      : static_cast<uint8_t>(cached & static_cast<uint8_t>(~aux.mask));
    // The answer is awaited here because the cache may change only once the camera has accepted
    // the bits; on failure it keeps the previous state.
    if (!SetValue(Obj().outputsSet, Bytes({bits, 0x80}), aux.deviceAddress, true))
        return false;
    // The camera took the new bits: the next change starts from them, so
    // switching a second output keeps the first one as it was set.
    SetAuxOutputsCache(aux.deviceAddress, bits);
    return true;
}

void CNTCIPTelemetry::StopAll(uint8_t deviceAddress)
{
    // This relies on a fresh record having mode 0 and all directions 0, which makes SetCameraPos
    // send {0} to all five axes.
    S_CAMERA_POSITION stop;
    stop.deviceAddress = deviceAddress;
    SetCameraPos(stop);
}

bool CNTCIPTelemetry::ProcessCommand(NTCIPParamMap& map, int* errorStatus, int requestType, uint32_t deviceAddress,
                                     bool awaitAnswer)
{
    std::scoped_lock lock(m_positionerLock);
    // A request without objects is refused before anything is sent, and the last error keeps its
    // earlier value.
    if (map.empty())
        return false;
    try
    {
        // Only the low octet of the address names the station, so 0x0103 becomes 3. A low octet of
        // 0 leaves the station of the previous request in place.
        const uint8_t station = static_cast<uint8_t>(deviceAddress & 0xFF);
        if (station != 0)
            m_parser.SetStationAddress(station);
        bool built = false;
        switch (requestType)
        {
        case ntcipGetRequest:
            built = m_parser.BuildGetRequest(map, 0);
            break;
        case ntcipGetNextRequest:
            built = m_parser.BuildGetNextRequest(map, 0);
            break;
        case ntcipSetRequest:
            built = m_parser.BuildSetRequest(map, 0);
            break;
        default:
            return false;
        }
        // This refers to the parser's own buffer, which the next build overwrites; the lock held
        // here keeps other callers from building until the exchange is over.
        const std::vector<uint8_t>& out = m_parser.Outgoing();
        if (!built || out.empty())
            throw CBTError{4, "Cannot find snmp buffor"};
        if (Send(out.data(), static_cast<int>(out.size())) < 1)
            throw CBTError{4, "Can not send command"};
        if (!awaitAnswer)
        {
            // Neither the map nor the error status has been changed on this path.
            m_lastError = 0;
            return true;
        }
        std::vector<uint8_t> answer(kAnswerCapacity);
        size_t received = 0;
        // A framed answer ends at its closing flag and can be read up to there. A bare message has
        // no such mark, so whatever a single Receive delivers is taken as the answer.
        if (m_parser.IsFraming())
            received = ReceiveResponce(answer.data(), answer.size(), kAnswerTimeoutMs, PmppCodec::kFlag);
        else
        {
            int n = Receive(answer.data(), static_cast<int>(answer.size()), kAnswerTimeoutMs);
            received = n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (received == 0)
            throw CBTError{3, "Cannot receive response"};
        // The request's names must go before parsing: left in, their empty values would look like
        // answered ones, and the checks for a missing object in GetCameraPos and GetAuxState would
        // not work.
        map.clear();
        int status = 0;
        const bool ok = m_parser.ParseResponse(answer.data(), received, &map, deviceAddress, &status);
        // The status is written even when parsing fails, but not when the exchange ended earlier,
        // so callers set it to 0 beforehand.
        if (errorStatus)
            *errorStatus = status;
        m_lastError = ok ? 0 : 4;
        return ok;
    }
    catch (const CBTError& e)
    {
        m_lastError = e.code;
        Log(4, "%s ERROR: %s", m_logPrefix.c_str(), e.text);
        return false;
    }
    catch (...)
    {
        m_lastError = 4;
        Log(0, "%s ProcessCommands UEX", m_logPrefix.c_str());
        return false;
    }
}

size_t CNTCIPTelemetry::ReceiveResponce(uint8_t* buffer, size_t capacity, int timeoutMs, uint8_t stop)
{
    const uint64_t start = Clock().NowMs();
    size_t count = 0;
    int stops = 0;
    // A frame opens and closes with the same flag octet, so the second one marks the end. Flags
    // and any octets received before the first one stay in the buffer and are counted.
    while (count < capacity && stops < 2)
    {
        uint8_t octet = 0;
        // The timeout applies to each octet separately, so a slow answer is not cut off as long as
        // its octets keep coming.
        if (!ReceiveByte(&octet, timeoutMs))
            break;
        buffer[count++] = octet;
        if (octet == stop)
            ++stops;
    }
    if (count == 0)
        return 0;
    const unsigned long long elapsed = Clock().NowMs() - start;
    const std::string dump = MaskedHexTrace(buffer, count, m_parser.GetCommunity());
    if (stops == 2)
    {
        Log(3, "CNTCIPTelemetry::ReceiveResponce> Receive %d bytes in %llu msec: %s", static_cast<int>(count), elapsed,
            dump.c_str());
        return count;
    }
    Log(0, "CNTCIPTelemetry::ReceiveResponce> [NOT COMPLETE ANSWER] Lack of stop delimiter - %d bytes in %llu msec: %s",
        static_cast<int>(count), elapsed, dump.c_str());
    // An incomplete frame is logged but reported as 0 octets, so ProcessCommand treats it like a
    // missing answer and sets error 3.
    return 0;
}
