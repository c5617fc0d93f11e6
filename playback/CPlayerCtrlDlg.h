// The "Playback control" page of the player-control bar: transport buttons,
// the jog control, the position slider over a one-hour window, the marks A
// and B with the "Play markers" menu, the time cursor and the zoom slider of
// the display the bar follows. Every playback command goes through the
// synchronous-playback manager, so a display that plays in step takes its
// group along. The page keeps no playback state: it reads the player's
// status when it needs it and redraws from it on every notification; what it
// decides lives in PlaybackPageLogic. Keys the page does not leave to a
// focused control are transport commands (TransportKeys). Main thread only.
#pragma once

#include "controls/JoyState.h"
#include "playback/CDialogWithTooltips.h"
#include "playback/CPlayerCtrlBase.h"
#include "playback/PlaybackPageLogic.h"
#include "receiver/include/PemoReceiver.h"

#include <array>
#include <functional>
#include <map>

class CBmpButton;
class CDisplayFrame;
class CJogCtrl;
class CSyncPlayMgr;
class CTimeSlider;
class QAction;
class QGridLayout;
class QGroupBox;
class QKeyEvent;
class QMenu;
class QPushButton;
class QSlider;

class CPlayerCtrlDlg : public CDialogWithTooltips, public CPlayerCtrlBase, public CJoyBaseCallback
{
    Q_OBJECT
public:
    // Control and menu command ids of the page.
    enum ECommand
    {
        ID_SYNC_INDICATOR = 6076,
        ID_MARK_MENU = 6077,
        ID_TIME_CURSOR = 6078,
        ID_POSITION_SLIDER = 6079,
        ID_JOG = 6084,
        ID_ZOOM_SLIDER = 6126,
        ID_SET_MARK_A = 5066,
        ID_SET_MARK_B = 5067,
        ID_CLEAR_MARKS = 5068,
        ID_GO_TO_MARK_A = 5069,
        ID_GO_TO_MARK_B = 5070,
        ID_SAVE_SELECTION = 5101,
        ID_EXPORT_AVI = 5081,
        ID_EXPORT_AVI_FIXED = 5141,
        ID_EXPORT_MPEG = 5082,
        ID_EXPORT_DVD = 5111,
        ID_EXPORT_ANALOG = 5113,
    };
    // Export of the marked range: kind (1 AVI, 2 MPEG, 3 DVD, 4 analog
    // output), start and end as 100-ns counts since 1601, fixed frame rate.
    using ExportHandler = std::function<void(int kind, PemoRcvTime start, PemoRcvTime end, bool fixedRate)>;
    // Shows an error to the operator: text, caption.
    using ErrorSink = std::function<void(const QString& text, const QString& caption)>;

    // `frame` and `sync` outlive the page.
    CPlayerCtrlDlg(CDisplayFrame& frame, CSyncPlayMgr& sync, QWidget* parent = nullptr);
    ~CPlayerCtrlDlg() override;

    // CPlayerCtrlBase
    void OnSyncGroupJoined(int displayId) override;
    void OnDisplayReloading(int displayId) override;
    void OnPlayerChanged(CPlayerWnd* player) override;
    void Refresh() override;
    // CJoyBaseCallback: the jog's position becomes a playback speed.
    void OnJoyState(const JoyState& state) override;

    // Runs a control or menu command as a click would.
    void OnCommand(int id);
    // Seeks the page's display (and its group) to a time.
    void SeekTo(int64_t time);

    // A transport key: runs its command on the display frame's active
    // display and returns true; false for any other key.
    bool HandleTransportKey(const QKeyEvent& event);

    // The exports of the marked range; without a handler their entries stay
    // grayed. "Save selection as..." likewise.
    void SetExportHandler(ExportHandler handler) { m_export = std::move(handler); }
    void SetSaveSelectionHandler(std::function<void()> handler) { m_saveSelection = std::move(handler); }
    // Whether the analog-output dialog is open already.
    void SetAnalogDialogQuery(std::function<bool()> query) { m_analogOpen = std::move(query); }
    // Where the time cursor's refusals go; message boxes by default.
    void SetErrorSink(ErrorSink sink) { m_error = std::move(sink); }

    // For tests and the main window.
    CBmpButton* Button(PlaybackPage::EButton button) const { return m_buttons[button]; }
    CBmpButton* SyncButton() const { return m_sync; }
    QPushButton* MarkButton() const { return m_markButton; }
    QPushButton* TimeCursorButton() const { return m_timeCursor; }
    CTimeSlider* PositionSlider() const { return m_slider; }
    CJogCtrl* Jog() const { return m_jog; }
    QSlider* ZoomSlider() const { return m_zoom; }
    // The "Play markers" menu, its entries brought up to date.
    QMenu* MarkMenu();
    QAction* MarkMenuAction(int id) const;
    // The absolute time of the slider's marks, 0 when unset.
    int64_t MarkA() const;
    int64_t MarkB() const;
    // 0 wide (two rows), 1 narrow (three rows).
    int LayoutIndex() const { return m_layoutIndex; }

    // As narrow as the stacked rows allow, as high as the rows in use need.
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Transport keys passed on by a control of a group reach the page: a
    // group box would take Space as a press of its check box.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateControls();
    void CreateMarkMenu();
    void BuildStrips();
    void ApplyLayout(int index);
    void UpdateMarkMenu();
    void SetMarksFromSlider();
    void OnPositionScroll(int code, int position);
    void OnZoomChanged(int position);
    void SetTimeCursor();
    void ShowMarkMenu();
    void ExportSelection(int id);
    void ClearControls();
    void FollowActiveDisplay();
    // Slider positions are seconds from a base chosen per range.
    int64_t SliderToTime(int position) const;
    int TimeToSlider(int64_t time) const;

    CDisplayFrame& m_frame;
    CSyncPlayMgr& m_syncMgr;

    std::array<CBmpButton*, PlaybackPage::kButtonCount> m_buttons{};
    CBmpButton* m_sync = nullptr;
    QPushButton* m_markButton = nullptr;
    QPushButton* m_timeCursor = nullptr;
    CTimeSlider* m_slider = nullptr;
    CJogCtrl* m_jog = nullptr;
    QSlider* m_zoom = nullptr;
    QGroupBox* m_transportGroup = nullptr;
    QGroupBox* m_jogGroup = nullptr;
    QGroupBox* m_positionGroup = nullptr;
    QGroupBox* m_zoomGroup = nullptr;
    QGridLayout* m_grid = nullptr;
    int m_layoutIndex = -1;

    QMenu* m_markMenu = nullptr;
    QMenu* m_exportMenu = nullptr;
    std::map<int, QAction*> m_markActions;

    int m_marksDisplay = 0;   // the display whose marks the slider shows
    int64_t m_sliderBase = 0; // the time slider position 0 stands for
    bool m_settingZoom = false;

    ExportHandler m_export;
    std::function<void()> m_saveSelection;
    std::function<bool()> m_analogOpen;
    ErrorSink m_error;
};
