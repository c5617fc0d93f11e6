/*
 * Drives cameras with frames of B0h, an address, four body bytes, BFh and an XOR checksum, all
 * registered as command texts in the constructor. A query answer is decoded byte by byte into the
 * position of the telemetry context, and GetCameraPos scales the result. With feedback enabled,
 * presets are kept in a table per device address, where a preset is found by its pan, tilt and
 * zoom and translated to the number the camera knows; without feedback the preset calls go
 * straight to CDProtTelemetry. The table is read from and written to a text file.
 */
#include "telemetry/CBBVTelemetry.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
// DecodeVariable computes with these numbers, so each high half must stay even, directly followed
// by its low half, and the pairs must keep the order pan, tilt, zoom, focus.
enum : int
{
    BbvPanHi = 40,
    BbvPanLo,
    BbvTiltHi,
    BbvTiltLo,
    BbvZoomHi,
    BbvZoomLo,
    BbvFocusHi,
    BbvFocusLo,
};

// Focus far comes before focus near, unlike Pelco-D.
const MotionLayout kBbvMotion = {
    4,
    {"IRIS_CLOSE_STATUS", "IRIS_OPEN_STATUS", "FOCUS_FAR_STATUS", "FOCUS_NEAR_STATUS", "0", "ZOOM_WIDE_STATUS",
     "ZOOM_TELE_STATUS", "TILT_DOWN_STATUS", "TILT_UP_STATUS", "PAN_LEFT_STATUS", "PAN_RIGHT_STATUS", "0"}};

// The checksum comes last because ExecCRC covers the bytes already in the stream.
std::string BbvFrame(const std::string& body)
{
    return "PB(B0h);PB(DEVICE_ADDRESS);" + body + ";PB(BFh);CRC(00h)";
}
} // namespace

CBBVCommand::CBBVCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    RegisterVariable("BBV_PAN_HI", BbvPanHi);
    RegisterVariable("BBV_PAN_LO", BbvPanLo);
    RegisterVariable("BBV_TILT_HI", BbvTiltHi);
    RegisterVariable("BBV_TILT_LO", BbvTiltLo);
    RegisterVariable("BBV_ZOOM_HI", BbvZoomHi);
    RegisterVariable("BBV_ZOOM_LO", BbvZoomLo);
    RegisterVariable("BBV_FOCUS_HI", BbvFocusHi);
    RegisterVariable("BBV_FOCUS_LO", BbvFocusLo);
}

bool CBBVCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c, int position)
{
    if (number < BbvPanHi || number > BbvFocusLo)
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    // A short answer fails here instead of yielding bytes that were not received.
    if (position < 0 || position >= std::min(c->responseLength, TelemetryContext::kMaxFrame))
        return false;
    uint8_t b = c->response[position];
    S_CAMERA_POSITION& p = c->position;
    int32_t* fields[] = {&p.pan, &p.tilt, &p.zoom, &p.focus};
    // The offset from BbvPanHi, halved, picks the field and its parity picks the half: BbvZoomLo
    // is 45, so 5 / 2 gives index 2, zoom, and the odd remainder means the low half.
    int32_t& field = *fields[(number - BbvPanHi) / 2];
    // The high byte gives 3 bits and the low byte 7, a range of 0 to 1023. High 03h and low 25h
    // give 384 + 37 = 421. The high half overwrites the old value and the low half is merged into
    // it, so the answer text must name the high half first.
    if ((number - BbvPanHi) % 2 == 0)
        field = (b & 7) * 128;
    else
        field |= b & 0x7F;
    *value = b;
    return true;
}

// XORs every byte put so far, the leading B0h included. For ccStopAll with address byte 01h, B0h,
// 01h, four zeros and BFh give 0Eh. A stream of fewer than two bytes is refused.
bool CBBVCommand::ExecCRC(TelemetryContext*, TmlOp&, CBitStream& s)
{
    if (s.Size() < 2)
        return false;
    uint8_t sum = 0;
    for (const CBitStream::Item& item : s.Items())
        sum ^= item.byte;
    return s.PutByte(sum, false);
}

