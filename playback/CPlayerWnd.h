// The window of one display (ids 1000 to 1005). It stands in the receiver's
// frame sink for the window handle: the receiver's presenter thread hands it
// pictures, which wait in a one-slot mailbox until the GUI thread paints the
// newest one, so a picture is never drawn while it is being replaced. Around
// that it keeps the display's connection state, the recording and its
// password, the intro-clip switch, the playback status under its own lock,
// and zoom and pan of the picture.
//
// Threads: the sink operations and PlaybackNotifyCallback run on receiver
// threads and only touch the mailbox, the target size and the status (under
// m_statusLock), then post events. Everything else is GUI-thread only.
#pragma once

#include "base/CSecret.h"
#include "media/DewarpParams.h"
#include "playback/MotionHooks.h"
#include "playback/PlaybackStatus.h"
#include "playback/LiveSources.h"
#include "playback/PlayerZoom.h"
#include "receiver/include/pemo_sink.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CDBLink;
class CDisplayFrame;
class DisplayEngineIfc;
struct S_RESOURCE_ITEM;

// Connection states of a display.
enum EConnectionState
{
    ConnectionNone = 0,
    ConnectionLive = 1,
    ConnectionRecording = 2,
    ConnectionRecordingSet = 3,
};

class CPlayerWnd : public QWidget
{
    Q_OBJECT
public:
    static constexpr uint64_t kNoEnd = ~0ULL; // the requested end when none was given

    // `engine` may be null (no receiver); `mainWindow` receives the posted
    // messages. Both outlive the window.
    CPlayerWnd(int displayId, CDisplayFrame& frame, DisplayEngineIfc* engine, QObject* mainWindow);
    ~CPlayerWnd() override;

    // Registers the display with the receiver: the sink, the audio stream
    // id and the feedback list. Called once after construction.
    void Create();
    // Ends the display's connection in the receiver, waiting for the
    // display's threads; once, before Destroy. The display frame calls it
    // for the six displays at once, each on a thread of its own, after it
    // has turned their status callbacks off.
    void StopDisplay();
    // Releases the display in the receiver; no receiver call reaches the
    // window afterwards. Called by the display frame before it deletes the
    // window, and by the destructor when it was not.
    void Destroy();

    int DisplayId() const { return m_displayId; }

    int ConnectionState() const { return m_connectionState; }
    void SetConnectionState(int state);
    // Clears what the window shows, resets the status and queues the
    // disconnection; the state becomes 0 at once. A camera sequence ends
    // with it.
    void Disconnect();

    // Live sources (the live-viewing editions). ConnectSource reads the
    // source's T_SOURCE row (nothing changes without one), disconnects the
    // player first unless it is a sequence step, and queues the connection;
    // the state is live at once and the outcome comes from the proxy.
    // True.
    bool ConnectSource(uint32_t sourceId, bool sequenceStep);
    // Starts the sequence's steps on this display, the first source at
    // once; false when its steps cannot be read.
    bool StartSequence(uint32_t sequenceId);
    // Ends the sequence; the display stays on its current source.
    void StopSequence();
    // The sequence timer's tick (every second while steps exist).
    void OnSequenceTimer();
    uint32_t SourceId() const { return m_sourceId; }
    const std::string& SourceName() const { return m_sourceName; }
    const CameraSequence& Sequence() const { return m_sequence; }

