/*
 * Builds the frames of a protocol whose bytes travel as pairs of hex characters and whose cameras
 * send no answer. The constructor registers the table rows between a shared head and a checksum
 * tail, and CHitachiSiemensCommand fills in variables and checksum as a frame is encoded. Movement
 * goes through BuildSetCameraPos, while the settings methods pick a command id for SendSetting and
 * the overlay queues its own requests, both under the positioner lock. Refused calls set
 * m_lastError: 1 for unsupported, 2 for a wrong argument.
 */
#include "telemetry/CHitachiSiemens.h"

#include "telemetry/FrameTable.h"

#include <string>

namespace
{
using C = CBinaryTelemetry;
// Function code and value pairs after the fixed header.
const FrameRow kFrames[] = {
    {C::ccPanLeftStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(3);"},
    {C::ccPanRightStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(4);"},
    {C::ccTiltUpStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(5);"},
    {C::ccTiltDownStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(6);"},
    {C::ccZoomWideStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(1);"},
    {C::ccZoomTelephotoStart, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(2);"},
    {C::ccStopAll, "PBH(1);PBH(00);PBH(4Ah);PBH(0);PBH(0);PBH(0);PBH(0);"},
    {C::ccPeakLightOff, "PBH(1);PBH(0);PBH(25h);PBH(1);PBH(0);PBH(0);PBH(1);"},
    {C::ccPeakLightOn, "PBH(1);PBH(0);PBH(25h);PBH(1);PBH(0);PBH(0);PBH(0);"},
    {C::ccWhiteBalanceOff, "PBH(1);PBH(0);PBH(29h);PBH(1);PBH(0);PBH(0);PBH(2);"},
    {C::ccWhiteBalanceOn, "PBH(1);PBH(0);PBH(29h);PBH(1);PBH(0);PBH(0);PBH(1);"},
    {C::ccWhiteBalanceAuto, "PBH(1);PBH(0);PBH(29h);PBH(1);PBH(0);PBH(0);PBH(0);"},
    {C::ccAutoIrisOn, "PBH(1);PBH(0);PBH(21h);PBH(1);PBH(0);PBH(0);PBH(0);"},
    {C::ccAutoIrisOff, "PBH(1);PBH(0);PBH(21h);PBH(1);PBH(0);PBH(0);PBH(1);"},
    {C::ccBackLightOff, "PBH(1);PBH(0);PBH(24h);PBH(1);PBH(0);PBH(0);PBH(0);"},
    {C::ccBackLightOn, "PBH(1);PBH(0);PBH(24h);PBH(1);PBH(0);PBH(0);PBH(7Eh);"},
    {C::ccBackLightAuto, "PBH(1);PBH(0);PBH(24h);PBH(1);PBH(0);PBH(0);PBH(3Fh);"},
    {C::ccTest0, "PBH(1);PBH(0);PBH(43h);PBH(1);PBH(0);PBH(0);PBH(1);"},
    {C::ccSetCameraOverlay, "PBH(1);PBH(0);PBH(PRESET_INDEX);PBH(1);PBH(0);PBH(0);PBH(OVERLAY);"},
};

// Gives -1 for anything but 0-9 and upper-case A-F; ExecCRC takes that as a malformed frame.
int HexDigit(uint8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}
} // namespace

CHitachiSiemensCommand::CHitachiSiemensCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
}

// The digits 1 to 9 take 0 to 8 with '0' following at 9, and letters run from 0x0F (A) to 0x28
// (Z). Characters without a code of their own, lower-case letters among them, all become 0x36.
uint8_t CHitachiSiemensCommand::CharacterCode(uint8_t ch)
{
    if (ch >= '1' && ch <= '9')
        return static_cast<uint8_t>(ch - '1');
    if (ch >= 'A' && ch <= 'Z')
        return static_cast<uint8_t>(0x0F + (ch - 'A'));
    switch (ch)
    {
    case ' ':
        return 0x87;
    case '!':
        return 0x29;
    case '&':
        return 0x2C;
    case '(':
        return 0x33;
    case ')':
        return 0x34;
    case '+':
        return 0x2F;
    case ',':
        return 0x2B;
    case '-':
        return 0x35;
    case '.':
        return 0x2A;
    case '/':
        return 0x0E;
    case '0':
        return 0x09;
    case ':':
        return 0x2D;
    case ';':
        return 0x2E;
    default:
        return 0x36;
    }
}

bool CHitachiSiemensCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case TmlPanTiltId:
    {
        // The addressed camera (every frame is a position-form request) as
        // four decimal digits, each coded d - 1 with 0 as 9.
        uint32_t address = p.deviceAddress;
        // Collects one byte per digit, thousands first: address 12 has the digits 0, 0, 1, 2 and
        // becomes 0x09090001. Higher digits are dropped, so 10012 gives the same value.
        uint32_t v = 0;
        for (uint32_t divisor : {1000u, 100u, 10u, 1u})
        {
            uint32_t d = (address / divisor) % 10;
            v = v << 8 | (d == 0 ? 9 : d - 1);
        }
        *value = v;
        return true;
    }
    // In the overlay frame this byte stands where the settings frames have a fixed function code;
    // character cells 0 to 23 become codes 8 to 31.
    case TmlPresetIndex:
        *value = static_cast<uint32_t>(p.presetIndex() + 8);
        return true;
    case TmlOverlay:
        *value = CharacterCode(static_cast<uint8_t>(p.tilt & 0xFF));
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

// Runs once for each checksum character and sums the frame anew each time. Pairs 4A and 01 sum to
// 0x4B, the complement is 0xB4, so CRC(F0h) puts 'B' and CRC(0Fh) puts '4'.
bool CHitachiSiemensCommand::ExecCRC(TelemetryContext*, TmlOp& op, CBitStream& s)
{
    if (s.PendingBits() != 0)
        return false;
    const auto& items = s.Items();
    uint8_t sum = 0;
    // Starts after STX and stops at ETX. The stop also keeps the first checksum character, already
    // in the stream when the second is computed, out of the sum.
    for (size_t i = 1; i + 1 < items.size() && items[i].byte != 0x03; i += 2)
    {
        int hi = HexDigit(items[i].byte), lo = HexDigit(items[i + 1].byte);
        if (hi < 0 || lo < 0)
            return false;
        sum = static_cast<uint8_t>(sum + (hi << 4 | lo));
    }
    uint8_t inverted = static_cast<uint8_t>(~sum);
    uint8_t nibble = op.value == 0xF0 ? inverted >> 4 : inverted & 0x0F;
    return s.PutByte(static_cast<uint8_t>("0123456789ABCDEF"[nibble]), false);
}

CHitachiSiemens::CHitachiSiemens()
{
    // ETX has to come before the two CRC steps, because ExecCRC sums up to it.
    RegisterFrames(*this, kFrames, {"PB(2);PBH(15);PBH(0);PDWH(PAN_TILT_ID);", "PB(3);CRC(F0h);CRC(0Fh)", ""});
}

// A plain CBinaryCommand would lack this protocol's address, overlay and checksum coding.
void CHitachiSiemens::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CHitachiSiemensCommand>(commandText, responseText));
}

bool CHitachiSiemens::GetCameraPos(S_CAMERA_POSITION&)
{
    m_lastError = 1;
    return false;
}

bool CHitachiSiemens::SetAuxState(const S_AUX_STATE&)
{
    m_lastError = 1;
    Log(4, "Command NOT supported (SetAuxState)");
    return false;
}

// Reports an empty alarm word as success without any traffic, so a polling caller sees no alarm
// rather than an error.
bool CHitachiSiemens::QueryAlarm(uint16_t& word, uint8_t)
{
    word = 0;
    return true;
}

// The callers map a mode to a command id and pass 0 for one they do not accept, so argument errors
// end here, before the lock is taken or a request is built.
bool CHitachiSiemens::SendSetting(const S_CAMERA_SETTINGS& settings, int id, const char* error, int mode)
{
    if (id == 0)
    {
        m_lastError = 2;
        Log(3, error, mode);
        return false;
    }
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = settings.deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

// Accepts modes 1 (off) and 3 (on); mode 2, which is automatic in WhiteBalance and
// BackLightCompensation, is refused.
bool CHitachiSiemens::PeakLightCompensation(const S_CAMERA_SETTINGS& s)
{
    int m = s.peakLightMode;
    return SendSetting(s, m == 1 ? ccPeakLightOff : m == 3 ? ccPeakLightOn : 0,
                       "PeakLightCompensation error: Wrong argument", m);
}

bool CHitachiSiemens::WhiteBalance(const S_CAMERA_SETTINGS& s)
{
    int m = s.whiteBalanceMode;
    return SendSetting(s, m == 1 ? ccWhiteBalanceOff : m == 2 ? ccWhiteBalanceAuto : m == 3 ? ccWhiteBalanceOn : 0,
                       "WhiteBalance error: Wrong argument", m);
}

bool CHitachiSiemens::AutoIris(const S_CAMERA_SETTINGS& s)
{
    int m = s.autoIrisMode;
    return SendSetting(s, m == 1 ? ccAutoIrisOff : m == 3 ? ccAutoIrisOn : 0, "AutoIris error: Wrong argument (%d)", m);
}

bool CHitachiSiemens::BackLightCompensation(const S_CAMERA_SETTINGS& s)
{
    int m = s.backLightMode;
    return SendSetting(s, m == 1 ? ccBackLightOff : m == 2 ? ccBackLightAuto : m == 3 ? ccBackLightOn : 0,
                       "BackLightCompensation error: Wrong argument (%d)", m);
}

bool CHitachiSiemens::SetCameraOverlay(const S_CAMERA_SETTINGS& settings)
{
    // All 24 cells are written whatever the length, so blanks replace the rest of a longer earlier
    // text: "CAM 1" is followed by 19 spaces.
    std::string text = settings.overlayText.substr(0, 24);
    text.resize(24, ' ');
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = settings.deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccTest0, record));
    for (int i = 0; i < 24; ++i)
    {
        S_CAMERA_POSITION character = record;
        character.presetIndex() = i;
        // The overlay request has no movement to carry, so tilt holds the character that
        // EncodeVariable translates.
        character.tilt = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
        queue.push_back(MakeRequest(ccSetCameraOverlay, character));
    }
    return ProcessCommands(record, queue);
}

// Queues a start frame per moving axis, or one stop frame for all axes when none moves. Pan -1
// with tilt 1 gives ccPanLeftStart, then ccTiltUpStart; three zeros give ccStopAll alone. Speeds
// are not used, as the frames have no variable for them.
bool CHitachiSiemens::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (record.mode != 0)
    {
        m_lastError = 1;
        Log(3, "Command NOT supported (Incorrect SetCameraPos mode: %d)", record.mode);
        return false;
    }
    TelemetryContext* c = GetContext(record.deviceAddress);
    bool moving = false;
    auto axis = [&](int32_t direction, int32_t& state, int32_t minus, int32_t plus, int minusId, int plusId)
    {
        if (direction != -1 && direction != 1)
            return;
        state = direction == -1 ? minus : plus;
        queue.push_back(MakeRequest(direction == -1 ? minusId : plusId, record));
        moving = true;
    };
    axis(record.pan, c->panStatus, 1, 2, ccPanLeftStart, ccPanRightStart);
    axis(record.tilt, c->tiltStatus, 4, 3, ccTiltDownStart, ccTiltUpStart);
    axis(record.zoom, c->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart);
    if (!moving)
        queue.push_back(MakeRequest(ccStopAll, record));
    return true;
}
