// The "Recording information" page of the player-control bar: begin, end
// and duration of what the followed display plays (the recording's range,
// or the group's common range in synchronous playback), the recording's
// description and the file being played. Narrower than it was made, the
// page moves the description under the times and the file one row lower.
// What the texts say comes from RecordingPages.h; the page only shows it.
// Main thread only.
#pragma once

#include "controls/CWidgetPositioner.h"
#include "playback/CDialogWithTooltips.h"
#include "playback/CPlayerCtrlBase.h"

class QGroupBox;
class QLabel;
class QLineEdit;

class CRecInfoDlg : public CDialogWithTooltips, public CPlayerCtrlBase
{
    Q_OBJECT
public:
    explicit CRecInfoDlg(QWidget* parent = nullptr);

    void OnSyncGroupJoined(int displayId) override;
    void OnDisplayReloading(int displayId) override;
    // A player that shows a recording keeps the texts until its next
    // status; no player, none connected or a live stream empties them.
    void OnPlayerChanged(CPlayerWnd* player) override;
    // Shows the followed display's status; nothing changes without one.
    void Refresh() override;

    // 0: the layout the page was made with; 1: the narrow one.
    int CurrentLayout() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildLayouts();

    QGroupBox* m_frameBox = nullptr;
    QLabel* m_fromLabel = nullptr;
    QLabel* m_from = nullptr;
    QLabel* m_to = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QLineEdit* m_description = nullptr;
    QLabel* m_fileLabel = nullptr;
    QLineEdit* m_file = nullptr;
    CWidgetPositioner m_positioner;
    int m_initialWidth = 0;
    int m_layout = 0;
};
