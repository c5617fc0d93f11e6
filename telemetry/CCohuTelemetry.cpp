/*
 * Speaks the serial protocol of camera heads whose command frames start with F8h and the head's
 * address and end with a one-byte checksum. The constructor registers the frame templates, and the
 * camera operations queue requests naming them for the inherited ProcessCommands. The command
 * class supplies what the templates need: values turned into characters, answers turned back into
 * positions, and the checksum. Decoded positions collect in the context's position record, where
 * the zoom and focus digits must arrive highest first.
 */
#include "telemetry/CCohuTelemetry.h"

#include "telemetry/FrameTable.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// The three zoom numbers must stay consecutive and in this order: EncodeVariable computes the
// digit's place from ZoomValue0 - number, which gives 2, 1 and 0.
enum : int
{
    ZoomValue2 = 40,
    ZoomValue1,
    ZoomValue0,
    FocusValue2,
    FocusValue1,
    FocusValue0,
};

using C = CBinaryTelemetry;
// 06h is the ASCII acknowledge character; the longer answers to the queries begin with it too.
const char kAck[] = "GB(06h)";
// The rows hold only what follows the start byte and address, which the constructor passes as a
// common prefix. The response texts are written out in full, and their CRC(1) tells ExecCRC to
// skip one more leading byte than CRC(0).
const FrameRow kFrames[] = {
    {C::ccPanLeftStart, "PS(PL);CRC(0)"},
    {C::ccPanLeftStop, "PS(PS);CRC(0)"},
    {C::ccPanRightStart, "PS(PR);CRC(0)"},
    {C::ccPanRightStop, "PS(PS);CRC(00h)"},
    {C::ccTiltDownStart, "PS(TD);CRC(0)"},
    {C::ccTiltDownStop, "PS(TS);CRC(0)"},
    {C::ccTiltUpStart, "PS(TU);CRC(0)"},
    {C::ccTiltUpStop, "PS(TS);CRC(0)"},
    {C::ccFocusNearStart, "PS(FN);CRC(0)"},
    {C::ccFocusNearStop, "PS(FS);CRC(0)"},
    {C::ccFocusFarStart, "PS(FF);CRC(0)"},
    {C::ccFocusFarStop, "PS(FS);CRC(0)"},
    {C::ccZoomTelephotoStart, "PS(ZI);CRC(0)"},
    {C::ccZoomTelephotoStop, "PS(ZS);CRC(0)"},
    {C::ccZoomWideStart, "PS(ZO);CRC(0)"},
    {C::ccZoomWideStop, "PS(ZS);CRC(0)"},
    {C::ccIrisOpenStart, "PS(IO);CRC(0)"},
    {C::ccIrisOpenStop, "PS(IS);CRC(0)"},
    {C::ccIrisCloseStart, "PS(IC);CRC(0)"},
    {C::ccIrisCloseStop, "PS(IS);CRC(0)"},
    {C::ccStopAll, "PS(PS);PS(TS);PS(ZS);PS(FS);PS(IS);CRC(0)"},
    {C::ccSetPanTilt, "PS(cp);PDW(PAN_VALUE);PDW(TILT_VALUE);CRC(0)"},
    {C::ccSetZoomFocus, "PB('v');PB(ZOOM_VALUE_2);PB(ZOOM_VALUE_1);PB(ZOOM_VALUE_0);PB(30h);PB(30h);PB(30h);CRC(0)"},
    {C::ccQueryPanTilt, "PS(cPS);CRC(0)",
     "GB(06h);GB(F8h);GB(DEVICE_ADDRESS);GB('c');GB('P');GDW(PAN_VALUE);GDW(TILT_VALUE);CRC(1)"},
    {C::ccQueryZoomFocus, "PS(V?);CRC(0)",
     "GB(06h);GB(F8h);GB(DEVICE_ADDRESS);GB('V');GB(ZOOM_VALUE_2);GB(ZOOM_VALUE_1);GB(ZOOM_VALUE_0);"
     "GB(FOCUS_VALUE_2);GB(FOCUS_VALUE_1);GB(FOCUS_VALUE_0);CRC(1)"},
};
} // namespace

