/*
 * Turns camera movements, presets and auxiliary outputs into 16-bit words, and keeps a movement
 * alive by sending its word again and again. BuildSetCameraPos compares a request with the state
 * kept in the device's context, queues the words that are new and puts them into m_list. The
 * worker sends that list through RepeatCycle, and a movement stops when its word is taken out. The
 * list is shared between the callers and the worker under m_listLock, while sending is done under
 * PositionerLock.
 */
#include "telemetry/CADManchester.h"

#include "telemetry/FrameTable.h"

#include <algorithm>

namespace
{
// Addresses and preset indexes are six bits: bit 5 and bits 0-4 go to
// separate places of a word.
using F = FieldSource;
constexpr int V = TmlFirstProtocolVariable;
// Address 37 is binary 100101: the HI variable gives 1 and the LO variable gives 5.
const FieldVariable kFields[] = {
    {"DEVICE_ADDRESS_HI", V + 0, F::DeviceAddress, 5, 0, 1}, {"DEVICE_ADDRESS_LO", V + 1, F::DeviceAddress, 0, 0, 0x1F},
    {"PRESET_INDEX_HI", V + 2, F::Index, 5, 0, 1}, {"PRESET_INDEX_LO", V + 3, F::Index, 0, 0, 0x1F},
    {"PAN_TILT_ID_HI", V + 4, F::AuxAddress, 5, 0, 1}, {"PAN_TILT_ID_LO", V + 5, F::AuxAddress, 0, 0, 0x1F},
};

using C = CBinaryTelemetry;
// Top speed and the high presets need words for which there is no ordinary command id, so the
// ccTest ids serve as their keys, both in the command table and in m_list.
constexpr int kPanLeftTop = C::ccTest0;
constexpr int kPanRightTop = C::ccTest1;
constexpr int kTiltUpTop = C::ccTest2;
constexpr int kTiltDownTop = C::ccTest3;
constexpr int kStoreHigh = C::ccTest4;
constexpr int kGotoHigh = C::ccTest5;

// A word: function code, argument, address bit 5, 0, address bits 0-4,
// trailer.
const FrameRow kWords[] = {
    {C::ccPanLeftStart, "Pb(4:10);Pb(3:PAN_SPEED);WORD(2)"},
    {kPanLeftTop, "Pb(4:8);Pb(3:7);WORD(0)"},
    {C::ccPanRightStart, "Pb(4:11);Pb(3:PAN_SPEED);WORD(2)"},
    {kPanRightTop, "Pb(4:9);Pb(3:1);WORD(0)"},
    {C::ccTiltUpStart, "Pb(4:9);Pb(3:TILT_SPEED);WORD(2)"},
    {kTiltUpTop, "Pb(4:9);Pb(3:0);WORD(0)"},
    {C::ccTiltDownStart, "Pb(4:8);Pb(3:TILT_SPEED);WORD(2)"},
    {kTiltDownTop, "Pb(4:8);Pb(3:0);WORD(0)"},
    {C::ccZoomTelephotoStart, "Pb(4:8);Pb(3:3);WORD(0)"},
    {C::ccZoomWideStart, "Pb(4:8);Pb(3:6);WORD(0)"},
    {C::ccFocusFarStart, "Pb(4:8);Pb(3:2);WORD(0)"},
    {C::ccFocusNearStart, "Pb(4:8);Pb(3:5);WORD(0)"},
    {C::ccIrisOpenStart, "Pb(4:8);Pb(3:1);WORD(0)"},
    {C::ccIrisCloseStart, "Pb(4:8);Pb(3:4);WORD(0)"},
    {C::ccSetPreset, "Pb(4:11);Pb(3:PRESET_INDEX);WORD(0)"},
    {kStoreHigh,
     "Pb(4:10);Pb(3:7);WORD(2);Pb(4:11);Pb(3:7);Pb(1:PRESET_INDEX_HI);Pb(1:0);Pb(5:PRESET_INDEX_LO);Pb(2:2)"},
    {C::ccGoToPresetPosition, "Pb(4:10);Pb(3:PRESET_INDEX);WORD(0)"},
    {kGotoHigh,
     "Pb(4:8);Pb(3:7);WORD(2);Pb(4:9);Pb(3:7);Pb(1:PRESET_INDEX_HI);Pb(1:0);Pb(5:PRESET_INDEX_LO);Pb(2:2)"},
    {C::ccSetOutputs, "Pb(4:9);Pb(3:AUX_OUTPUT);Pb(1:PAN_TILT_ID_HI);Pb(1:0);Pb(5:PAN_TILT_ID_LO);Pb(2:0)"},
};

// Expands WORD(t): the device address part and the trailer t.
std::string Expand(const std::string& text)
{
    // The nine bits put in for WORD follow four bits of function code and three of argument, which
    // makes 16. The two-word rows write out their second word by hand, since it carries a preset
    // index in place of the address.
    std::string out = text;
    for (size_t at; (at = out.find("WORD(")) != std::string::npos;)
    {
        // The trailer is the single character after the bracket, and exactly the seven characters
        // of "WORD(t)" are replaced, so a trailer must have one digit. The new text holds no
        // "WORD(", so the search comes to an end.
        char trailer = out[at + 5];
        out.replace(at, 7,
                    std::string("Pb(1:DEVICE_ADDRESS_HI);Pb(1:0);Pb(5:DEVICE_ADDRESS_LO);Pb(2:") + trailer +
                        ")");
    }
    return out;
}
} // namespace

