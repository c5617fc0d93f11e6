// The time-cursor dialog under Central European time: local dates and times
// to seconds since 1970 and back, either side of 1970 and 2038, across the
// change to summer time.
#include "playback/CGotoDlg.h"

#include "tests/controls/ScopedTimeZone.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace
{
using Local = CGotoDlg::LocalDateTime;

// Epoch values from the C library's own reading (date -u -d).
struct TimeCase
{
    // Becomes the test's name through the generator below, so it must be unique and hold nothing
    // but letters, digits and underscores.
    const char* name;
    Local local;
    int64_t time;
};

class LocalTimeTest : public ::testing::TestWithParam<TimeCase>
{
protected:
    // A member, so the zone is in force before a test body runs and stays until the fixture is
    // destroyed.
    ScopedTimeZone m_zone{kCentralEuropeTz};
};

// Success is returned apart from the value, which matters for the case of -1: 0:59:59 on 1 January
// 1970 is 23:59:59 UTC the day before, a valid time and not a failure.
TEST_P(LocalTimeTest, Composes)
{
    int64_t time = 0;
    ASSERT_TRUE(CGotoDlg::ComposeLocal(GetParam().local, time));
    EXPECT_EQ(time, GetParam().time);
}

TEST_P(LocalTimeTest, Splits)
{
    Local local;
    ASSERT_TRUE(CGotoDlg::SplitLocal(GetParam().time, local));
    EXPECT_EQ(local, GetParam().local);
}

// Winter time is one hour ahead of UTC, summer time two. On 29 March 2009 the clock jumps from
// 1:59:59 to 3:00:00, so those two local times lie one second apart, 1238288399 and 1238288400.
// Noon on 1 July 2100 is 10:00 UTC, or 4118119200, beyond the signed 32-bit limit of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Times, LocalTimeTest,
    ::testing::Values(TimeCase{"Winter", {2009, 3, 23, 23, 59, 50}, 1237849190},
                      TimeCase{"LastSecondOfWinterTime", {2009, 3, 29, 1, 59, 59}, 1238288399},
                      TimeCase{"FirstSecondOfSummerTime", {2009, 3, 29, 3, 0, 0}, 1238288400},
                      TimeCase{"OneSecondBefore1970", {1970, 1, 1, 0, 59, 59}, -1},
                      TimeCase{"Before1970", {1950, 1, 15, 12, 0, 0}, -629902800},
                      TimeCase{"After2038", {2100, 7, 1, 12, 0, 0}, 4118119200}),
    [](const auto& info) { return std::string(info.param.name); });

// Finds the button by its role, as its text can change with platform and language. Gives null when
// the box has no button of that role.
QPushButton* Button(CGotoDlg& dialog, QDialogButtonBox::ButtonRole role)
{
    auto* box = dialog.findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == role)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

TEST(GotoDlg, ConfirmedUnchangedGivesBackTheSameTime)
{
    // Declared before the dialog, so the dialog is both built and destroyed inside the zone.
    const ScopedTimeZone zone(kCentralEuropeTz);
    CGotoDlg dialog(nullptr, 1237849190);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Set time cursor"));
    EXPECT_EQ(dialog.findChild<QDateEdit*>()->text(), QStringLiteral("23-03-2009"));
    EXPECT_EQ(dialog.findChild<QTimeEdit*>()->text(), QStringLiteral("23:59:50"));
    // The dialog was opened with show and not exec, so the outcome is read from result once the
    // click has been handled.
    QTest::mouseClick(Button(dialog, QDialogButtonBox::AcceptRole), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Time(), 1237849190);
}

struct EditCase
{
    const char* name;
    QDate date;
    QTime time;
    int64_t expected;
};

class GotoEditTest : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(GotoEditTest, TypedTimeIsTaken)
{
    const ScopedTimeZone zone(kCentralEuropeTz);
    // Starts from a time that is none of the expected ones, so an edit that was not taken would
    // show.
    CGotoDlg dialog(nullptr, 1237849190);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QDateEdit*>()->setDate(GetParam().date);
    dialog.findChild<QTimeEdit*>()->setTime(GetParam().time);
    QTest::mouseClick(Button(dialog, QDialogButtonBox::AcceptRole), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Time(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, GotoEditTest,
    ::testing::Values(EditCase{"SummerTime", QDate(2009, 3, 29), QTime(3, 0, 0), 1238288400},
                      EditCase{"Before1970", QDate(1950, 1, 15), QTime(12, 0, 0), -629902800},
                      EditCase{"After2038", QDate(2100, 7, 1), QTime(12, 0, 0), 4118119200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GotoDlg, CancelKeepsTheInitialTime)
{
    const ScopedTimeZone zone(kCentralEuropeTz);
    CGotoDlg dialog(nullptr, 4118119200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.findChild<QDateEdit*>()->text(), QStringLiteral("01-07-2100"));
    // Moves the date away from the initial one, so a dialog that took the edit over on cancel
    // would fail below.
    dialog.findChild<QDateEdit*>()->setDate(QDate(2001, 1, 1));
    QTest::mouseClick(Button(dialog, QDialogButtonBox::RejectRole), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Time(), 4118119200);
}
} // namespace
