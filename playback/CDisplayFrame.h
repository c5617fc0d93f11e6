// The window that holds the six player windows (display ids 1000 to 1005)
// and arranges them in one of six layouts. Everything that changes what a
// display shows goes through it: loading a recording (with the password
// prompt and the optional intro clip), disconnecting, the active display,
// option flags for all displays and the on-screen text. Main thread only;
// the receiver is reached through DisplayEngineIfc, and the main window gets
// the posted messages of PlaybackEvents.h.
#pragma once

#include "base/CSecret.h"
#include "playback/DisplayLayout.h"
#include "receiver/include/PemoReceiver.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDBLink;
class CPlayerWnd;
class DisplayEngineIfc;
struct OverlaySettings;

class CDisplayFrame : public QWidget
{
    Q_OBJECT
public:
    // Asks the operator for a recording's password: true with the text
    // entered, false when the operator gave up.
    using PasswordPrompt = std::function<bool(const std::string& file, CSecret& password)>;
    // Tells the operator that a password was refused; true to try again.
    using RetryPrompt = std::function<bool()>;

    // `engine` may be null (no receiver); both it and `mainWindow` outlive
    // the frame.
    CDisplayFrame(DisplayEngineIfc* engine, QObject* mainWindow, QWidget* parent = nullptr);
    ~CDisplayFrame() override;

    // Creates the six players and registers them with the receiver.
    void CreatePlayers();
    // Releases every display in the receiver and deletes the players.
    void DestroyPlayers();

    int Layout() const { return m_layout; }
    int PreviousLayout() const { return m_previousLayout; }
    int ActiveDisplay() const { return m_activeDisplay; }
    const std::vector<int>& CellList() const { return m_cells; }

    // A non-zero id other than the active one becomes active (no message);
    // a new layout becomes current and the old one previous; then the cells
    // are rebuilt and the players placed, unless neither changed.
    void SetLayout(int layout, int displayId);
    CPlayerWnd* FindPlayer(int displayId) const;
    // The active display's player, else the lowest, else null.
    CPlayerWnd* GetActivePlayer() const;
    // Forced, or for the display already active: makes it active, posts
    // WM_APP_ACTIVE_DISPLAY and repaints.
    void SetActivePlayer(int displayId, bool forced);
    // Places the players in their cells.
    void RecalcLayout();

    // Starts loading the recording into a display (-1: the active one).
    // Begin and end are 100-ns counts since 1601; null or 0 means not given.
    // The display shows that it loads; its information, the password prompt
    // (when the recording asks for one) and the load follow as the answers
    // come, and a failure is reported by the proxy's posted message. A
    // later load of the display supersedes this one. `resumeAt` (100 ns
    // since 1601, 0 none): the recording opens on the picture there, after
    // the intro clip when one plays first. True when the load was started.
    bool LoadRecording(const std::string& file, int displayId, const PemoRcvTime* begin, const PemoRcvTime* end,
                       bool intro, PemoRcvTime resumeAt = 0);
    bool DisconnectPlayer(int displayId, bool forgetPassword);
    void DisconnectAllPlayers();
    bool IsAnyPlayerConnected() const;
    // Asks for the password until the receiver accepts one or the operator
    // gives up; `then` gets true with the accepted password, or false. The
    // test runs in the display's lane; the prompt is the operator's.
    using PasswordAnswer = std::function<void(bool accepted, CSecret& password)>;
    void AskRecordingPassword(int displayId, const std::string& file, PasswordAnswer then);
    // The password a reader of the program's own needs for the player's
    // recording: the one given here, else the receiver's; empty when none.
    CSecret RecordingPassword(const CPlayerWnd& player);

    // Synchronous playback: every member is reloaded as a recording set
    // over the group's common range, once every member's information is in
    // (read on each member's job thread). False on a logged failure found at
    // once; `failed` is called for one found later.
    bool AddToSynchronousPlayback(int displayId, std::function<void()> failed = nullptr);
    bool RemoveFromSynchronousPlayback(int displayId);
    // Widens [begin, end] (seconds since 1970, 0 unset) to take in a
    // recording's information (a member whose information cannot be read,
    // or whose password the operator did not give, widens nothing).
    static void WidenRecordingRange(const ReceiverRecordingInfo& info, uint32_t& begin, uint32_t& end);
    // Reads a recording's information in the display's lane, asking for its
    // password when it needs one; `then` gets true with the information, or
    // false when it cannot be read or the operator gave no password.
    using InfoAnswer = std::function<void(bool read, const ReceiverRecordingInfo& info)>;
    void ReadRecordingInfo(int displayId, const std::string& file, InfoAnswer then);

