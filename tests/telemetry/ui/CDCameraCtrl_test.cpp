// The camera-control window offscreen, driving the simulated device of a
// settings database made by sqlite3 from the program's schema: opening and
// closing, keys that move and stop, presets stored, recalled, renamed and
// removed (read back by sqlite3), results in the status line, wiper and
// washer, and the hardware joystick fed with js_event records through a
// pipe.
#include "telemetry/ui/CDCameraCtrl.h"

#include "db/CDBLocalLink.h"
#include "telemetry/CBinaryTelemetry.h"
#include "telemetry/ui/CLinuxJoystick.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/telemetry/support/SettingsDbFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <linux/joystick.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>

namespace
{

// Runs the event loop until `done`; the bound only ends a run that would
// otherwise hang. The window's workers post an event for every result.
bool WaitUntil(const std::function<bool()>& done)
{
    // Captured by reference in the timer's handler, so it is declared before the timer and
    // outlives it.
    bool expired = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&expired] { expired = true; });
    bound.start(std::chrono::minutes(2));
    // WaitForMoreEvents blocks while nothing is queued. The timer's expiry is itself an event, so
    // it wakes the loop even when the window stays silent.
    while (!done() && !expired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more instead of returning `!expired`, so a condition that came true in the last
    // round still counts as success.
    return done();
}

// Delivers the waiting deferred-delete events, for objects of any kind because the receiver is
// null. A test body has no outer event loop to return to that would do it, so the tests call this
// after close() and before they check OpenCount().
void DeleteClosedWindows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The SQL texts below spell this id out as 7, in T_SOURCE as well as T_PRESET, so both must change
// together.
constexpr uint32_t kSource = 7;

