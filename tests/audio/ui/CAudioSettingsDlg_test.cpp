// The audio settings dialog offscreen: what it shows at opening, changes
// applied at once, Cancel putting back what it found, closing as OK, the
// displays' mute cells, and a station without output devices.
#include "audio/ui/CAudioSettingsDlg.h"

#include "audio/AudioPlaybackOutput.h"
#include "controls/CTreeList.h"
#include "tests/audio/support/FakeAudioDevices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
constexpr int kOut = AudioManager::DirectionOutput;

// The manager keeps working on `devices`, so `devices` is declared first and destroyed last. The
// hooks capture this object, so a dialog from Open must be destroyed before the fixture.
struct Fixture
{
    explicit Fixture(std::vector<FakeAudioDevices::Device> list)
    {
        // The list has to be set first, so that the manager is built on a system that already has
        // its devices.
        devices.SetDevices(std::move(list));
        manager = std::make_unique<AudioManager>(devices);
    }
    std::unique_ptr<CAudioSettingsDlg> Open()
    {
        CAudioSettingsDlg::Hooks hooks;
        hooks.rateSetting = [this] { return rateSetting; };
        hooks.setRateSetting = [this](int rate) { rateSetting = rate; };
        // Only stream 1000 has a file; other ids give an empty name.
        hooks.fileOf = [](int id) { return id == 1000 ? std::string("/rec/cam 1/front.mkv") : std::string(); };
        return std::make_unique<CAudioSettingsDlg>(*manager, hooks);
    }
    FakeAudioDevices devices;
    std::unique_ptr<AudioManager> manager;
    int rateSetting = 32000;
};

QStringList Entries(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Returns the content of column 1 in the given row, or null when that cell is not a check field.
CAudioTreeCheckField* MuteCell(CTreeList* list, int row)
{
    HTreeItem item = list->Model().ItemOf(list->Model().index(row, 0));
    return dynamic_cast<CAudioTreeCheckField*>(list->GetItemContent(item, 1));
}
} // namespace

TEST(CAudioSettingsDlg, ShowsTheOutputDevicesAndTheRate)
{
    Fixture f({{"Speakers", false}, {"Mic", true}});
    // A device that came later stands behind a capture-only one.
    f.devices.SetDevices({{"Speakers", false}, {"Mic", true}, {"USB", false}});
    f.manager->RefreshDevices(32000);
    // USB has device number 2 but stands at entry 1 of the list, because Mic at number 1 is not
    // shown. The two numberings must not be mixed up.
    ASSERT_TRUE(f.manager->SelectDevice(2, kOut));
    // The fraction is cut off, not rounded: 64.7 shows as 64 on the slider and in the text.
    f.manager->SetDeviceVolume(64.7, 2, kOut);
    f.rateSetting = 8000;
    auto dlg = f.Open();
    EXPECT_EQ(dlg->windowTitle(), "Audio settings");
    EXPECT_EQ(Entries(dlg->DeviceList()), (QStringList{"Speakers", "USB"}));
    EXPECT_EQ(dlg->DeviceList()->currentIndex(), 1) << "the capture-only device does not shift the entry";
    EXPECT_EQ(dlg->VolumeSlider()->value(), 64);
    EXPECT_EQ(dlg->VolumeText()->text(), "64%");
    EXPECT_FALSE(dlg->MuteBox()->isChecked());
    EXPECT_EQ(Entries(dlg->RateList()), (QStringList{"8000 Hz", "32000 Hz"}));
    EXPECT_EQ(dlg->RateList()->currentText(), "8000 Hz");

    dlg->DeviceList()->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it by hand.
    emit dlg->DeviceList()->activated(0);
    EXPECT_EQ(f.manager->GetSelectedOutput(), 0);
    // Speakers still has its own volume of 50, which shows that the 64.7 was kept for USB alone.
    EXPECT_EQ(dlg->VolumeText()->text(), "50%");
}

