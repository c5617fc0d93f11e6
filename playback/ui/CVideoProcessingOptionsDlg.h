// "Video processing options": the modeless dialog that edits the video
// processing of one display -- on or off, filtering (image integration,
// brightness gain, noise reduction) or fish-eye dewarping. Each change is
// stored in the settings database and handed to the receiver at once; a
// change of mode needs the display reloaded, which "OK" offers. Whatever
// ends it, the dialog deletes itself and then posts
// WM_APP_VIDEO_PROCESSING_CLOSED (4062) to the main window. Main thread.
#pragma once

#include "playback/CDialogWithTooltips.h"
#include "playback/PlaybackStatus.h" // VideoProcessingOptions

#include <cstdint>
#include <functional>

class CDBLink;
class CDisplayFrame;
class CPlayerWnd;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;

class CVideoProcessingOptionsDlg : public CDialogWithTooltips
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 4062;
    enum EControl
    {
        IDC_ENABLE = 6061,
        IDC_FILTERING = 6148,
        IDC_DEWARPING = 6149,
        IDC_SET_DEWARP = 6085,
        IDC_NOISE_REDUCTION = 6062,
        IDC_GAIN_LABEL = 6120,
        IDC_GAIN_SLIDER = 6079,
        IDC_SAMPLES_LABEL = 6121,
        IDC_SAMPLES_EDIT = 6060,
        IDC_SAMPLES_SPIN = 6119,
        IDC_SAMPLES_UNIT = 6123,
    };

    // The reload question: true for Yes.
    using Question = std::function<bool(const QString& text)>;
    // Edits a display's fish-eye circle from its current values (-1 unset);
    // true on OK with the values written back.
    using DewarpEditor = std::function<bool(int displayId, int32_t& centerX, int32_t& centerY, int32_t& radius)>;

    // `link` (the settings database) may be null: nothing is stored then.
    // `mainWindow` receives the posted messages; both it and `frame`
    // outlive the dialog.
    CVideoProcessingOptionsDlg(CDisplayFrame& frame, CDBLink* link, QObject* mainWindow, QWidget* parent);
    ~CVideoProcessingOptionsDlg() override;

    // Points the dialog at a display and shows its options, or the empty,
    // disabled form when it holds no single recording.
    void SetDisplay(int displayId);
    int DisplayId() const { return m_displayId; }
    void SetQuestion(Question question) { m_question = std::move(question); }
    // Without an editor "Set ..." stays disabled.
    void SetDewarpEditor(DewarpEditor editor);
    // Closes the window; the changes made so far stay applied.
    void Destroy();
    bool IsDestroyed() const { return m_destroyed; }

    QCheckBox* EnableBox() const { return m_enable; }
    QRadioButton* FilteringButton() const { return m_filtering; }
    QRadioButton* DewarpingButton() const { return m_dewarping; }
    QPushButton* SetButton() const { return m_set; }
    QCheckBox* NoiseReductionBox() const { return m_noise; }
    QLabel* GainLabel() const { return m_gainLabel; }
    QSlider* GainSlider() const { return m_gain; }
    QLineEdit* SamplesEdit() const { return m_samples; }
    QToolButton* SpinUp() const { return m_up; }
    QToolButton* SpinDown() const { return m_down; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CPlayerWnd* Player() const;
    void ShowOptions(const VideoProcessingOptions* options);
    void UpdateEnabling();
    void Apply();
    bool ModeChanged(const VideoProcessingOptions& now) const;
    void OnEnableClicked();
    void OnModeClicked(uint32_t mode);
    void OnNoiseClicked();
    void OnGainMoved(int position);
    void OnSamplesEdited(const QString& text);
    void OnSpin(int delta);
    void OnSetDewarp();
    void SetGainText(const QString& suffix);

    CDisplayFrame& m_frame;
    CDBLink* m_link;
    QObject* m_mainWindow;
    int m_displayId = 0;
    VideoProcessingOptions m_start{}; // the options when the display was given
    bool m_modeChanged = false;
    bool m_destroyed = false;
    Question m_question;
    DewarpEditor m_dewarpEditor;

    QCheckBox* m_enable = nullptr;
    QRadioButton* m_filtering = nullptr;
    QRadioButton* m_dewarping = nullptr;
    QPushButton* m_set = nullptr;
    QCheckBox* m_noise = nullptr;
    QLabel* m_gainLabel = nullptr;
    QSlider* m_gain = nullptr;
    QLabel* m_samplesLabel = nullptr;
    QLineEdit* m_samples = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    QLabel* m_samplesUnit = nullptr;
    QPushButton* m_ok = nullptr;
};
