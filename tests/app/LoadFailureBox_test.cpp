// Failed loads as the user sees them in the running program, against the
// real receiver library: a warning box names the file, and failures that
// come while it is open go into that box instead of stacking modal boxes.
#include "app/CMainFrame.h"

#include "playback/CPemoReceiverProxy.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct BoxRow
{
    const char* name;
    std::vector<std::string> files; // each loaded into a display of its own, at once
};

class LoadFailureBox : public ::testing::TestWithParam<BoxRow>
{
};

std::vector<QMessageBox*> OpenBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

TEST_P(LoadFailureBox, OneWarningBoxNamesEveryFailedFile)
{
    TempDir dir;
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    CMainFrame frame(std::move(options)); // its own notifier: real message boxes
    ASSERT_TRUE(frame.OnCreate());
    ASSERT_NE(frame.Proxy()->GetReceiver(), nullptr) << frame.Proxy()->GetLoadError();

    std::vector<std::string> files;
    for (const std::string& name : GetParam().files)
        files.push_back(dir.File(name));

    // Watches from inside the box's own modal loop: how many boxes are open
    // at once, and what the box says once every file is in it.
    size_t mostBoxes = 0;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool closed = false;
    int ticks = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout,
                     [&]
                     {
                         const auto boxes = OpenBoxes();
                         mostBoxes = std::max(mostBoxes, boxes.size());
                         if (boxes.empty())
                             return;
                         bool all = true;
                         for (const std::string& file : files)
                             all = all && boxes.front()->text().contains(QString::fromStdString(file));
                         // A guard against a hang, not a deadline.
                         if (all || ++ticks > 6000)
                         {
                             text = boxes.front()->text();
                             icon = boxes.front()->icon();
                             for (QMessageBox* box : boxes)
                                 box->accept();
                             closed = true;
                         }
                     });
    watch.start();
    frame.OpenRecordings(files);
    while (!closed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    watch.stop();

    EXPECT_EQ(mostBoxes, 1u) << "modal boxes stacked";
    EXPECT_EQ(icon, QMessageBox::Warning);
    for (const std::string& file : files)
        EXPECT_TRUE(text.contains(QString::fromStdString(file))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadFailureBox,
                         ::testing::Values(BoxRow{"OneFailure", {"missing.rec"}},
                                           BoxRow{"TwoFailures", {"first-missing.rec", "second-missing.rec"}}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