CADManchesterCommand::CADManchesterCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    for (const FieldVariable& v : kFields)
        RegisterVariable(v.name, v.number);
}

bool CADManchesterCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    // The split address and index bits are tried first; speeds and other common variables fall
    // through to the base class.
    return EncodeField(kFields, number, *c, value) ||
           CBinaryCommand::EncodeVariable(number, value, wildcard, c);
}

CADManchester::CADManchester(bool startWorker)
    : m_worker([this] { return RepeatCycle(); }, kRepeatPeriodMs, "CADManchester::ProcessingLoop",
               [this]() -> TelemetryClock& { return Clock(); })
{
    m_managed = true;
    // Speeds run from 0 to 8, but the argument field has three bits. 8 therefore has words of its
    // own, and BuildSetCameraPos shifts the lower speeds to fit.
    m_speedLimits[0] = {0, 8};
    m_speedLimits[1] = {0, 8};
    m_speedLimits[2] = {1, 1};
    m_speedLimits[3] = {1, 1};
    m_speedLimits[5] = {0, 71};
    m_minIndex = 0;
    // 72 presets: 0 to 7 fit the three-bit argument of a single word, and 8 to 71 become 0 to 63
    // in the six-bit index of a second word.
    m_maxIndex = 71;
    for (const FrameRow& row : kWords)
        RegisterCommand(row.id, Expand(row.request).c_str(), "");
    // Started last, because a cycle may run at once and needs the registered words.
    if (startWorker)
        m_worker.Start();
}

CADManchester::~CADManchester()
{
    // The cycle uses the list, its lock and the sending methods of this object, so it has to end
    // before any of them is torn down.
    m_worker.Stop("CADManchester::~CADManchester");
    std::scoped_lock lock(m_listLock);
    m_list.clear();
}

void CADManchester::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CADManchesterCommand>(commandText, responseText));
}

void CADManchester::CloseLink()
{
    {
        // The list is emptied before the link closes, so a later cycle finds nothing to send. The
        // inner block gives m_listLock back before the base class does its work.
        std::scoped_lock lock(m_listLock);
        m_list.clear();
    }
    CSerialBinaryTelemetry::CloseLink();
}

// The caller holds m_listLock. Taking it here would deadlock, as std::mutex is not recursive.
void CADManchester::LogList()
{
    for (const auto& entry : m_list)
        Log(3, "PARAM(%u)", static_cast<unsigned>(entry.first));
}

