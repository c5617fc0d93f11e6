// The password dialog and the display frame's loop that asks with it until
// the receiver accepts a password or the operator gives up, driven on the
// offscreen platform against a receiver stand-in that knows one password.
#include "app/CPasswordDlg.h"

#include "playback/CDisplayFrame.h"
#include "playback/DisplayEngineIfc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// A receiver whose password check accepts "right" for one file and
// records what it was given; nothing else is asked of it here.
class PasswordEngine : public DisplayEngineIfc
{
public:
    bool HasReceiver() const override { return true; }
    int SetRecMaterialPassword(const std::string& file, const CSecret& password) override
    {
        // The attempt is recorded before it is judged, so wrong and empty passwords land in the
        // list as well. A cancelled dialog leaves no entry, and that is how the tables tell a
        // cancel from a refused attempt.
        m_tried.emplace_back(password.View());
        // The state is worked out afresh on each call: a wrong password given after the right one
        // would lock the file again. File name and password must both match; the caller gets 0 for
        // accepted and 20 for refused.
        m_unlocked = file == "/rec/gate.rec" && password.Equals("right");
        return m_unlocked ? 0 : 20;
    }
    // "/rec/gate.rec" is protected: its information needs the password.
    int GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info, const PemoRcvTime*,
                         const PemoRcvTime*) override
    {
        // Counted before the protection check, so a refused request counts too. A run that unlocks
        // the file therefore ends at 2: the refused request and the repeated one.
        ++m_infoAsked;
        if (file == "/rec/gate.rec" && !m_unlocked)
            return static_cast<int>(0x80070005);
        // The unit is 100 ns, 10000000 to the second, and the large constant is where 1970 lies on
        // that scale. The recording thus covers the seconds 1000 to 1060 after 1970, which the
        // range test below relies on.
        info->begin = 116444736000000000LL + 1000 * 10000000LL; // 1000 s after 1970
        info->end = info->begin + 60 * 10000000LL;
        return 0;
    }
    // Reports failure and leaves the secret untouched, so no password can come from here and the
    // operator has to be asked.
    int GetRecMaterialPassword(const std::string&, CSecret&) override { return 20; }
    bool HasRecMaterialPassword(const std::string&) override { return m_unlocked; }
    int ForgetRecMaterialPassword(const std::string&) override { return 0; }
    int SetPlaybackNotify(int, PemoNotifyCallback, void*) override { return 0; }
    int AddDisplaySink(int, const PemoFrameSinkOps*) override { return 0; }
    int DelDisplay(int) override { return 0; }
    int DisconnectDisplayNow(int) override { return 0; }
    int SetAudioStreamId(int, int) override { return 0; }
    int RegisterFeedbackEx(int, const uint32_t*) override { return 0; }
    bool GetOptFlags(int, uint32_t&) override { return false; }
    int SetOptFlags(int, uint32_t) override { return 0; }
    int SetZoom(int, double, int, int) override { return 0; }
    int SetOverlayFormat(int, const OverlaySettings&) override { return 0; }
    int SetOverlayText(int, const std::string&) override { return 0; }
    int SetPostProcessFunc(int, PemoMotionCallback, void*) override { return 0; }
    int SetOvlDrawCallback(int, PemoOverlayCallback, void*) override { return 0; }
    void QueueLoadRecording(int, const std::string&, std::optional<PemoRcvTime>, std::optional<PemoRcvTime>,
                            PemoRcvTime) override
    {
    }
    void QueueLoadRecordingSet(int, const std::string&, PemoRcvTime, PemoRcvTime, PemoRcvTime) override {}
    void QueueDisconnectDisplay(int) override {}
    void QueueSeekTime(int, PemoRcvTime) override {}
    void QueueVideoProcessingOptions(int, const VideoProcessingOptions&, const std::string&) override {}

    // Passwords in the order they were tried, compared whole with the row's list, so a repeated or
    // swapped attempt shows up.
    std::vector<std::string> m_tried;
    bool m_unlocked = false;
    int m_infoAsked = 0;
};

// Runs `step` on the next modal window for which `wanted` holds.
void WhenModal(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> step)
{
    // A zero timer fires from the event loop, including the nested one that a modal exec() runs.
    // That lets the step act on a window while the code that opened it is still blocked.
    QTimer::singleShot(0, [wanted, step]
                       {
                           QWidget* modal = QApplication::activeModalWidget();
                           if (modal == nullptr || !modal->isVisible() || !wanted(modal))
                           {
                               // Polls by arming a new timer instead of looping here, because the
                               // window can appear only if the event loop gets to run. A window
                               // that is hidden or of the other kind is passed over, and the wait
                               // goes on until a fitting one is up.
                               WhenModal(wanted, step);
                               return;
                           }
                           step(modal);
                       });
}

bool IsPasswordDialog(QWidget* w)
{
    return dynamic_cast<CPasswordDlg*>(w) != nullptr;
}
bool IsMessage(QWidget* w)
{
    return qobject_cast<QMessageBox*>(w) != nullptr;
}