CBBVTelemetry::CBBVTelemetry() : CDProtTelemetry(false, true, false, -1)
{
    m_speedLimits[0] = {0, 64};
    m_speedLimits[1] = {0, 64};
    // CreatePreset numbers the presets of a device from m_minIndex up to m_maxIndex, so 1 to 32.
    m_minIndex = 1;
    m_maxIndex = 32;

    auto reg = [this](int id, const std::string& body, const char* answer = "")
    { RegisterCommand(id, BbvFrame(body).c_str(), answer); };
    reg(ccSetPTZF, MotionBody(kBbvMotion, "", false));
    struct Forced
    {
        int start;
        const char* bit;
    };
    const Forced forced[] = {
        {ccPanLeftStart, "PAN_LEFT_STATUS"},       {ccPanRightStart, "PAN_RIGHT_STATUS"},
        {ccTiltDownStart, "TILT_DOWN_STATUS"},     {ccTiltUpStart, "TILT_UP_STATUS"},
        {ccFocusNearStart, "FOCUS_NEAR_STATUS"},   {ccFocusFarStart, "FOCUS_FAR_STATUS"},
        {ccZoomTelephotoStart, "ZOOM_TELE_STATUS"}, {ccZoomWideStart, "ZOOM_WIDE_STATUS"},
        {ccIrisOpenStart, "IRIS_OPEN_STATUS"},     {ccIrisCloseStart, "IRIS_CLOSE_STATUS"},
    };
    for (const Forced& f : forced)
    {
        // Relies on the stop command's id being the start id plus one.
        reg(f.start, MotionBody(kBbvMotion, f.bit, true));
        reg(f.start + 1, MotionBody(kBbvMotion, f.bit, false));
    }
    reg(ccStopAll, "PB(00h);PB(00h);PB(00h);PB(00h)");
    reg(ccSetPreset, "PB(00h);PB(03h);PB(00h);PB(PRESET_INDEX)");
    reg(ccGoToPresetPosition, "PB(00h);PB(07h);PB(00h);PB(PRESET_INDEX)");
    reg(ccClearPreset, "PB(00h);PB(05h);PB(00h);PB(PRESET_INDEX)");
    // The head of an auxiliary request is the request's own address.
    RegisterCommand(ccAuxOn, "PB(B0h);PB(PAN_TILT_ID);PB(00h);PB(09h);PB(00h);PB(AUX_OUTPUT);PB(BFh);CRC(00h)", "");
    RegisterCommand(ccAuxOff, "PB(B0h);PB(PAN_TILT_ID);PB(00h);PB(0Bh);PB(00h);PB(AUX_OUTPUT);PB(BFh);CRC(00h)", "");
    // The query has the body of ccSetPreset with index 63h, which is 99. That lies above
    // m_maxIndex, so a number given out by CreatePreset in feedback mode cannot turn into a query.
    reg(ccQuery, "PB(00h);PB(03h);PB(00h);PB(63h)",
        "GB(B0h);GB(DEVICE_ADDRESS);GB(BBV_PAN_HI);GB(BBV_PAN_LO);GB(BBV_TILT_HI);GB(BBV_TILT_LO);GB(BBV_ZOOM_HI);"
        "GB(BBV_ZOOM_LO);GB(BBV_FOCUS_HI);GB(BBV_FOCUS_LO);PB(BFh);CRC(00h)");
}

CBBVTelemetry::~CBBVTelemetry()
{
    // Creating and deleting presets changes the table in memory only; here it reaches the file.
    // With an empty path the call just logs and returns false.
    SavePresetIndex(m_indexFilePath);
}

std::string CBBVTelemetry::GetProtocolName()
{
    return m_feedbackEnabled ? "\"BBV\" Extended Protocol" : "\"BBV\" Protocol";
}

void CBBVTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    // The commands must be CBBVCommand objects, since only that class knows the BBV_ variables and
    // this protocol's checksum.
    AddCommand(id, std::make_unique<CBBVCommand>(commandText, responseText));
}

bool CBBVTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    // CreatePreset already holds this lock when it calls here, so the lock has to be recursive.
    std::scoped_lock lock(PositionerLock());
    if (!CDProtTelemetry::GetCameraPos(record))
        return false;
    // Brings the 10-bit readings to a scale four times as fine: 421 becomes 1684. Positions read
    // this way are multiples of 4.
    record.pan *= 4;
    record.tilt *= 4;
    record.zoom *= 4;
    record.focus *= 4;
    return true;
}

// The match is exact and ignores focus, so callers must pass the very position CreatePreset handed
// back. Returns end() when nothing matches.
std::list<CBBVTelemetry::PresetEntry>::iterator CBBVTelemetry::FindEntry(std::list<PresetEntry>& list,
                                                                        const S_CAMERA_POSITION& r)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->pan == r.pan && it->tilt == r.tilt && it->zoom == r.zoom)
            return it;
    return list.end();
}

bool CBBVTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (!m_feedbackEnabled)
        return CDProtTelemetry::CreatePreset(record);
    if (!GetCameraPos(record))
        return false;
    PresetEntry entry{0, record.pan, record.tilt, record.zoom, record.focus};
    // The table key is the low 8 bits of the address; a device seen for the first time gets an
    // empty list here.
    std::list<PresetEntry>& list = m_presets[static_cast<uint8_t>(record.deviceAddress)];
    if (list.empty())
    {
        entry.number = m_minIndex;
        record.presetIndex() = entry.number;
        if (!CBinaryTelemetry::CreatePreset(record))
            return false;
        // Added only after the base call succeeded, so a failed creation leaves no entry behind.
        list.push_back(entry);
    }
    else
    {
        // Walks to the last entry before the first gap in the numbers, which needs the list in
        // ascending order. Numbers 1, 2, 4 stop at 2, so the new preset becomes 3 and is inserted
        // between them; 1 to 32 without a gap stop at 32 and creation fails.
        auto candidate = list.begin();
        for (auto it = std::next(list.begin()); it != list.end(); ++it)
            if (it->number - candidate->number <= 1)
                candidate = it;
        if (candidate->number >= m_maxIndex)
            return false;
        // Two presets never share pan, tilt and zoom.
        while (FindEntry(list, record) != list.end())
            ++record.zoom;
        // The entry keeps the raised zoom because that is its key: if zoom 400 and 401 are taken
        // at this pan and tilt, it is stored with 402.
        entry.zoom = record.zoom;
        entry.number = candidate->number + 1;
        record.presetIndex() = entry.number;
        if (!CBinaryTelemetry::CreatePreset(record))
            return false;
        list.insert(std::next(candidate), entry);
    }
    // Hands back the stored position, raised zoom included, which the caller needs to find the
    // preset again.
    record.pan = entry.pan;
    record.tilt = entry.tilt;
    record.zoom = entry.zoom;
    record.focus = entry.focus;
    return true;
}

