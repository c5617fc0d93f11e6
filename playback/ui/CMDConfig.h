// "Motion detection configuration": the modeless dialog that tunes one
// display's motion detection while it plays -- on and off, sensitivity,
// suppression, threshold, skipped frames, the zones to watch on a 16 by 16
// grid over a snapshot, and the motion level as a chart. Every change acts
// on the player's detector at once; zones act on "Apply". Closing (OK or
// Escape) saves the detector's settings through the player and deletes
// the dialog. GUI thread; the detector is used meanwhile by the receiver's
// decode thread and guards itself.
#pragma once

#include <QDialog>

#include <memory>

class CDBLink;
class CMotionChart;
class CPlayerWnd;
class CSnapshotSourceIfc;
class CZoneEdit;
class MotionDetectorEngine;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

class CMDConfig : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 4024;
    static constexpr int kCellsPerSide = 16;
    static constexpr int kTimerMs = 500;
    enum EControl
    {
        IDC_SKIPPED_FRAMES = 6060,
        IDC_ENABLE = 6061,
        IDC_SUPPRESSION = 6062,
        IDC_THRESHOLD = 6063,
        IDC_SENSITIVITY = 6064,
        IDC_ZONES = 6066,
        IDC_CLEAR_ZONES = 6068,
        IDC_SENSITIVITY_LABEL = 6069,
        IDC_SUPPRESSION_LABEL = 6070,
        IDC_THRESHOLD_LABEL = 6071,
        IDC_REFRESH = 6072,
        IDC_SHOW_LEVEL = 6073,
        IDC_CHART = 6074,
        IDC_SKIPPED_LABEL = 6075,
        IDC_CHART_LABEL = 6076,
        IDC_SKIPPED_SPIN = 6077,
        IDC_APPLY = 3,
    };

    // `player` outlives the dialog (it is the dialog's owner); `link` (the
    // settings database) may be null: nothing is saved then. `snapshot`
    // may be null: the zones lie on a dark ground.
    CMDConfig(CPlayerWnd& player, CDBLink* link, std::unique_ptr<CSnapshotSourceIfc> snapshot,
              QWidget* parent);
    ~CMDConfig() override;

    // Looks for the snapshot and refreshes the chart (the 500 ms timer).
    void OnTimer();

    CZoneEdit* ZoneEdit() const { return m_zones; }
    CMotionChart* Chart() const { return m_chart; }
    QSlider* SensitivitySlider() const { return m_sensitivity; }
    QSlider* SuppressionSlider() const { return m_suppression; }
    QSlider* ThresholdSlider() const { return m_threshold; }
    QLabel* SensitivityLabel() const { return m_sensitivityLabel; }
    QLabel* SuppressionLabel() const { return m_suppressionLabel; }
    QLabel* ThresholdLabel() const { return m_thresholdLabel; }
    QLineEdit* SkippedFramesEdit() const { return m_skipped; }
    QToolButton* SpinUp() const { return m_up; }
    QToolButton* SpinDown() const { return m_down; }
    QCheckBox* EnableBox() const { return m_enable; }
    QCheckBox* ShowLevelBox() const { return m_showLevel; }
    QPushButton* ClearZonesButton() const { return m_clear; }
    QPushButton* RefreshButton() const { return m_refresh; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* OkButton() const { return m_ok; }
    bool SnapshotShown() const { return m_snapshotShown; }

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSliderAction(QSlider* slider, int action);
    void SetLabels();
    void OnEnableClicked();
    void OnSkippedEdited(const QString& text);
    void OnSpin(int delta);
    void OnClearZones();
    void OnRefresh();
    void OnApply();

    CPlayerWnd& m_player;
    MotionDetectorEngine& m_engine;
    CDBLink* m_link;
    std::unique_ptr<CSnapshotSourceIfc> m_snapshot;
    bool m_snapshotShown = false;
    bool m_closed = false;

    CZoneEdit* m_zones = nullptr;
    CMotionChart* m_chart = nullptr;
    QSlider* m_sensitivity = nullptr;
    QSlider* m_suppression = nullptr;
    QSlider* m_threshold = nullptr;
    QLabel* m_sensitivityLabel = nullptr;
    QLabel* m_suppressionLabel = nullptr;
    QLabel* m_thresholdLabel = nullptr;
    QLineEdit* m_skipped = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    QCheckBox* m_enable = nullptr;
    QCheckBox* m_showLevel = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_ok = nullptr;
    QTimer* m_timer = nullptr;
};