// Gives each test a database of its own and prompts that run without dialogs. A test fills
// `answers` and `names` before the click that needs them, and afterwards reads what was asked or
// shown from `questions`, `messages` and `namesShown`. Commands run on the window's worker, so
// their effects are awaited with WaitUntil before they are checked.
class CameraCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
        std::string error;
        ASSERT_TRUE(MakeSettingsDatabase(m_path, error)) << error;
        Sqlite(m_path, "INSERT INTO T_SOURCE(SOURCE_ID,SOURCE_NAME,CAMERA_CTRL_PROTOCOL_TYPE,CAMERA_CTRL_IP,"
                       "CAMERA_CTRL_PORT,SERIAL_UNIT_ADDR,CAMERA_IS_PANTILT,CAMERA_IS_ZOOM,CAMERA_IS_FOCUS,"
                       "CAMERA_WIPER_MASK,CAMERA_WASHER_MASK) VALUES(7,'gate',1001,'127.0.0.1',9,3,1,1,0,2,0);");
        ASSERT_TRUE(m_link.Open(m_path, false, 3000, 2));
        // No hardware joystick unless a test attaches one.
        CDCameraCtrl::SetJoystickFolder(QString::fromStdString(m_dir.Path()));

        // Caption and text are joined with a bar so that one string comparison covers both; the
        // icon is not recorded.
        m_prompts.message = [this](CameraCtrlPrompts::Icon, const QString& caption, const QString& text) {
            messages.push_back(caption.toStdString() + "|" + text.toStdString());
        };
        // Uses up one answer per question, in order. A question with no answer left fails the test
        // and counts as No, because front() on an empty deque is undefined.
        m_prompts.askYesNo = [this](const QString& caption, const QString& text) {
            questions.push_back(caption.toStdString() + "|" + text.toStdString());
            EXPECT_FALSE(answers.empty()) << "unexpected question";
            if (answers.empty())
                return false;
            bool yes = answers.front();
            answers.pop_front();
            return yes;
        };
        // `name` comes in as the text the dialog would show and goes out as the text typed, so the
        // incoming value is recorded before it is replaced. The queued text "<cancel>" stands for
        // a dismissed dialog and leaves `name` as it was.
        m_prompts.editName = [this](QString& name) {
            namesShown.push_back(name.toStdString());
            EXPECT_FALSE(names.empty()) << "unexpected name dialog";
            if (names.empty())
                return false;
            std::string next = names.front();
            names.pop_front();
            if (next == "<cancel>")
                return false;
            name = QString::fromStdString(next);
            return true;
        };
        m_prompts.beep = [this] { ++beeps; };
    }

    // Closes a window that the test left open, also when an ASSERT ended the test early, so that
    // the next test can open its own. This runs before the fixture's members are destroyed, and so
    // while the link and prompts given to the window still exist.
    void TearDown() override
    {
        if (CDCameraCtrl* window = CDCameraCtrl::Current())
            window->close();
        DeleteClosedWindows();
        EXPECT_EQ(CDCameraCtrl::OpenCount(), 0);
    }

    // Returns null if no window came up; a failed EXPECT does not end the test, so callers check
    // the pointer with ASSERT_NE first.
    CDCameraCtrl* Open()
    {
        EXPECT_TRUE(CDCameraCtrl::OpenForSource(QPoint(40, 30), kSource, nullptr, m_link, {}, &m_prompts));
        return CDCameraCtrl::Current();
    }

    // The simulated device's stored position of the source's camera.
    static S_CAMERA_POSITION Position(CDCameraCtrl& window)
    {
        // The camera id selects whose position is read; the call fills in the rest of the same
        // record.
        S_CAMERA_POSITION record;
        record.cameraId = static_cast<int32_t>(kSource);
        window.Telemetry()->GetCameraPos(record);
        return record;
    }

    // Places the camera by calling the telemetry directly, past the window and its worker, so the
    // position holds on return without waiting. Mode 1 marks a set position, whereas a move reads
    // back as mode 0. A failing ASSERT leaves this helper, not the calling test.
    static void SetPosition(CDCameraCtrl& window, int32_t pan, int32_t tilt, int32_t zoom, int32_t focus)
    {
        S_CAMERA_POSITION record;
        record.mode = 1;
        record.cameraId = static_cast<int32_t>(kSource);
        record.pan = pan;
        record.tilt = tilt;
        record.zoom = zoom;
        record.focus = focus;
        ASSERT_TRUE(window.Telemetry()->SetCameraPos(record));
    }

    // Compares column 1, the name, with regard to case; column 0 carries the marker icon. An
    // unknown name fails the test but leaves the earlier selection in place.
    static void Select(CDCameraCtrl& window, const QString& name)
    {
        QTreeWidget* list = window.PresetList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1) == name)
            {
                list->setCurrentItem(list->topLevelItem(i));
                return;
            }
        ADD_FAILURE() << "no preset " << name.toStdString();
    }

    // Keeps the order of the list, so comparing the result checks the order as well as the names.
    static QStringList Listed(CDCameraCtrl& window)
    {
        QStringList out;
        for (int i = 0; i < window.PresetList()->topLevelItemCount(); ++i)
            out << window.PresetList()->topLevelItem(i)->text(1);
        return out;
    }

    // Looks the button up by its object name, which ties the tests to the names the window gives
    // its controls.
    static QPushButton* Button(CDCameraCtrl& window, const char* name)
    {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Declared before the link, so it is destroyed after it: the folder object outlives the open
    // database inside.
    TempDir m_dir;
    std::string m_path;
    CDBLocalLink m_link;
    // The window receives a pointer to this, so it must stay in place until TearDown has deleted
    // the window.
    CameraCtrlPrompts m_prompts;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::deque<bool> answers;
    std::deque<std::string> names;
    std::vector<std::string> namesShown;
    int beeps = 0;
};