bool CBBVTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (!m_feedbackEnabled)
        return CDProtTelemetry::SetPreset(record);
    auto found = m_presets.find(static_cast<uint8_t>(record.deviceAddress));
    if (found == m_presets.end())
        return false;
    // Looked up before the preset index is written to the record, while the record still holds the
    // caller's position.
    auto entry = FindEntry(found->second, record);
    if (entry == found->second.end())
        return false;
    record.presetIndex() = entry->number;
    bool sent = CBinaryTelemetry::SetPreset(record);
    // The position is restored whether or not the command was sent.
    record.pan = entry->pan;
    record.tilt = entry->tilt;
    record.zoom = entry->zoom;
    record.focus = entry->focus;
    return sent;
}

bool CBBVTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (!m_feedbackEnabled)
        return CDProtTelemetry::DeletePreset(record);
    auto found = m_presets.find(static_cast<uint8_t>(record.deviceAddress));
    if (found == m_presets.end())
        return false;
    auto entry = FindEntry(found->second, record);
    if (entry == found->second.end())
        return false;
    record.presetIndex() = entry->number;
    if (!CBinaryTelemetry::DeletePreset(record))
        return false;
    // Erased only once the base call has succeeded. The freed number can be given out again by
    // CreatePreset, and an emptied list starts over at m_minIndex.
    found->second.erase(entry);
    return true;
}

// Reads rows of device, number, pan, tilt, zoom and focus and appends them without clearing the
// table, so loading the same text twice doubles its entries. Reading ends at the first incomplete
// row or non-numeric word.
void CBBVTelemetry::ParsePresetTable(const std::string& text, PresetTable& table)
{
    std::istringstream in(text);
    // Wider than the stored fields, so that a value beyond 32 bits can be read and its row skipped
    // while later rows still load.
    long long v[6];
    while (in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5])
    {
        bool fits = v[0] >= 0 && v[0] <= 255;
        for (int i = 1; i < 6; ++i)
            fits = fits && v[i] >= INT32_MIN && v[i] <= INT32_MAX;
        if (!fits)
            continue;
        table[static_cast<uint8_t>(v[0])].push_back({static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                                                     static_cast<int32_t>(v[3]), static_cast<int32_t>(v[4]),
                                                     static_cast<int32_t>(v[5])});
    }
}

std::string CBBVTelemetry::FormatPresetTable(const PresetTable& table)
{
    std::string text;
    // Six 32-bit values of at most 11 characters, five spaces, the newline and the terminator need
    // 73 bytes.
    char line[96];
    for (const auto& [device, entries] : table)
        for (const PresetEntry& e : entries)
        {
            std::snprintf(line, sizeof line, "%d %d %d %d %d %d\n", device, e.number, e.pan, e.tilt, e.zoom,
                          e.focus);
            text += line;
        }
    return text;
}

bool CBBVTelemetry::LoadPresetIndex(const std::string& path)
{
    try
    {
        std::ifstream in(path + ".bbv");
        if (path.empty() || !in)
        {
            Log(3, "LoadPresetIndex: Cannot open file to read.");
            return false;
        }
        // An empty file gives an empty text, which loads no presets and still counts as success.
        std::ostringstream text;
        text << in.rdbuf();
        ParsePresetTable(text.str(), m_presets);
        return true;
    }
    catch (...)
    {
        Log(3, "UEX in LoadPresetIndex");
        return false;
    }
}

bool CBBVTelemetry::SavePresetIndex(const std::string& path)
{
    try
    {
        if (path.empty())
        {
            Log(3, "SavePresetIndex: Cannot open file to write.");
            return false;
        }
        std::ofstream out(path + ".bbv", std::ios::trunc);
        if (!out)
        {
            Log(3, "SavePresetIndex: Cannot open file to write.");
            return false;
        }
        out << FormatPresetTable(m_presets);
        // Closing flushes the buffered rows, so a failed write shows in the stream state tested
        // next.
        out.close();
        if (!out)
        {
            Log(3, "UEX in SavePresetIndex");
            return false;
        }
        return true;
    }
    catch (...)
    {
        Log(3, "UEX in SavePresetIndex");
        return false;
    }
}