// These names are known only once this body has run, so templates that use them cannot be compiled
// before construction is complete.
CCohuCommand::CCohuCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    RegisterVariable("ZOOM_VALUE_2", ZoomValue2);
    RegisterVariable("ZOOM_VALUE_1", ZoomValue1);
    RegisterVariable("ZOOM_VALUE_0", ZoomValue0);
    RegisterVariable("FOCUS_VALUE_2", FocusValue2);
    RegisterVariable("FOCUS_VALUE_1", FocusValue1);
    RegisterVariable("FOCUS_VALUE_0", FocusValue0);
}

bool CCohuCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    // Packs a number as four decimal characters, first character in the highest byte: 123 becomes
    // "0123", that is 30313233h. The value has to fit four characters, so -999 to 9999.
    auto digits = [value](int32_t v)
    {
        char text[16] = {};
        std::snprintf(text, sizeof text, "%04d", v);
        *value = 0;
        for (int i = 0; i < 4; ++i)
            *value = *value << 8 | static_cast<uint8_t>(text[i]);
        return true;
    };
    // Picks the direction letter of an axis from its state; a state that is neither of the two
    // gives 'S', the stop letter.
    auto letter = [value](int32_t state, int32_t a, char la, int32_t b, char lb)
    {
        *value = static_cast<uint8_t>(state == a ? la : state == b ? lb : 'S');
        return true;
    };
    switch (number)
    {
    case TmlPanValue:
        return digits(p.pan);
    case TmlTiltValue:
        return digits(p.tilt);
    case TmlPanStatus:
        return letter(c->panStatus, 1, 'L', 2, 'R');
    case TmlTiltStatus:
        return letter(c->tiltStatus, 3, 'U', 4, 'D');
    case TmlZoomStatus:
        return letter(c->zoomStatus, 5, 'O', 6, 'I');
    case TmlFocusStatus:
        return letter(c->focusStatus, 7, 'N', 8, 'F');
    case TmlIrisStatus:
        return letter(c->irisStatus, 9, 'O', 10, 'C');
    // Each zoom digit is four bits with 30h added: 1A5h goes out as 31h 3Ah 35h. Digits above 9
    // therefore become 3Ah to 3Fh, not the letters A to F, and only the low 12 bits of the zoom
    // are sent.
    case ZoomValue2:
    case ZoomValue1:
    case ZoomValue0:
        *value = ((static_cast<uint32_t>(p.zoom) >> (4 * (ZoomValue0 - number))) & 0xF) | 0x30;
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

bool CCohuCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c, int position)
{
    uint8_t b = 0;
    if (!ReceivedByte(c, position, &b))
        return false;
    S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    // Gives the address that was asked, not the byte received, so an answer from another head
    // shows up as a difference, which CheckDeviceAddress then judges.
    case TmlDeviceAddress:
        *value = p.deviceAddress & 0xFF;
        return true;
    case TmlPanValue:
    case TmlTiltValue:
    {
        // The fifth, zeroed character ends the text for strtol. Base 10 is given explicitly so
        // that leading zeros do not matter: "0123" reads as 123. `word` keeps the raw characters
        // in the packing that EncodeVariable uses.
        char text[5] = {};
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
        {
            uint8_t ch = 0;
            if (!ReceivedByte(c, position + i, &ch))
                return false;
            text[i] = static_cast<char>(ch);
            word = word << 8 | ch;
        }
        (number == TmlPanValue ? p.pan : p.tilt) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        *value = word;
        return true;
    }
    // The highest digit assigns and so clears the old value, while the lower two are only OR-ed
    // in; decoded in another order, they would be lost or mixed with old bits. 31h 3Ah 35h gives
    // 256 + 160 + 5 = 421, which is 1A5h.
    case ZoomValue2:
    case FocusValue2:
        (number == ZoomValue2 ? p.zoom : p.focus) = (b - 0x30) * 256;
        break;
    case ZoomValue1:
    case FocusValue1:
        (number == ZoomValue1 ? p.zoom : p.focus) |= (b - 0x30) * 16;
        break;
    case ZoomValue0:
    case FocusValue0:
        (number == ZoomValue0 ? p.zoom : p.focus) |= b - 0x30;
        break;
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
    *value = b;
    return true;
}