TEST_F(CameraCtrlTest, OneWindowAtATimeNamedAfterProtocolAndLink)
{
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "DUMMY@127.0.0.1:9");
    EXPECT_EQ(window->StatusText(), "127.0.0.1:9");
    EXPECT_EQ(window->DeviceAddress(), 3u);
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_TRUE(window->findChild<QWidget*>("panTilt")->isEnabled());
    EXPECT_TRUE(window->findChild<QWidget*>("zoom")->isEnabled());
    EXPECT_FALSE(window->findChild<QWidget*>("focus")->isEnabled());
    EXPECT_TRUE(window->findChild<QWidget*>("wiper")->isEnabled());
    EXPECT_FALSE(window->findChild<QWidget*>("washer")->isEnabled());
    EXPECT_TRUE(messages.empty()) << "a missing joystick is no error";

    // False here means that a window is already open. A refused source returns true although no
    // window appears, so the result alone does not tell whether there is one.
    EXPECT_FALSE(CDCameraCtrl::OpenForSource(QPoint(), kSource, nullptr, m_link, {}, &m_prompts));
    EXPECT_EQ(CDCameraCtrl::OpenCount(), 1);

    window->close();
    DeleteClosedWindows();
    EXPECT_EQ(CDCameraCtrl::OpenCount(), 0);
    EXPECT_EQ(CDCameraCtrl::Current(), nullptr);
    // Opening must work again once the first window is gone; TearDown closes this second one.
    EXPECT_NE(Open(), nullptr);
}

// The keyboard-control box is left alone here: unlike the movement keys, Escape must work without
// it.
TEST_F(CameraCtrlTest, EscapeClosesTheWindow)
{
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    DeleteClosedWindows();
    EXPECT_EQ(CDCameraCtrl::OpenCount(), 0);
}

TEST_F(CameraCtrlTest, RefusedSourcesShowTheFactoryMessageAndNoWindow)
{
    // Changed by the sqlite3 tool while `m_link` is already open, so the opening below has to see
    // the row as it is now, not as SetUp wrote it.
    Sqlite(m_path, "UPDATE T_SOURCE SET CAMERA_CTRL_PROTOCOL_TYPE=2;");
    EXPECT_TRUE(CDCameraCtrl::OpenForSource(QPoint(), kSource, nullptr, m_link, {}, &m_prompts));
    EXPECT_EQ(CDCameraCtrl::OpenCount(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Configuration error!|Telemetry device assigned for selected camera is not supported!");
}

// A key and the direction it must give on each axis: 1 is right, up, zoom in or focus up, -1 the
// opposite and 0 no movement. End, for instance, is down and left at once: pan -1, tilt -1.
struct KeyCase
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int pan, tilt, zoom, focus;
};

TEST_F(CameraCtrlTest, KeysMoveWhilePressedAndStopOnRelease)
{
    // SetUp's source has no focus, which the star and slash cases need; it must be switched on
    // before the window opens.
    Sqlite(m_path, "UPDATE T_SOURCE SET CAMERA_IS_FOCUS=1;");
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    window->findChild<QCheckBox*>("keyboardControl")->setChecked(true);
    const KeyCase cases[] = {
        {"Right", Qt::Key_Right, Qt::NoModifier, 1, 0, 0, 0},
        {"PageUp", Qt::Key_PageUp, Qt::NoModifier, 1, 1, 0, 0},
        {"End", Qt::Key_End, Qt::NoModifier, -1, -1, 0, 0},
        {"Keypad7", Qt::Key_7, Qt::KeypadModifier, -1, 1, 0, 0},
        {"Keypad2", Qt::Key_2, Qt::KeypadModifier, 0, -1, 0, 0},
        {"KeypadPlus", Qt::Key_Plus, Qt::KeypadModifier, 0, 0, 1, 0},
        {"KeypadMinus", Qt::Key_Minus, Qt::KeypadModifier, 0, 0, -1, 0},
        {"KeypadStar", Qt::Key_Asterisk, Qt::KeypadModifier, 0, 0, 0, 1},
        {"KeypadSlash", Qt::Key_Slash, Qt::KeypadModifier, 0, 0, 0, -1},
    };
    // Keys reach the window whichever control has the focus.
    QWidget* target = window->PresetList();
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTest::keyPress(target, c.key, c.modifiers);
        // The key press only queues the move. The worker carries it out later, and its result
        // event wakes the loop to read the position again.
        ASSERT_TRUE(WaitUntil([&] {
            S_CAMERA_POSITION p = Position(*window);
            return p.pan == c.pan && p.tilt == c.tilt && p.zoom == c.zoom && p.focus == c.focus;
        }));
        S_CAMERA_POSITION moving = Position(*window);
        EXPECT_EQ(moving.mode, 0);
        EXPECT_EQ(moving.deviceAddress, 3u);
        // An axis has a speed exactly when it moves: Keypad2 tilts only, so its pan speed must be
        // zero.
        EXPECT_EQ(moving.panSpeed != 0, c.pan != 0);
        EXPECT_EQ(moving.zoomSpeed != 0, c.zoom != 0);
        QTest::keyRelease(target, c.key, c.modifiers);
        // Waits for the speeds to reach zero as well as the directions, so the next case starts
        // from rest and cannot pass on what this one left behind.
        ASSERT_TRUE(WaitUntil([&] {
            S_CAMERA_POSITION p = Position(*window);
            return p.pan == 0 && p.tilt == 0 && p.zoom == 0 && p.focus == 0 && p.panSpeed == 0 && p.zoomSpeed == 0;
        }));
    }
    EXPECT_FALSE(window->StatusIsError());
}