    uint32_t GetDisplayOptions(int displayId) const;
    bool SetDisplayOptions(int displayId, uint32_t flags);
    void SetKeepAspectRatio(bool on);
    bool KeepAspectRatio() const { return m_keepAspect; }
    // The on-screen text for one display, or every display for 0.
    void ApplyOverlaySettings(const OverlaySettings& settings, int displayId);

    // The intro clip every load plays first; empty for none.
    void SetIntroVideo(const std::string& path) { m_introVideo = path; }
    const std::string& IntroVideo() const { return m_introVideo; }
    void SetPasswordPrompts(PasswordPrompt prompt, RetryPrompt retry);
    // Runs file work (the recording-set files of synchronous playback) off
    // the GUI thread: `work` on a worker, then `done` on the GUI thread, or
    // neither when the window is going. Without a runner the work runs in
    // place.
    using FileJobRunner = std::function<void(std::function<void()> work, std::function<void()> done)>;
    void SetFileJobRunner(FileJobRunner runner) { m_fileJobs = std::move(runner); }
    // True while a join's recording-set files are being written.
    bool WritingSyncSets() const { return m_setFilesBusy; }

    // Live sources: the settings database their rows come from (null: no
    // source can be connected). Ids outside 1000 to 1005 are refused.
    void SetSettingsLink(CDBLink* link) { m_settingsLink = link; }
    CDBLink* SettingsLink() const { return m_settingsLink; }
    bool ConnectPlayerToSource(int displayId, uint32_t sourceId);
    // The live source a display shows; 0 when none.
    uint32_t GetPlayerSourceId(int displayId) const;

    DisplayEngineIfc* Engine() const { return m_engine; }
    QObject* MainWindow() const { return m_mainWindow; }
    // What the players' menus show of the main window: full screen on, its
    // menu bar visible. Without a query: not full screen, menu bar shown.
    struct SMainViewState
    {
        bool fullScreen = false;
        bool menuBarVisible = true;
    };
    void SetMainViewStateQuery(std::function<SMainViewState()> query) { m_mainViewState = std::move(query); }
    SMainViewState MainViewState() const { return m_mainViewState ? m_mainViewState() : SMainViewState{}; }
    // The player's window rectangle in frame coordinates.
    QRect PlayerRect(int displayId) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct SyncJoin;
    // The steps of a load, each checking that the load is still current.
    void OnLoadInfo(int displayId, uint64_t ticket, const std::string& file, std::optional<PemoRcvTime> begin,
                    std::optional<PemoRcvTime> end, bool intro, PemoRcvTime resumeAt,
                    const PemoAsyncAnswer& answer, bool afterPassword);
    void QueueLoad(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                   std::optional<PemoRcvTime> end, bool intro, PemoRcvTime resumeAt);
    void OnReadInfo(int displayId, const std::string& file, const InfoAnswer& then, const PemoAsyncAnswer& answer,
                    bool afterPassword);
    void WriteSyncSets(const std::shared_ptr<SyncJoin>& join);
    void FinishSyncJoin(const std::shared_ptr<SyncJoin>& join);
    void RebuildCells();
    std::vector<int> PlayerIds() const;
    void PostToMain(int message, intptr_t wParam, intptr_t lParam = 0);

    DisplayEngineIfc* m_engine;
    QObject* m_mainWindow;
    std::function<SMainViewState()> m_mainViewState;
    CDBLink* m_settingsLink = nullptr;
    int m_layout = LayoutQuad;
    int m_previousLayout = LayoutSingle;
    int m_activeDisplay = kFirstPlayerId;
    bool m_keepAspect = true;
    std::map<int, CPlayerWnd*> m_players; // Qt children, ids 1000 to 1005
    std::vector<int> m_cells;
    std::string m_introVideo;
    PasswordPrompt m_passwordPrompt;
    RetryPrompt m_retryPrompt;
    FileJobRunner m_fileJobs;
    bool m_setFilesBusy = false;                            // a join's files are being written
    std::vector<std::shared_ptr<SyncJoin>> m_setFilesWaiting; // joins waiting for that
};