// XORs the bytes after the start byte and sends the low four bits with the top bit set, so the
// result is 80h to 8Fh. For F8h 01h 'P' 'L' the sum is 01h ^ 50h ^ 4Ch = 1Dh, giving 8Dh. An
// answer has 06h ahead of F8h, so with argument 1 the sum starts at index 2.
bool CCohuCommand::ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    if (s.PendingBits() != 0)
        return false;
    // Has to come before the loop, which sums the bytes as this call leaves them.
    TakeReceivedWildcards(c, s);
    uint8_t x = 0;
    const auto& items = s.Items();
    for (size_t i = op.value == 1 ? 2 : 1; i < items.size(); ++i)
        x ^= items[i].byte;
    return s.PutByte(0x80u | (x & 0x0Fu), false);
}

CCohuTelemetry::CCohuTelemetry()
{
    RegisterFrames(*this, kFrames, {"PB(F8h);PB(DEVICE_ADDRESS);", "", kAck});
    // Registered apart from the table because its frame carries PAN_TILT_ID where the common
    // prefix has DEVICE_ADDRESS.
    RegisterCommand(ccQueryAlarm, "PB(F8h);PB(PAN_TILT_ID);PS(L?);CRC(0)",
                    "GB(06h);GB(F8h);GB(PAN_TILT_ID);GB('L');GB(ANY_VALUE);GB('A');GB(ANY_VALUE);GB('X');"
                    "GB(AUX_OUTPUT);CRC(1)");
}

// Makes each command a CCohuCommand, without which the zoom and focus names and this checksum
// would be missing. During construction virtual calls stop at this class, so a derived class's
// override does not see the frames registered there.
void CCohuTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CCohuCommand>(commandText, responseText));
}

// Sends no store command: the current position is read into the record, and SetPreset later drives
// the head back to such a position.
bool CCohuTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    return GetCameraPos(record);
}

bool CCohuTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    // Mode 9 is what makes BuildSetCameraPos choose the absolute position frames. The change stays
    // in the caller's record.
    record.mode = 9;
    return SetCameraPos(record);
}

bool CCohuTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    // Held over all four tries, so that no other thread holding this lock can move the head
    // between the two queries.
    std::scoped_lock lock(PositionerLock());
    bool ok = false;
    for (int attempt = 0; attempt < 4 && !ok; ++attempt)
    {
        // A fresh queue for each try, since ProcessCommands empties the queue it is given while
        // m_freeRequests is set.
        RequestQueue queue;
        queue.push_back(MakeRequest(ccQueryPanTilt, record));
        queue.push_back(MakeRequest(ccQueryZoomFocus, record));
        ok = ProcessCommands(record, queue);
    }
    return ok;
}

bool CCohuTelemetry::QueryAlarm(uint16_t& word, uint8_t deviceAddress)
{
    if (!CSerialBinaryTelemetry::QueryAlarm(word, deviceAddress))
        return false;
    // Keeps the low four bits: an answer byte of 35h, the character '5', becomes 5.
    word &= 0x0F;
    return true;
}

bool CCohuTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    // Any mode other than 9 is left to the base class. Mode 9 needs two frames, as pan and tilt
    // travel separately from zoom.
    if (record.mode != 9)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    queue.push_back(MakeRequest(ccSetPanTilt, record));
    queue.push_back(MakeRequest(ccSetZoomFocus, record));
    return true;
}

bool CCohuTelemetry::CheckDeviceAddress(uint32_t index)
{
    // In the query answers index 0 is 06h, index 1 is F8h and index 2 the address. Only a
    // difference there means another head's answer, to be skipped; anywhere else it is a real
    // mismatch.
    if (index != 2)
        return false;
    Log(3, "%s Unexpected device address!", m_logPrefix.c_str());
    return true;
}