TEST_F(CameraCtrlTest, KeysDoNothingWithoutKeyboardControl)
{
    // A preset the simulated device does not know: its failure, reported
    // after every earlier request, shows that no move was queued before it.
    Sqlite(m_path, "INSERT INTO T_PRESET(PRESET_ID,SOURCE_ID,PRESET_NAME,HARDWARE_INDEX) VALUES(4,7,'lost',42);");
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    // A position that no key could produce. Had the Right key been acted on, pan would read 1 or,
    // after the release, 0, and the mode would be 0.
    SetPosition(*window, 100, 200, 0, 0);
    QTest::keyPress(window, Qt::Key_Right);
    QTest::keyRelease(window, Qt::Key_Right);
    Select(*window, "lost");
    QTest::mouseClick(Button(*window, "presetSet"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return window->StatusIsError(); }));
    EXPECT_EQ(Position(*window).pan, 100);
    EXPECT_EQ(Position(*window).mode, 1);
}

TEST_F(CameraCtrlTest, PresetsAreStoredRecalledRenamedAndRemoved)
{
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(Button(*window, "presetSet")->isEnabled());
    EXPECT_TRUE(Button(*window, "presetNew")->isEnabled());

    // New at a position with a negative pan: stored as it is.
    SetPosition(*window, -300, 450, 12, 7);
    // Filled before the click, because the name is asked for while the click is being handled.
    names = {"Gate"};
    QTest::mouseClick(Button(*window, "presetNew"), Qt::LeftButton);
    // The position is fetched and stored after the click returns; the database is read once the
    // window is no longer busy.
    ASSERT_TRUE(WaitUntil([&] { return !window->PresetBusy(); }));
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_ID,PRESET_NAME,HARDWARE_INDEX,PAN,TILT,ZOOM,FOCUS FROM T_PRESET;"),
              "7|Gate|1|-300|450|12|7");
    EXPECT_EQ(Listed(*window), QStringList({"Gate"}));
    EXPECT_FALSE(window->PresetList()->topLevelItem(0)->icon(0).isNull()) << "the new preset is marked";

    // A second one whose name clashes without regard to case: No asks for
    // another name, which is stored.
    SetPosition(*window, 1000, 20, 3, 4);
    names = {"GATE", "Yard"};
    // The first preset left its own entry here. Cleared, the list shows that the dialog came up
    // twice for "Yard", blank both times, without offering the refused "GATE" again.
    namesShown.clear();
    answers = {false};
    QTest::mouseClick(Button(*window, "presetNew"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !window->PresetBusy(); }));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Conflicting name!|Preset with specified name already exists!\nOverwite existing "
                            "position with new data?");
    EXPECT_EQ(namesShown, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Sqlite(m_path, "SELECT PRESET_NAME,HARDWARE_INDEX,PAN FROM T_PRESET ORDER BY PRESET_ID;"),
              "Gate|1|-300\nYard|2|1000");

    // Recall "Gate": the device goes back to its stored position.
    Select(*window, "Gate");
    EXPECT_TRUE(Button(*window, "presetSet")->isEnabled());
    QTest::mouseClick(Button(*window, "presetSet"), Qt::LeftButton);
    // The device stood at pan 1000, so -300 can come only from the recall.
    ASSERT_TRUE(WaitUntil([&] { return Position(*window).pan == -300; }));
    EXPECT_EQ(Position(*window).tilt, 450);
    EXPECT_FALSE(window->StatusIsError());

    // Update "Gate" from the current position.
    SetPosition(*window, 5, 6, 7, 8);
    // "Gate" is still selected from the recall. Updating stores it under a new hardware index: 1
    // was its own and 2 is Yard's, so it moves to 3 while its row and name stay.
    QTest::mouseClick(Button(*window, "presetUpdate"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !window->PresetBusy(); }));
    EXPECT_EQ(Sqlite(m_path, "SELECT PRESET_NAME,HARDWARE_INDEX,PAN,TILT,ZOOM,FOCUS FROM T_PRESET ORDER BY PRESET_ID;"),
              "Gate|3|5|6|7|8\nYard|2|1000|20|3|4");

    // Renaming to its own name is a conflict; then a free name is taken.
    Select(*window, "Gate");
    // "gate" differs from the preset's present name only in case and is refused with a message,
    // not a question; the dialog then takes the next name. Renaming is finished when the click
    // returns, so nothing is awaited.
    names = {"gate", "Front gate"};
    messages.clear();
    QTest::mouseClick(Button(*window, "presetEditName"), Qt::LeftButton);
    EXPECT_EQ(messages, (std::vector<std::string>{"Conflicting name!|Preset with specified name already exists!"}));
    EXPECT_EQ(Listed(*window), QStringList({"Front gate", "Yard"}));

    // Removing asks first; No keeps it, Yes removes it.
    Select(*window, "Yard");
    questions.clear();
    answers = {false, true};
    QTest::mouseClick(Button(*window, "presetDelete"), Qt::LeftButton);
    EXPECT_EQ(Listed(*window), QStringList({"Front gate", "Yard"}));
    // Selected afresh, so the second click does not depend on the selection surviving the refusal.
    Select(*window, "Yard");
    QTest::mouseClick(Button(*window, "presetDelete"), Qt::LeftButton);
    EXPECT_EQ(questions[0], "Deleting preset|Preset 'Yard' will be permanently removed.\nDo you want to continue?");
    EXPECT_EQ(Sqlite(m_path, "SELECT PRESET_NAME FROM T_PRESET;"), "Front gate");
    EXPECT_EQ(Listed(*window), QStringList({"Front gate"}));
    EXPECT_FALSE(Button(*window, "presetDelete")->isEnabled()) << "nothing selected";
}