    const std::string& FileName() const { return m_fileName; }
    void SetFileName(const std::string& file) { m_fileName = file; }
    // The password the operator gave for the recording (empty when none
    // was given here), and whether the receiver holds one for it.
    const CSecret& Password() const { return m_password; }
    bool HasPassword() const { return m_passwordHeld || !m_password.Empty(); }
    // The display's recording-set database, removed when the window
    // closes; empty until synchronous playback made one.
    const std::string& RecordingSetPath() const { return m_recordingSetPath; }
    // Takes `path` as the display's database; one it had before is removed.
    void SetRecordingSetPath(const std::string& path);
    void SetPassword(CSecret password) { m_password = std::move(password); }
    void SetPasswordHeld() { m_passwordHeld = true; }
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);

    // The range and the place (0: none) the recording was asked for with:
    // the load that replaces the intro clip opens it there.
    void SetRequestedRange(const PemoRcvTime* begin, const PemoRcvTime* end, PemoRcvTime first = 0);
    uint64_t RequestedBegin() const { return m_requestedBegin; }
    uint64_t RequestedEnd() const { return m_requestedEnd; }
    bool IsPlayingIntro() const { return m_intro; }
    void SetPlayingIntro(bool intro) { m_intro = intro; }

    // Status, each under the lock.
    PlaybackStatus GetPlaybackStatus() const;
    bool IsInSyncPlayback() const;
    void SetInSyncPlayback(bool on);
    void SetSyncRange(uint32_t begin, uint32_t end);
    // The place (100 ns since 1601) the display joins its group at while it
    // is reloaded as a recording set (the display frame queued the seek
    // there behind the load); 0 once the set is loaded, and after a reset.
    void SetJoinTime(PemoRcvTime place);
    void SetPlayMarks(uint32_t markA, uint32_t markB);
    void SetRecordingInfo(const ReceiverRecordingInfo& info);
    void ResetPlaybackStatus();

    // Receiver option flags of the display.
    uint32_t GetOptFlags() const;
    void SetOptFlags(uint32_t flags);
    bool HasOptionFlag(uint32_t bit) const { return (GetOptFlags() & bit) != 0; }
    void ToggleOptionFlag(uint32_t bit) { SetOptFlags(GetOptFlags() ^ bit); }

    // Zoom and pan.
    double GetZoom() const { return m_zoom.Zoom(); }
    const CPlayerZoom& Zoom() const { return m_zoom; }
    void SetZoomFactor(double zoom);
    void ZoomIn(const QPoint& at);
    void ZoomOut(const QPoint& at);
    // Closes gaps for a window of that size and hands the view to the
    // receiver; true when it took it.
    bool ApplyZoom(int width, int height);
    // The display frame moved or sized the window: the size the receiver
    // composes for follows, and the zoom is clamped to it.
    void Placed();

    // Motion detection: the detector and the hooks the receiver calls. On,
    // the receiver hands this display's pictures to the hooks and the paint
    // draws their overlay; off, neither.
    CMotionHooks& Motion() { return m_motion; }
    void EnableMotionDetection(bool on);
    // The detector's settings, one T_MOTION_DETECTOR row and its
    // T_MOTION_DETECTOR_ZONE rows per display. Without a row the detector
    // gets sensitivity 1.0, suppression 0.0 and threshold 25.5; the zones
    // read replace the detector's. Load is false only when a query fails;
    // Save writes all in one transaction, kDBOk or the failing code (then
    // nothing is changed).
    bool LoadMotionSettings(CDBLink& link);
    int SaveMotionSettings(CDBLink& link);
    // Makes the motion-configuration dialog of a player (the program
    // installs it; the dialogs live above this folder).
    using MotionConfigOpener = std::function<QWidget*(CPlayerWnd& player)>;
    static void SetMotionConfigOpener(MotionConfigOpener opener);
    // Opens the configuration dialog, once, and shows it; nothing without
    // a receiver. The dialog saves through the player when it closes.
    void ShowMotionConfig();
    QWidget* MotionConfig() const { return m_motionConfig.data(); }

    // Video processing of the display, one T_VIDEO_PROCESSING row. The
    // dialogs change the record and the parameters in place; the dewarp
    // text pointer is set only by GetDewarpingParameters. Load is false
    // only when the query fails (no row leaves the options as they are);
    // Save replaces the row in a transaction, kDBOk or the failing code.
    VideoProcessingOptions& VideoProcessing() { return m_videoProcessing; }
    DewarpParams& Dewarp() { return m_dewarp; }
    bool LoadVideoProcessing(CDBLink& link);
    int SaveVideoProcessing(CDBLink& link);
    // Points the options' text at the current parameter text and returns it.
    const char* GetDewarpingParameters();
    // Hands the options to the receiver; nothing without one.
    void QueueVideoProcessing();
    // A load in progress (the information, the password, the open): the
    // window shows the busy cursor and the recording's name until the first
    // picture comes, the load fails or another one starts. BeginLoading
    // gives the load's ticket; a step of an older load finds its ticket
    // stale and stops. Until LoadQueued no picture can be the load's own:
    // one coming before (the ended connection's last) leaves the load be.
    uint64_t BeginLoading();
    bool IsLoadTicket(uint64_t ticket) const { return m_loading && ticket == m_loadTicket; }
    bool IsLoading() const { return m_loading; }
    void LoadQueued() { m_loadQueued = true; }
    void EndLoading();

    // The library's status callback: `user` is the player given at
    // registration. Runs on a receiver thread. An answer to a request
    // (PemoAsyncAnswer) goes to the engine interface on the GUI thread.
    static int PlaybackNotifyCallback(uint32_t displayId, const ReceiverStatus* status);
    void OnPlaybackNotify(const ReceiverStatus& status);

    // The sink table registered for this display.
    const PemoFrameSinkOps* SinkOps() const { return &m_sinkOps; }
    // The picture the window shows now, for tests and snapshots of the
    // screen; null when none, or when it was not composed for the window.
    QImage CurrentPicture() const;
    // Pictures presented so far (GUI thread view).
    uint64_t PresentedCount() const { return m_presentedCount; }
    // The time of the picture the window shows (100 ns since 1601); 0 when
    // it shows none, or a blank one. In fast play it runs ahead of the last
    // status, which comes only every few pictures. GUI thread.
    int64_t ShownPictureTime() const;
    // Loads a resource item as a drop of it on this window would, after
    // the caller's event has returned.
    void PostResourceItem(S_RESOURCE_ITEM item);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A resource item dragged onto the display: a recording is accepted and,
    // dropped, loaded into this display (WM_USER_DROP_RESOURCE).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Sink operations (receiver threads).
    static void SinkPresent(void* user, PemoFrame* frame);
    static void SinkGetTarget(void* user, PemoTarget* out);
    static void SinkClear(void* user);
    static void SinkDetached(void* user);
    void PostFrameReady();
    // GUI thread: takes the newest picture from the mailbox.
    void TakeFrame();
    void ReleaseCurrent();
    void UpdateTarget();
    void ReplaceIntro();
    void PaintIdle(QPainter& painter);
    void PaintFrame(QPainter& painter, const PemoFrame& frame);
    void ShowContextMenu(const QPoint& globalPos);

