// The "Audio settings" dialog: the output device, its volume and mute, the
// station's sampling rate, and the displays that deliver sound with a cell
// that mutes each. Every change goes to the audio manager at once; Cancel
// (or Escape) puts back what the dialog found when it opened; OK and
// closing the window keep the changes. GUI thread only.
#pragma once

#include "audio/AudioManager.h"
#include "controls/TreeListCells.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class CTreeList;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;

// A display's "Mute" cell: checked while the display's sound is not
// mixed. A click switches the display's mixing.
class CAudioTreeCheckField : public TreeCheckField, public AudioClient
{
public:
    CAudioTreeCheckField(AudioManager& manager, int clientId);
    bool OnLButtonDown(Qt::KeyboardModifiers modifiers, const QPoint& point) override;
    CSubTreeItemContent* Clone() const override;
    // Switches receiving: on when it is off now, off when it is on.
    void Toggle();
    int ClientId() const { return m_clientId; }
    bool ReceivingAtStart() const { return m_receivingAtStart; }

private:
    AudioManager& m_manager;
    int m_clientId;
    bool m_receivingAtStart;
};

class CAudioSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    struct Hooks
    {
        // The main frame's sampling-rate setting and its change.
        std::function<int()> rateSetting;
        std::function<void(int)> setRateSetting;
        // The recording loaded in a display; "" when none.
        std::function<std::string(int displayId)> fileOf;
        std::function<std::string(const std::string&)> translate;
    };

    CAudioSettingsDlg(AudioManager& manager, Hooks hooks, QWidget* parent = nullptr);

    // The controls, for tests.
    QComboBox* DeviceList() const { return m_devices; }
    QSlider* VolumeSlider() const { return m_volume; }
    QLineEdit* VolumeText() const { return m_volumeText; }
    QCheckBox* MuteBox() const { return m_mute; }
    QComboBox* RateList() const { return m_rates; }
    CTreeList* Displays() const { return m_displays; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString Tr(const char* text) const;
    void InitDialog();
    void RefreshVolumeControls();
    void OnVolumeMoved(int position);
    void OnMuteClicked(bool checked);
    void OnDeviceChosen(int entry);
    void OnRateChosen(int entry);
    // The device index of the n-th device with an output; -1 when none.
    int OutputDeviceAt(int entry) const;
    std::vector<CAudioTreeCheckField*> Cells() const;

    AudioManager& m_manager;
    Hooks m_hooks;
    QComboBox* m_devices = nullptr;
    QSlider* m_volume = nullptr;
    QLineEdit* m_volumeText = nullptr;
    QCheckBox* m_mute = nullptr;
    QComboBox* m_rates = nullptr;
    CTreeList* m_displays = nullptr;
    std::vector<AudioDeviceRecord> m_list; // as found at opening
    int m_outputAtOpening = -1;
    int m_rateAtOpening = 0;
};