TEST_F(CameraCtrlTest, FailedCommandsShowInTheStatusLineWithABeep)
{
    // A preset the simulated device does not know.
    Sqlite(m_path, "INSERT INTO T_PRESET(PRESET_ID,SOURCE_ID,PRESET_NAME,HARDWARE_INDEX) VALUES(4,7,'lost',42);");
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    Select(*window, "lost");
    QTest::mouseClick(Button(*window, "presetSet"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return window->StatusIsError(); }));
    // Copied now, because the wiper command further down replaces the status text.
    const QString status = window->StatusText();
    // The line starts with the time of day, so a pattern is matched instead of a fixed text.
    EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d Failed to execute "Set" command!$)").match(status).hasMatch())
        << status.toStdString();
    EXPECT_EQ(window->findChild<QLabel*>("status")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(beeps, 1);

    // The wiper is accepted by the simulated device: the status line
    // returns to the link text.
    QTest::mousePress(window->findChild<QWidget*>("wiper"), Qt::LeftButton);
    QTest::mouseRelease(window->findChild<QWidget*>("wiper"), Qt::LeftButton);
    // A command that succeeds clears the error left by an earlier one.
    ASSERT_TRUE(WaitUntil([&] { return !window->StatusIsError(); }));
    EXPECT_EQ(window->StatusText(), "127.0.0.1:9");
}

TEST_F(CameraCtrlTest, ClosingWithRequestsUnderWayStopsTheWorkerFirst)
{
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    JoyState state;
    state.panDirection = 1;
    for (int i = 0; i < 50; ++i)
    {
        // Speeds run 0, 20, up to 980, so no state repeats the one before it. The event loop does
        // not run between these calls and close(), so the window closes without having handled
        // their results.
        state.panSpeed = i * 20;
        window->OnJoyState(state);
    }
    window->close();
    DeleteClosedWindows();
    EXPECT_EQ(CDCameraCtrl::OpenCount(), 0);
}