// Ends only the repetition; no word is sent. An id that is not listed is harmless, so callers
// clear without asking first.
void CADManchester::Clear(int id)
{
    std::scoped_lock lock(m_listLock);
    std::erase_if(m_list, [id](const auto& entry) { return entry.first == id; });
    Log(3, "PARAM_CLEAR(%u)", static_cast<unsigned>(id));
    LogList();
}

void CADManchester::Insert(int id, const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_listLock);
    Log(3, "PARAM_INSERT(%u)", static_cast<unsigned>(id));
    // Keeps at most one entry for an id: a new speed replaces the old record instead of being sent
    // beside it.
    std::erase_if(m_list, [id](const auto& entry) { return entry.first == id; });
    m_list.push_back({id, record});
    LogList();
}

std::deque<int> CADManchester::Repeating()
{
    // Hands out a copy, so the caller can walk through it while the worker goes on.
    std::scoped_lock lock(m_listLock);
    std::deque<int> ids;
    for (const auto& entry : m_list)
        ids.push_back(entry.first);
    return ids;
}

bool CADManchester::RepeatCycle()
{
    return RepeatEach(m_worker, m_listLock, m_list,
                      [this](std::pair<int, S_CAMERA_POSITION>& entry)
                      {
                          // Taken for each word separately, so another command can go out between
                          // two repeated words but not in the middle of one.
                          std::scoped_lock lock(PositionerLock());
                          RequestQueue queue;
                          queue.push_back(MakeRequest(entry.first, entry.second));
                          ProcessCommands(entry.second, queue);
                      });
}

bool CADManchester::CreatePreset(S_CAMERA_POSITION& record)
{
    // Without a free index nothing is sent.
    if (!AllocatePresetIndex(record))
        return false;
    std::scoped_lock lock(PositionerLock());
    // The index is changed only in the copy; the caller's record keeps the full number, by which
    // the preset is found later.
    S_CAMERA_POSITION copy = record;
    int id = ccSetPreset;
    if (copy.presetIndex() > 7)
    {
        // Index 45 becomes 37, sent as high bit 1 and low bits 5 in the second word.
        copy.presetIndex() -= 8;
        id = kStoreHigh;
    }
    Log(3, "Create preset PTU:%d CAMID:%d NDX:%d", static_cast<int>(record.deviceAddress), record.cameraId,
        record.presetIndex());
    RequestQueue queue;
    queue.push_back(MakeRequest(id, copy));
    return ProcessCommands(copy, queue);
}

bool CADManchester::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    int id = ccGoToPresetPosition;
    // The same split as in CreatePreset; both must agree, or a stored preset would be recalled
    // under another number.
    if (copy.presetIndex() > 7)
    {
        copy.presetIndex() -= 8;
        id = kGotoHigh;
    }
    Log(3, "Set preset PTU:%d CAMID:%d NDX:%d", static_cast<int>(record.deviceAddress), record.cameraId,
        record.presetIndex());
    RequestQueue queue;
    queue.push_back(MakeRequest(id, copy));
    return ProcessCommands(copy, queue);
}

bool CADManchester::DeletePreset(S_CAMERA_POSITION& record)
{
    // Only the index is given up. No word goes to the receiver, and the answer is true in any
    // case.
    DeletePresetIndex(record);
    return true;
}

bool CADManchester::SetCameraPos(const S_CAMERA_POSITION& record)
{
    if (record.mode != 0)
        return false;
    if (!CSerialBinaryTelemetry::SetCameraPos(record))
        return false;
    // RepeatCycle answers false on an empty list, so the worker may be idle; it is woken after the
    // new words are listed.
    m_worker.Wake();
    return true;
}