// One thing the operator does: in the password dialog, type and press OK or
// Cancel; in the "incorrect" question, press OK or Cancel.
struct Action
{
    // The first two kinds aim at the password dialog, the last two at the message box; Script()
    // picks the window to wait for by this split.
    enum Kind
    {
        TypeOk,
        TypeCancel,
        RetryOk,
        RetryCancel
    } kind;
    // Retry actions leave this out in the tables; it is read for the password dialog alone.
    const char* text = "";
};

// Plays actions[at] on the next fitting window and chains to at + 1 until the list is used up. The
// actions are copied into the lambda, but seenTexts is a bare pointer, so the vector must outlive
// the last step.
void Script(std::vector<Action> actions, size_t at, std::vector<std::string>* seenTexts)
{
    if (at >= actions.size())
        return;
    const Action action = actions[at];
    const bool dialogStep = action.kind == Action::TypeOk || action.kind == Action::TypeCancel;
    // Actions must be listed in the order in which their windows open. A step meant for the other
    // kind of window keeps waiting while the open window stays unanswered, and the call under test
    // does not return.
    WhenModal(dialogStep ? IsPasswordDialog : IsMessage,
              [=](QWidget* w)
              {
                  // Arming the next step does not run it yet: its timer needs an event loop to
                  // come round again. By then this window has been answered and hidden, so the
                  // poll does not take it for the next one.
                  Script(actions, at + 1, seenTexts);
                  if (dialogStep)
                  {
                      auto* dialog = static_cast<CPasswordDlg*>(w);
                      // One text is pushed per action, so entry i of the list belongs to action i;
                      // the loop test compares them by that index.
                      seenTexts->push_back(dialog->TextEdit()->text().toStdString());
                      // The text is typed before a Cancel too, so that the cancel rows can show
                      // that typed text does not get out as the answer.
                      dialog->PasswordEdit()->setText(QString::fromUtf8(action.text));
                      if (action.kind == Action::TypeOk)
                          dialog->accept();
                      else
                          dialog->reject();
                  }
                  else
                  {
                      auto* box = static_cast<QMessageBox*>(w);
                      seenTexts->push_back(box->text().toStdString());
                      // The button is looked up by its standard role, so the question must offer
                      // both Ok and Cancel.
                      box->button(action.kind == Action::RetryOk ? QMessageBox::Ok : QMessageBox::Cancel)->click();
                  }
              });
}

struct LoopRow
{
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and made of letters and digits.
    const char* label;
    std::vector<Action> actions;
    bool result;
    // What the callback's secret must hold: the accepted password, or nothing when the operator
    // gave up, even if something had been typed.
    const char* password;
    std::vector<std::string> tried;
};

class PasswordLoop : public ::testing::TestWithParam<LoopRow>
{
};

TEST_P(PasswordLoop, AsksUntilTheLibraryAcceptsOrTheOperatorGivesUp)
{
    const LoopRow& row = GetParam();
    // Declared before the frame that holds its address, and so destroyed after it.
    PasswordEngine engine;
    QObject mainWindow;
    CDisplayFrame frame(&engine, &mainWindow);
    frame.SetPasswordPrompts([&](const std::string& file, CSecret& password)
                             { return PasswordPrompts::AskPassword(&frame, file, password); },
                             [&] { return PasswordPrompts::AskRetry(&frame); });
    std::vector<std::string> seen;
    // Must come before the call below, which blocks inside the modal windows; steps armed
    // afterwards would have nobody to run them.
    Script(row.actions, 0, &seen);
    std::string password;
    bool accepted = false;
    // Kept apart from `accepted`, whose starting value equals a refusal: without it, a callback
    // that was not called at all would look like the operator giving up.
    bool answered = false;
    // The stand-in answers each test at once, so the answer is in when the
    // call returns.
    frame.AskRecordingPassword(1000, "/rec/gate.rec",
                               [&](bool ok, CSecret& given)
                               {
                                   answered = true;
                                   accepted = ok;
                                   password = std::string(given.View());
                               });
    ASSERT_TRUE(answered);
    EXPECT_EQ(accepted, row.result);
    EXPECT_EQ(password, row.password);
    EXPECT_EQ(engine.m_tried, row.tried);
    // Every dialog showed the file, every question the retry text.
    ASSERT_EQ(seen.size(), row.actions.size());
    // The size check above is an ASSERT, so the test ends there on a mismatch and the index is
    // valid in both vectors here.
    for (size_t i = 0; i < seen.size(); ++i)
    {
        const bool dialogStep = row.actions[i].kind == Action::TypeOk || row.actions[i].kind == Action::TypeCancel;
        EXPECT_EQ(seen[i], dialogStep ? std::string("/rec/gate.rec") : PasswordPrompts::RetryText().toStdString());
    }
}