TEST(CAudioSettingsDlg, CancelPutsBackWhatItFound)
{
    struct Row
    {
        const char* name;
        bool cancel; // else the window is closed, which keeps the changes
    };
    // Both runs make the same changes and differ only in how the dialog ends, so the checks at the
    // end compare keeping with undoing.
    for (const Row& row : {Row{"Cancel", true}, Row{"closing the window acts as OK", false}})
    {
        SCOPED_TRACE(row.name);
        Fixture f({{"Speakers", false}, {"Headset", false}});
        f.manager->AddClientStream(1000, 0, 0, 1000, AudioManager::FlagReceive | AudioManager::FlagStartReceiving);
        f.manager->AddClientStream(1002, 0, 0, 1002, AudioManager::FlagReceive | AudioManager::FlagStartReceiving);
        // Muted before the dialog opens, so Cancel has to bring back a muted display too, not
        // simply unmute them all.
        f.manager->SetClientReceiving({1002, 0}, false);
        auto dlg = f.Open();
        dlg->show();

        CTreeList* list = dlg->Displays();
        ASSERT_EQ(list->Model().rowCount(), 2);
        std::string text;
        ASSERT_TRUE(list->GetItemText(list->Model().ItemOf(list->Model().index(0, 0)), 0, text));
        // The number shown is counted from 1 for stream 1000, so stream 1002 is display 3,
        // although it stands in the second row.
        EXPECT_EQ(text, "1");
        ASSERT_TRUE(list->GetItemText(list->Model().ItemOf(list->Model().index(0, 0)), 2, text));
        // Column 2 shows the file name without its folder.
        EXPECT_EQ(text, "front.mkv");
        ASSERT_TRUE(list->GetItemText(list->Model().ItemOf(list->Model().index(1, 0)), 0, text));
        EXPECT_EQ(text, "3");
        EXPECT_EQ(MuteCell(list, 0)->GetText(), "0") << "display 1 is mixed";
        EXPECT_EQ(MuteCell(list, 1)->GetText(), "1") << "display 3 is muted";

        dlg->VolumeSlider()->setValue(80);
        // The manager has the new value while the dialog is still open; the changes do not wait
        // for OK.
        EXPECT_EQ(f.manager->GetDeviceVolume(0, kOut), 80.0);
        EXPECT_EQ(dlg->VolumeText()->text(), "80%");
        dlg->MuteBox()->click();
        EXPECT_TRUE(f.manager->GetDeviceMute(0, kOut));
        dlg->DeviceList()->setCurrentIndex(1);
        emit dlg->DeviceList()->activated(1);
        EXPECT_EQ(f.manager->GetSelectedOutput(), 1);
        dlg->RateList()->setCurrentIndex(0);
        emit dlg->RateList()->activated(0);
        EXPECT_EQ(f.rateSetting, 8000);
        EXPECT_EQ(f.manager->GetSamplingRate(), 8000);
        MuteCell(list, 0)->Toggle();
        // State 2 is a display that is not mixed and 10 one that is, as the unmuting of display 3
        // below shows the other way round.
        EXPECT_EQ(f.manager->GetClientState(1000, 0), 2) << "muting display 1 stops its mixing";
        list->setFocus();
        // The space key acts on the current row, so row 1 has to be made current first.
        list->setCurrentIndex(list->Model().index(1, 0));
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(f.manager->GetClientState(1002, 0), 10) << "space unmutes display 3";

        // Escape takes the way of Cancel. A plain QDialog also rejects when its window is closed,
        // so the Accepted expected for close is this dialog's own rule.
        if (row.cancel)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            dlg->close();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), row.cancel ? QDialog::Rejected : QDialog::Accepted);
        // Device 0 is asked by number, because by now the selection may have moved to device 1.
        EXPECT_EQ(f.manager->GetDeviceVolume(0, kOut), row.cancel ? 50.0 : 80.0);
        // The box was clicked once from unmuted, so the mute remains only when the changes are
        // kept.
        EXPECT_EQ(f.manager->GetDeviceMute(0, kOut), !row.cancel);
        EXPECT_EQ(f.manager->GetSelectedOutput(), row.cancel ? 0 : 1);
        EXPECT_EQ(f.rateSetting, row.cancel ? 32000 : 8000);
        EXPECT_EQ(f.manager->GetSamplingRate(), row.cancel ? 32000 : 8000);
        // Each display returns to its own earlier state: 1000 to mixed and 1002 to muted. Kept
        // changes leave the two swapped.
        EXPECT_EQ(f.manager->GetClientState(1000, 0), row.cancel ? 10 : 2);
        EXPECT_EQ(f.manager->GetClientState(1002, 0), row.cancel ? 2 : 10);
        // Both outcomes give 0.5 for different reasons: Cancel restores device 0 to 50, while
        // keeping the changes leaves device 1 selected, whose volume was not touched. The 80
        // belongs to device 0.
        EXPECT_DOUBLE_EQ(f.manager->Output().GetVolume(), row.cancel ? 0.5 : 0.5)
            << "the selected device's own volume";
    }
}

TEST(CAudioSettingsDlg, WithoutOutputDevicesTheControlsAreOff)
{
    Fixture f({{"Mic", true}});
    // The stream exists in the manager, yet the display list below is expected to be empty.
    f.manager->AddClientStream(1000, 0, 0, 1000, AudioManager::FlagReceive);
    auto dlg = f.Open();
    for (QWidget* w : {static_cast<QWidget*>(dlg->DeviceList()), static_cast<QWidget*>(dlg->RateList()),
                       static_cast<QWidget*>(dlg->VolumeSlider()), static_cast<QWidget*>(dlg->MuteBox()),
                       static_cast<QWidget*>(dlg->VolumeText())})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(dlg->Displays()->Model().rowCount(), 0);
    dlg->show();
    // The dialog must still close by Escape with its controls disabled, and putting back the old
    // values must leave the rate alone.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(f.manager->GetSamplingRate(), 32000);
}