public:
    // Fills the display menu with its entries in their states for now.
    void BuildContextMenu(QMenu& menu);

private:
    void LoadDroppedItem(const S_RESOURCE_ITEM& item);

    const int m_displayId;
    CDisplayFrame& m_frame;
    DisplayEngineIfc* m_engine;
    QObject* m_mainWindow;
    bool m_registered = false;
    bool m_stopped = false; // StopDisplay has run

    int m_connectionState = ConnectionNone;
    std::string m_fileName; // UTF-8
    CSecret m_password;          // UTF-8, empty when none
    bool m_passwordHeld = false; // by the receiver
    std::string m_recordingSetPath;
    uint64_t m_requestedBegin = 0;
    uint64_t m_requestedEnd = kNoEnd;
    PemoRcvTime m_requestedFirst = 0;
    std::atomic<bool> m_intro{false}; // read by the notify callback
    QString m_caption;

    uint32_t m_sourceId = 0; // the live source shown; 0 none
    std::string m_sourceName;
    CameraSequence m_sequence;
    QTimer m_sequenceTimer; // timer 1717

    mutable std::mutex m_statusLock;
    PlaybackStatus m_status; // guarded by m_statusLock

    VideoProcessingOptions m_videoProcessing{};
    DewarpParams m_dewarp;

    CMotionHooks m_motion; // guards itself: used on the receiver's decode thread
    QPointer<QWidget> m_motionConfig; // the open configuration dialog
    CPlayerZoom m_zoom;
    QPoint m_lastDrag; // screen coordinates while panning

    PemoFrameSinkOps m_sinkOps{};
    std::atomic<PemoFrame*> m_mailbox{nullptr};   // the newest presented picture, not yet taken
    std::atomic<bool> m_framePosted{false};       // a frame-ready event is on its way
    std::atomic<bool> m_clearRequested{false};    // the connection ended: drop the picture shown
    std::atomic<int32_t> m_targetWidth{0};        // device pixels, read by get_target
    std::atomic<int32_t> m_targetHeight{0};
    std::atomic<double> m_targetRatio{1.0};
    PemoFrame* m_current = nullptr; // GUI thread: the picture painted
    uint64_t m_loadTicket = 0;      // GUI thread
    bool m_loading = false;         // GUI thread
    bool m_loadQueued = false;      // GUI thread: the load went to the receiver
    uint64_t m_presentedCount = 0;
};