// In WrongThenRight, "wrong" is refused, Ok on the question opens the dialog again and "right" is
// accepted, so two attempts are recorded. The cancel rows type the correct password on purpose: if
// Cancel let it through, the result would be true. An empty password is still an answer and
// reaches the receiver as one.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordLoop,
    ::testing::Values(
        LoopRow{"Right", {{Action::TypeOk, "right"}}, true, "right", {"right"}},
        LoopRow{"WrongThenRight",
                {{Action::TypeOk, "wrong"}, {Action::RetryOk}, {Action::TypeOk, "right"}},
                true,
                "right",
                {"wrong", "right"}},
        LoopRow{"WrongThenGiveUp", {{Action::TypeOk, "wrong"}, {Action::RetryCancel}}, false, "", {"wrong"}},
        LoopRow{"WrongThenCancelTheDialog",
                {{Action::TypeOk, "wrong"}, {Action::RetryOk}, {Action::TypeCancel, "right"}},
                false,
                "",
                {"wrong"}},
        LoopRow{"CancelAfterTyping", {{Action::TypeCancel, "right"}}, false, "", {}},
        LoopRow{"EmptyIsTriedToo", {{Action::TypeOk, ""}, {Action::RetryCancel}}, false, "", {""}}),
    [](const auto& info) { return std::string(info.param.label); });

struct DialogRow
{
    const char* label;
    const char* typed;
    bool ok;
    const char* expected;
};

class PasswordDialog : public ::testing::TestWithParam<DialogRow>
{
};

TEST_P(PasswordDialog, GivesThePasswordOnlyAfterOk)
{
    const DialogRow& row = GetParam();
    CPasswordDlg dialog(nullptr, "cam 1.rec");
    EXPECT_EQ(dialog.windowTitle(), "Enter password");
    EXPECT_TRUE(dialog.TextEdit()->isReadOnly());
    EXPECT_EQ(dialog.TextEdit()->text(), "cam 1.rec");
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Armed before exec(), which does not return until the step has closed the dialog.
    WhenModal(IsPasswordDialog,
              [&](QWidget*)
              {
                  dialog.PasswordEdit()->setText(QString::fromUtf8(row.typed));
                  row.ok ? dialog.accept() : dialog.reject();
              });
    EXPECT_EQ(dialog.exec(), row.ok ? QDialog::Accepted : QDialog::Rejected);
    // Read after the dialog has closed: the password has to survive the edit being emptied on OK,
    // and stay empty on Cancel.
    EXPECT_EQ(dialog.GetPassword().View(), row.expected);
    // OK takes the text out of the edit; Cancel leaves the edit as it was.
    EXPECT_EQ(dialog.PasswordEdit()->text().isEmpty(), row.ok || *row.typed == '\0');
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordDialog,
                         ::testing::Values(DialogRow{"OkWithText", "s3cret", true, "s3cret"},
                                           DialogRow{"OkEmpty", "", true, ""},
                                           DialogRow{"CancelAfterTyping", "s3cret", false, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

struct WidenRow
{
    const char* label;
    std::vector<Action> actions;
    bool widened;
    // A refused first request counts as 1. The second comes only once the password has been
    // accepted, so giving up must leave it at 1.
    int infoAsked;
};

class WidenRange : public ::testing::TestWithParam<WidenRow>
{
};

// Joining synchronous playback widens the group's range with each member's
// recording; a protected one the operator gives no password for leaves the
// range as it was and is not asked about again.
TEST_P(WidenRange, HonoursThePasswordPromptsAnswer)
{
    const WidenRow& row = GetParam();
    PasswordEngine engine;
    QObject mainWindow;
    CDisplayFrame frame(&engine, &mainWindow);
    frame.SetPasswordPrompts([&](const std::string& file, CSecret& password)
                             { return PasswordPrompts::AskPassword(&frame, file, password); },
                             [&] { return PasswordPrompts::AskRetry(&frame); });
    std::vector<std::string> seen;
    Script(row.actions, 0, &seen);
    // Whole seconds after 1970, the unit the range is widened in; chosen so that the recording
    // starts before this range and also ends before it.
    uint32_t begin = 5000, end = 5010;
    bool widened = false;
    // The stand-in answers at once: the range is in when the call returns.
    frame.ReadRecordingInfo(1000, "/rec/gate.rec",
                            [&](bool read, const ReceiverRecordingInfo& info)
                            {
                                // `info` is used only after a successful read; after a refusal the
                                // range must stay exactly as it was.
                                if (read)
                                    CDisplayFrame::WidenRecordingRange(info, begin, end);
                                widened = read;
                            });
    EXPECT_EQ(widened, row.widened);
    EXPECT_EQ(engine.m_infoAsked, row.infoAsked);
    // Each end moves outwards only: the recording's start at 1000 replaces 5000, while its end at
    // 1060 lies before 5010 and changes nothing.
    EXPECT_EQ(begin, row.widened ? 1000u : 5000u);
    EXPECT_EQ(end, 5010u);
    EXPECT_EQ(seen.size(), row.actions.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WidenRange,
    ::testing::Values(WidenRow{"Cancel", {{Action::TypeCancel, "right"}}, false, 1},
                      WidenRow{"WrongThenGiveUp", {{Action::TypeOk, "wrong"}, {Action::RetryCancel}}, false, 1},
                      WidenRow{"Right", {{Action::TypeOk, "right"}}, true, 2}),
    [](const auto& info) { return std::string(info.param.label); });
} // namespace