bool CADManchester::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    // Clamping comes first, because the tests for top speed below compare for equality with the
    // upper limit.
    ClampSpeeds(record);
    TelemetryContext* c = GetContext(record.deviceAddress);
    const int32_t top = m_speedLimits[0].max;
    // The context's first two data words hold the last pan and tilt speeds. A new speed in an
    // unchanged direction must still replace the repeated word.
    bool panChanged = c->data[0] != record.panSpeed, tiltChanged = c->data[1] != record.tiltSpeed;
    c->data[0] = record.panSpeed;
    c->data[1] = record.tiltSpeed;
    bool panTop = record.panSpeed == top, tiltTop = record.tiltSpeed == m_speedLimits[1].max;
    // Speeds 1 to 7 are sent as 0 to 6, and 0 stays 0, so 0 and 1 give the same word. The top
    // speed is left alone, since its words have a fixed argument.
    S_CAMERA_POSITION word = record;
    if (word.panSpeed > 0 && !panTop)
        word.panSpeed -= 1;
    if (word.tiltSpeed > 0 && !tiltTop)
        word.tiltSpeed -= 1;
    auto start = [&](int id)
    {
        // Listed for the worker and also queued, so the first word goes out with this request.
        Insert(id, word);
        queue.push_back(MakeRequest(id, word));
    };
    // A direction with a speed: its words at speed and at top speed; the
    // opposite direction's words are cleared first.
    auto speedAxis = [&](int32_t direction, int32_t& state, bool changed, bool atTop, int32_t minusState,
                         int32_t plusState, int minusWord, int minusTop, int plusWord, int plusTop)
    {
        if (direction == -1 || direction == 1)
        {
            bool minus = direction == -1;
            int32_t next = minus ? minusState : plusState;
            // The word is being repeated already, so there is nothing to send.
            if (state == next && !changed)
                return;
            state = next;
            Clear(minus ? plusTop : minusTop);
            Clear(minus ? plusWord : minusWord);
            int wordId = minus ? minusWord : plusWord, topId = minus ? minusTop : plusTop;
            // Going from pan left at speed 5 to speed 8 removes ccPanLeftStart and starts
            // kPanLeftTop. One axis never has two words in the list.
            Clear(atTop ? wordId : topId);
            start(atTop ? topId : wordId);
        }
        else if (direction == 0 && state != 0)
        {
            // Stopping queues nothing: the movement ends because its words are no longer repeated.
            state = 0;
            for (int id : {minusWord, plusWord, minusTop, plusTop})
                Clear(id);
        }
    };
    speedAxis(record.pan, c->panStatus, panChanged, panTop, 1, 2, ccPanLeftStart, kPanLeftTop,
              ccPanRightStart, kPanRightTop);
    speedAxis(record.tilt, c->tiltStatus, tiltChanged, tiltTop, 4, 3, ccTiltDownStart, kTiltDownTop,
              ccTiltUpStart, kTiltUpTop);
    auto lensAxis = [&](int32_t direction, int32_t& state, int32_t minusState, int32_t plusState,
                        int minusWord, int plusWord)
    {
        // The lens words carry no speed, so only a change of direction matters.
        if (direction == -1 || direction == 1)
        {
            int32_t next = direction == -1 ? minusState : plusState;
            if (state == next)
                return;
            state = next;
            Clear(direction == -1 ? plusWord : minusWord);
            start(direction == -1 ? minusWord : plusWord);
        }
        else if (direction == 0 && state != 0)
        {
            state = 0;
            Clear(minusWord);
            Clear(plusWord);
        }
    };
    lensAxis(record.zoom, c->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart);
    lensAxis(record.focus, c->focusStatus, 7, 8, ccFocusNearStart, ccFocusFarStart);
    lensAxis(record.iris, c->irisStatus, 10, 9, ccIrisCloseStart, ccIrisOpenStart);
    return true;
}

bool CADManchester::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    // Each output has its own word, with code 2 + 2 * bit for off and one more for on. Mask 5
    // gives the codes 3, 4 and 7; mask bits above 2 are ignored.
    for (int bit = 0; bit < 3; ++bit)
    {
        S_AUX_STATE copy = aux;
        copy.mask = static_cast<uint8_t>(3 + 2 * bit - (((aux.mask >> bit) & 1) ? 0 : 1));
        queue.push_back(MakeRequest(ccSetOutputs, copy));
    }
    return true;
}