// The time field stays zero. A smaller `bytes` writes only the start of a record, and a short or
// failed write fails the test.
void WriteEvent(int fd, uint8_t type, uint8_t number, int16_t value, size_t bytes = sizeof(js_event))
{
    js_event event{};
    event.type = type;
    event.number = number;
    event.value = value;
    ASSERT_EQ(write(fd, &event, bytes), static_cast<ssize_t>(bytes));
}

TEST(LinuxJoystick, RecordsFromAPipeBecomeStates)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    CLinuxJoystick joystick;
    std::vector<JoyState> states;
    joystick.SetStateHandler([&](const JoyState& s) { states.push_back(s); });
    // The joystick reads from fds[0] while the test plays the device on fds[1].
    ASSERT_TRUE(joystick.Attach(fds[0]));

    // The start-up record of the Y axis pushed away, with the first half of
    // a record for X in the same write.
    js_event up{0, -32767, JS_EVENT_AXIS | JS_EVENT_INIT, 1};
    js_event right{0, 32767, JS_EVENT_AXIS, 0};
    // One whole record of 8 bytes and 4 bytes of the next. Those 4 are just the time field; value,
    // type and number are still to come.
    char bytes[12];
    std::memcpy(bytes, &up, 8);
    std::memcpy(bytes + 8, &right, 4);
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes), 12);
    ASSERT_TRUE(WaitUntil([&] { return !states.empty(); }));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.back().tiltDirection, 1);
    EXPECT_EQ(states.back().panDirection, 0) << "half a record changes nothing";
    // Sends the second half alone. It makes sense only if the joystick kept the first 4 bytes from
    // the earlier read.
    ASSERT_EQ(write(fds[1], reinterpret_cast<const char*>(&right) + 4, 4), 4);
    ASSERT_TRUE(WaitUntil([&] { return states.back().panDirection == 1; }));
    // Full deflection, 32767 either way, gives the top speed of 1000; the tilt is still held from
    // the first record.
    EXPECT_EQ(states.back().panSpeed, 1000);
    EXPECT_EQ(states.back().tiltSpeed, 1000);

    WriteEvent(fds[1], JS_EVENT_AXIS, 1, 0);
    ASSERT_TRUE(WaitUntil([&] { return states.back().tiltDirection == 0; }));
    WriteEvent(fds[1], JS_EVENT_BUTTON, CJoystickDecoder::kZoomInButton, 1);
    ASSERT_TRUE(WaitUntil([&] { return states.back().zoomDirection == 1; }));
    // A button has no deflection to measure, so its speed is a constant.
    EXPECT_EQ(states.back().zoomSpeed, CJoystickDecoder::kButtonSpeed);

    // The device going away lets go of everything.
    close(fds[1]);
    ASSERT_TRUE(WaitUntil([&] { return !joystick.IsOpen(); }));
    EXPECT_EQ(states.back(), JoyState());
}

TEST_F(CameraCtrlTest, TheHardwareJoystickSteersWithKeyboardControlOn)
{
    CDCameraCtrl* window = Open();
    ASSERT_NE(window, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(window->HardwareJoystick().Attach(fds[0]));
    // The joystick obeys the same box as the keys, so it is ticked before the first record is
    // written.
    window->findChild<QCheckBox*>("keyboardControl")->setChecked(true);

    WriteEvent(fds[1], JS_EVENT_AXIS, 0, -32767);
    ASSERT_TRUE(WaitUntil([&] { return Position(*window).pan == -1; }));
    EXPECT_GT(Position(*window).panSpeed, 0);
    WriteEvent(fds[1], JS_EVENT_AXIS, 0, 0);
    // The centred stick must stop the camera: direction and speed are both awaited, since this is
    // the worker's doing and not immediate.
    ASSERT_TRUE(WaitUntil([&] { return Position(*window).pan == 0 && Position(*window).panSpeed == 0; }));
    // The device goes away while the window is still open; TearDown then closes the window.
    close(fds[1]);
}

} // namespace
