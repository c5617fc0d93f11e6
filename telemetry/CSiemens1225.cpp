/*
 * Turns camera menu keys and a 24-character overlay text into queues of requests, each naming a
 * frame template in kFrames. The constructor registers the templates, and CSiemens1225Command
 * supplies the values of their variables from the position record of the request. Both public
 * operations hold the positioner lock while they queue a camera selection if the address differs
 * from the last one, add their own frames and hand the queue to Run. The remembered address is
 * shared between them, so a menu key and an overlay for the same head need one selection.
 */
#include "telemetry/CSiemens1225.h"

#include "telemetry/FrameTable.h"

#include <string>

namespace
{
// These numbers link the names registered in the command's constructor to the cases of
// EncodeVariable; both places must agree.
enum : int
{
    CamId0 = 40,
    CamId1,
    CamId2,
    CamId3,
};

using C = CBinaryTelemetry;
// Frames without a command id of their own borrow the ccTest ids.
constexpr int kSelect = C::ccTest0;
constexpr int kOverlayStart = C::ccTest1;
constexpr int kPause = C::ccTest2;
constexpr int kKeyEnd = C::ccTest3;

// The selection sends the camera number's digits from the thousands down to the units. Enter and
// select share one string.
const FrameRow kFrames[] = {
    {kSelect, "PS(:WFDC006);PS(:WFD9500);PS(:WFD9600);PS(:WFD9700);PS(:WFD9800);PS(:WFD9900);PS(:WFD9A);"
              "PWD(SMS_CAMID_3);PS(:WFD9B);PWD(SMS_CAMID_2);PS(:WFD9C);PWD(SMS_CAMID_1);PS(:WFD9D);PWD(SMS_CAMID_0)"},
    {kOverlayStart, "PS(:WF04201)"},
    {kPause, "WT(100)"},
    {kKeyEnd, "PS(:WF02100)"},
    {C::ccEnterCameraMenu, "PS(:WF02110)"},
    {C::ccSelectCameraMenu, "PS(:WF02110)"},
    {C::ccEscapeCameraMenu, "PS(:WF02180)"},
    {C::ccUpCameraMenu, "PS(:WF02120)"},
    {C::ccDownCameraMenu, "PS(:WF02140)"},
    {C::ccSetCameraOverlay, "PS(:WF0);PBH(PRESET_INDEX);PBH(OVERLAY)"},
};
} // namespace

CSiemens1225Command::CSiemens1225Command(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    RegisterVariable("SMS_CAMID_0", CamId0);
    RegisterVariable("SMS_CAMID_1", CamId1);
    RegisterVariable("SMS_CAMID_2", CamId2);
    RegisterVariable("SMS_CAMID_3", CamId3);
}

bool CSiemens1225Command::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const int32_t id = c->position.cameraId;
    switch (number)
    {
    case CamId0:
    case CamId1:
    case CamId2:
    case CamId3:
    {
        int32_t divisor = number == CamId0 ? 1 : number == CamId1 ? 10 : number == CamId2 ? 100 : 1000;
        // One decimal digit: for camera 1234, SMS_CAMID_2 gives 1234 / 100 = 12, and 12 % 10 = 2.
        // Digits above the thousands are dropped. The remainder of a negative number is negative
        // in C++, hence the sign change below.
        int32_t digit = (id / divisor) % 10;
        *value = static_cast<uint32_t>(digit < 0 ? -digit : digit);
        return true;
    }
    case TmlOverlay:
        // The character travels in the tilt field.
        *value = static_cast<uint32_t>(c->position.tilt) & 0xFF;
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

CSiemens1225::CSiemens1225()
{
    RegisterFrames(*this, kFrames, {"", "", ""});
}

void CSiemens1225::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CSiemens1225Command>(commandText, responseText));
}

void CSiemens1225::SelectIfChanged(const S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (static_cast<int64_t>(record.deviceAddress) == m_lastAddress)
        return;
    queue.push_back(MakeRequest(kSelect, record));
    // Remembered when queued, not when sent, so the queue has to go through Run, which takes the
    // address back on failure.
    m_lastAddress = record.deviceAddress;
}

bool CSiemens1225::Run(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    bool ok = ProcessCommands(record, queue);
    if (!ok)
        m_lastAddress = -1; // the unit may not have seen the selection
    return ok;
}

bool CSiemens1225::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    struct Menu
    {
        int code;
        int id;
        const char* text;
    };
    // Left shares its command with escape and right with select; only the log text differs. A code
    // outside the table, such as 11, is refused before anything is queued.
    static const Menu kMenus[] = {
        {10, ccEnterCameraMenu, "Enter camera menu PTU:%d"},   {12, ccUpCameraMenu, "Camera menu up PTU:%d"},
        {13, ccDownCameraMenu, "Camera menu down PTU:%d"},     {14, ccEscapeCameraMenu, "Left camera menu PTU:%d"},
        {15, ccSelectCameraMenu, "Right camera menu PTU:%d"},  {16, ccSelectCameraMenu, "Select camera menu PTU:%d"},
        {17, ccEscapeCameraMenu, "Escape camera menu PTU:%d"},
    };
    const Menu* menu = nullptr;
    for (const Menu& m : kMenus)
        if (m.code == record.mode)
            menu = &m;
    if (!menu)
    {
        m_lastError = 1;
        Log(3, "Command NOT supported (CameraMenuControl)");
        return false;
    }
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    SelectIfChanged(copy, queue);
    queue.push_back(MakeRequest(menu->id, copy));
    Log(3, menu->text, static_cast<int>(record.deviceAddress));
    // Every key is sent as a press, a wait and then the same end frame, in this order.
    queue.push_back(MakeRequest(kPause, copy));
    queue.push_back(MakeRequest(kKeyEnd, copy));
    return Run(copy, queue);
}

bool CSiemens1225::SetCameraOverlay(const S_CAMERA_SETTINGS& settings)
{
    // Cut or padded to exactly 24 characters, so the blanks overwrite what a longer earlier text
    // left behind: a text of 5 characters gets 19 blanks.
    std::string text = settings.overlayText.substr(0, 24);
    text.resize(24, ' ');
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = settings.deviceAddress;
    RequestQueue queue;
    SelectIfChanged(record, queue);
    queue.push_back(MakeRequest(kOverlayStart, record));
    for (int i = 0; i < 24; ++i)
    {
        S_CAMERA_POSITION character = record;
        // Each character is a request with its own copy of the record, its index running from 69
        // to 92. EncodeVariable reads the character back from tilt.
        character.presetIndex() = 69 + i;
        character.tilt = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
        queue.push_back(MakeRequest(ccSetCameraOverlay, character));
    }
    return Run(record, queue);
}
