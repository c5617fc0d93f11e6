// The fragment export's dialogs on the offscreen platform: the parameter
// dialog's edits follow "Encrypt recording"; the extraction dialog closes
// itself with the runner's result, shows its progress, and a Cancel makes
// the next progress call answer stop.
#include "export/ui/CFragmentDialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

TEST(CExportParamDlg, EditsFollowTheEncryptBox)
{
    CExportParamDlg dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "File export parameters");
    EXPECT_FALSE(dialog.Encrypt());
    EXPECT_FALSE(dialog.PasswordEdit()->isEnabled());
    EXPECT_FALSE(dialog.ConfirmationEdit()->isEnabled());
    // click() acts like the operator's click, so the box's signals run and the edits follow them.
    dialog.EncryptBox()->click();
    EXPECT_TRUE(dialog.PasswordEdit()->isEnabled());
    EXPECT_TRUE(dialog.ConfirmationEdit()->isEnabled());
    // The false switches encryption off again. Both texts must still be readable from the dialog
    // although their edits are now disabled.
    dialog.SetValues("one", "two", false);
    EXPECT_EQ(dialog.Password(), "one");
    EXPECT_EQ(dialog.Confirmation(), "two");
    EXPECT_FALSE(dialog.PasswordEdit()->isEnabled());
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
}

TEST(CExtractFileDlg, ClosesWithTheRunnersResult)
{
    struct Case
    {
        const char* name;
        bool runner;
        uint64_t start, end, current;
        int32_t result;
        int progress;
    };
    // In the second row the call reports (200 - 100) / (300 - 100), half way, yet the bar must end
    // at 100 once the runner has returned 0. In the third row the range is 50 - 50 = 0, which
    // gives no fraction to show, so the bar stays at 0.
    const Case cases[] = {
        {"no runner", false, 0, 0, 0, 8, 0},
        {"half way, then done", true, 100, 300, 200, 0, 100},
        {"start equals end posts no progress", true, 50, 50, 50, 7, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that a progress call that never came differs from an answer of 0, which
        // means stop.
        int answered = -1;
        CExtractFileDlg::Runner runner;
        if (c.runner)
            runner = [&](CExtractFileDlg::Progress progress, void* context) {
                answered = progress(context, c.start, c.end, c.current);
                return c.result;
            };
        CExtractFileDlg dialog(nullptr, runner);
        EXPECT_EQ(dialog.windowTitle(), "Video extracting");
        // Nobody presses a button here: exec() returns only because the dialog closes itself.
        dialog.exec();
        EXPECT_EQ(dialog.ResultCode(), c.result);
        EXPECT_EQ(dialog.ProgressBar()->value(), c.progress);
        if (c.runner)
            EXPECT_EQ(answered, 1);
    }
}

TEST(CExtractFileDlg, CancelStopsTheExtractionAndWaitsForIt)
{
    int calls = 0;
    // The runner gives up only when a progress call answers 0, so a lost Cancel would hang the
    // test. The modulo keeps the current position below the end of 1000.
    CExtractFileDlg dialog(nullptr, [&](CExtractFileDlg::Progress progress, void* context) {
        while (progress(context, 0, 1000, static_cast<uint64_t>(calls % 1000)) != 0)
            ++calls;
        return 6;
    });
    // A timer of 0 fires once exec() runs its event loop, so the cancel reaches a dialog that is
    // already open.
    QTimer::singleShot(0, &dialog, &CExtractFileDlg::reject);
    dialog.exec();
    // The 6 exists only after the runner has returned, so finding it proves that the dialog waited
    // instead of closing at the cancel.
    EXPECT_EQ(dialog.ResultCode(), 6);
}
