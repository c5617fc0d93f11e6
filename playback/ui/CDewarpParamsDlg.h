// "Dewarping parameters": the modal dialog in which the operator finds a
// fish-eye camera's circle on a snapshot of the display -- drag with the
// left button to move the centre, with the right button or the wheel to
// change the radius, or type the three numbers. The caller hands in the
// current centre and radius (-1 when unset) and reads them back after OK.
// GUI thread; the snapshot arrives in the background and is looked for
// every 500 ms.
#pragma once

#include "playback/ui/DewarpCircle.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>

class CDewarpImageCtrl;
class CSnapshotSourceIfc;
class QFrame;
class QLineEdit;
class QPushButton;
class QTimer;

class CDewarpParamsDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 135;
    enum EControl
    {
        IDC_PREVIEW_AREA = 6150,
        IDC_CENTER_X = 1031,
        IDC_CENTER_Y = 1032,
        IDC_RADIUS = 1033,
        IDC_SET = 1028,
        IDC_REFRESH = 6066,
    };
    static constexpr int kTimerMs = 500;

    // Shown when a box does not hold a whole number.
    using Warning = std::function<void(const QString& text)>;

    // `snapshot` may be null: the preview then stays dark. It is asked for
    // a picture at once.
    CDewarpParamsDlg(std::unique_ptr<CSnapshotSourceIfc> snapshot, QWidget* parent);
    ~CDewarpParamsDlg() override;

    void SetParams(int32_t centerX, int32_t centerY, int32_t radius);
    void GetParams(int32_t* centerX, int32_t* centerY, int32_t* radius) const;
    void SetWarning(Warning warning) { m_warning = std::move(warning); }

    // Looks for the snapshot and redraws the preview (the 500 ms timer).
    void OnTimer();

    CDewarpImageCtrl* Preview() const { return m_preview; }
    QLineEdit* CenterXEdit() const { return m_editX; }
    QLineEdit* CenterYEdit() const { return m_editY; }
    QLineEdit* RadiusEdit() const { return m_editR; }
    QPushButton* SetButton() const { return m_set; }
    QPushButton* RefreshButton() const { return m_refresh; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QSize PreviewSize() const;

public slots:
    void accept() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnMouse(int code, int value, QPoint pos);
    // Reads the three boxes; false (with the warning) when one is not a
    // whole number, the values then unchanged.
    bool ReadEdits();
    void WriteEdits();
    // The control's circle becomes the dialog's values and the boxes show them.
    void TakeControlCircle();
    void OnSet();
    void OnRefresh();

    std::unique_ptr<CSnapshotSourceIfc> m_snapshot;
    SDewarpCircle m_values;
    CDewarpDrag m_drag;
    QImage m_background; // preview size, the dark shadow colour
    Warning m_warning;

    QFrame* m_area = nullptr;
    CDewarpImageCtrl* m_preview = nullptr;
    QLineEdit* m_editX = nullptr;
    QLineEdit* m_editY = nullptr;
    QLineEdit* m_editR = nullptr;
    QPushButton* m_set = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
};
