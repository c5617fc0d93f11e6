// The player window: frame sink, status copy, zoom and pan, context menu.
#include "playback/CPlayerWnd.h"

#include "audio/AudioManager.h"
#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "playback/CDisplayFrame.h"
#include "playback/DisplayEngineIfc.h"
#include "playback/OsdPainter.h"
#include "playback/PlaybackEvents.h"
#include "playback/PlaybackTexts.h"
#include "playback/ReceiverAudio.h"
#include "playback/RecordingSetDatabase.h"
#include "playback/ResourceItem.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace
{
// Colours of a display that shows nothing.
const QColor kIdleBackground(50, 50, 255);
const QColor kCaptionColour(246, 237, 85);

// The messages the receiver once forwarded from the display's window; kept
// for the registration call, which the receiver now answers without effect.
constexpr uint32_t kFeedbackMessages[] = {0x0400 + 123, 0x0400 + 124, 0x0201, 0x0202, 0x0204,
                                          0x0203,       0x0206,       0x020A, 0x0200, 0};

// Display-menu commands.
enum EDisplayCommand
{
    CmdSingleView = 5000,
    CmdQuadView = 5001,
    CmdFullScreen = 5002,
    CmdShowMenuBar = 5028,
    CmdLoudspeaker = 5126,
    CmdMainMenuBar = 132, // the main window's own toggle of its menu bar
    CmdDisconnect = 5006,
    CmdLeftView = 5023,
    CmdTopView = 5024,
    CmdKeepAspectRatio = 5026,
    CmdKeepNativeAspect = 5037,
    CmdSynchronousPlayback = 5097,
    Cmd3x2View = 5059,
    CmdDisconnectAll = 5107,
};

// WM_USER_DROP_RESOURCE: the dropped item travels with the message and
// goes with it.
class CResourceDropEvent : public CFrameMessageEvent
{
public:
    // Takes the item by value and moves it in, so the event holds its own copy. Qt deletes a
    // posted event after delivery, so a reference from Item() must not be kept beyond the handler.
    explicit CResourceDropEvent(S_RESOURCE_ITEM item)
        : CFrameMessageEvent(WM_USER_DROP_RESOURCE), m_item(std::move(item))
    {
    }
    const S_RESOURCE_ITEM& Item() const { return m_item; }

private:
    S_RESOURCE_ITEM m_item;
};

// A display takes recordings only: sources and sequences belong to the
// live editions.
std::optional<S_RESOURCE_ITEM> AcceptedItem(const QMimeData* data)
{
    // Gives the item a drag carries, or nothing when the display must refuse it. The enter, move
    // and drop handlers share this test, so what is accepted while hovering is also accepted on
    // release.
    if (data == nullptr)
        return std::nullopt;
    std::optional<S_RESOURCE_ITEM> item = TakeResourceItem(*data);
    if (!item || item->kind != kResourceRecording || item->path.empty())
        return std::nullopt;
    return item;
}

} // namespace

// The window is a child of the display frame, so Qt deletes it with the frame. Both engine and
// mainWindow may be null, which is why their uses test them first.
CPlayerWnd::CPlayerWnd(int displayId, CDisplayFrame& frame, DisplayEngineIfc* engine, QObject* mainWindow)
    : QWidget(&frame), m_displayId(displayId), m_frame(frame), m_engine(engine), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("player%1").arg(displayId));
    // Qt erases nothing before a paint with these two attributes, so each branch of paintEvent has
    // to cover the whole window itself, or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves must arrive without a pressed button too, because mouseMoveEvent shows the open hand
    // over a zoomed picture.
    setMouseTracking(true);
    setAcceptDrops(true);
    m_status.received.size = sizeof(ReceiverStatus);

    m_sinkOps.struct_size = sizeof(PemoFrameSinkOps);
    m_sinkOps.version = PEMO_SINK_VERSION;
    // Pictures composed by the receiver for the window's size; the window
    // converts none itself.
    m_sinkOps.accepted_formats = PEMO_PIX_RGB32;
    // The sink callbacks are static and get this pointer back as their user argument. The window
    // and m_sinkOps must therefore stay in place as long as the engine has the sink.
    m_sinkOps.user = this;
    m_sinkOps.present = &CPlayerWnd::SinkPresent;
    m_sinkOps.get_target = &CPlayerWnd::SinkGetTarget;
    m_sinkOps.view_changed = nullptr;
    m_sinkOps.clear = &CPlayerWnd::SinkClear;
    m_sinkOps.detached = &CPlayerWnd::SinkDetached;
}

// The display is taken from the engine before the frames go. A frame can be held in two places, as
// the one on screen and as the one waiting in the mailbox, and both must be released here.
CPlayerWnd::~CPlayerWnd()
{
    Destroy();
    ReleaseCurrent();
    if (PemoFrame* pending = m_mailbox.exchange(nullptr))
        pending->release(pending);
}

// Does nothing without a receiver or when already registered, so it may be called again. After
// Destroy() it registers the display anew.
void CPlayerWnd::Create()
{
    if (m_engine == nullptr || !m_engine->HasReceiver() || m_registered)
        return;
    // The target size is stored before the sink is added, because SinkGetTarget may be asked as
    // soon as the engine knows it and would otherwise report an outdated size.
    UpdateTarget();
    int rc = m_engine->AddDisplaySink(m_displayId, &m_sinkOps);
    if (rc != 0)
        AppLog().Log(LogLevel::Debug, "CreatePlayer> AddDisplayEx failed for display %d: %d", m_displayId, rc);
    m_registered = true;
    m_stopped = false;
    // Display ids count from 1000 and audio streams from 0: display 1002 gets stream 2.
    m_engine->SetAudioStreamId(m_displayId, m_displayId - 1000);
    m_engine->RegisterFeedbackEx(m_displayId, kFeedbackMessages);
}

// Disconnects at most once per registration: m_stopped remains set until Create() clears it. A
// caller may therefore stop the display early, and Destroy() will not disconnect it a second time.
void CPlayerWnd::StopDisplay()
{
    if (m_engine == nullptr || !m_registered || m_stopped || !m_engine->HasReceiver())
        return;
    m_engine->DisconnectDisplayNow(m_displayId);
    m_stopped = true;
}

// May be called repeatedly, since m_registered is cleared at the end. The recording set file is
// removed even when there is no receiver, because the window owns that file and not the engine.
void CPlayerWnd::Destroy()
{
    if (m_engine != nullptr && m_registered && m_engine->HasReceiver())
    {
        // The notification is withdrawn first, so that the disconnect and the deletion that follow
        // are not reported to a window being torn down. Keep this order.
        m_engine->SetPlaybackNotify(m_displayId, nullptr, nullptr);
        StopDisplay();
        m_engine->DelDisplay(m_displayId);
    }
    m_registered = false;
    m_connectionState = ConnectionNone;
    RemoveRecordingSetFile(m_recordingSetPath);
    m_recordingSetPath.clear();
}

// The window owns the file behind this path and removes it when another path replaces it or in
// Destroy(). Setting the same path again must return early, or the file still in use would be
// removed.
void CPlayerWnd::SetRecordingSetPath(const std::string& path)
{
    if (path == m_recordingSetPath)
        return;
    RemoveRecordingSetFile(m_recordingSetPath);
    m_recordingSetPath = path;
}

// Any state may be set, but ConnectionNone also forgets the display's audio and releases both the
// waiting and the shown frame, so a later connection does not start with the old picture.
void CPlayerWnd::SetConnectionState(int state)
{
    m_connectionState = state;
    if (state == ConnectionNone)
    {
        ForgetDisplayAudio(m_displayId);
        // The picture of the ended connection is not shown again.
        if (PemoFrame* pending = m_mailbox.exchange(nullptr))
            pending->release(pending);
        ReleaseCurrent();
    }
    update();
    m_frame.SetActivePlayer(m_displayId, false);
}

// Returns the window to its idle state at once, while the receiver's own disconnect is merely
// queued. Everything that describes the recording is cleared, including the password, the
// requested range and the status copy.
void CPlayerWnd::Disconnect()
{
    EndLoading();
    StopSequence();
    m_sourceId = 0;
    m_sourceName.clear();
    m_caption.clear();
    m_fileName.clear();
    m_password.Clear();
    m_passwordHeld = false;
    m_requestedBegin = 0;
    m_requestedEnd = kNoEnd;
    m_requestedFirst = 0;
    m_intro = false;
    ResetPlaybackStatus();
    ReleaseCurrent();
    // This only schedules a paint. The event loop runs it later, when m_connectionState below has
    // become ConnectionNone, so the idle view is drawn.
    update();
    if (m_engine != nullptr)
        m_engine->QueueDisconnectDisplay(m_displayId);
    m_connectionState = ConnectionNone;
    ForgetDisplayAudio(m_displayId);
    m_frame.SetActivePlayer(m_displayId, false);
}

void CPlayerWnd::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

// The times come as pointers so that a missing bound can be told from a real one: a null begin is
// stored as 0, a null end as kNoEnd. The values are kept for ReplaceIntro(), which loads the
// recording later.
void CPlayerWnd::SetRequestedRange(const PemoRcvTime* begin, const PemoRcvTime* end, PemoRcvTime first)
{
    m_requestedBegin = begin != nullptr ? static_cast<uint64_t>(*begin) : 0;
    m_requestedEnd = end != nullptr ? static_cast<uint64_t>(*end) : kNoEnd;
    m_requestedFirst = first;
}

// Returns a copy made under the lock, so the caller can read it at leisure while
// OnPlaybackNotify() writes the next status.
PlaybackStatus CPlayerWnd::GetPlaybackStatus() const
{
    std::scoped_lock lock(m_statusLock);
    return m_status;
}

bool CPlayerWnd::IsInSyncPlayback() const
{
    std::scoped_lock lock(m_statusLock);
    return m_status.inSyncPlayback;
}

void CPlayerWnd::SetInSyncPlayback(bool on)
{
    std::scoped_lock lock(m_statusLock);
    m_status.inSyncPlayback = on;
}

// The flag and both bounds change under one lock, so a reader never sees the display in the group
// with the bounds of an earlier range.
void CPlayerWnd::SetSyncRange(uint32_t begin, uint32_t end)
{
    std::scoped_lock lock(m_statusLock);
    m_status.inSyncPlayback = true;
    m_status.setBegin = begin;
    m_status.setEnd = end;
}

void CPlayerWnd::SetJoinTime(PemoRcvTime place)
{
    std::scoped_lock lock(m_statusLock);
    m_status.joinTime = place;
}

void CPlayerWnd::SetPlayMarks(uint32_t markA, uint32_t markB)
{
    std::scoped_lock lock(m_statusLock);
    m_status.markA = markA;
    m_status.markB = markB;
}

// The text behind info_text belongs to the caller, so it is copied into infoText and the stored
// pointer is set to null. A reader must take the text from infoText.
void CPlayerWnd::SetRecordingInfo(const ReceiverRecordingInfo& info)
{
    std::string text = info.info_text != nullptr ? info.info_text : "";
    std::scoped_lock lock(m_statusLock);
    m_status.info = info;
    m_status.info.info_text = nullptr;
    m_status.infoText = std::move(text);
}

// A fresh status has its size field filled in again, as in the constructor, so the record states
// its length even before a notification has arrived.
void CPlayerWnd::ResetPlaybackStatus()
{
    std::scoped_lock lock(m_statusLock);
    m_status = PlaybackStatus{};
    m_status.received.size = sizeof(ReceiverStatus);
}

// A result of 0 means either that no flag is set or that the flags could not be read; the caller
// cannot tell the two apart.
uint32_t CPlayerWnd::GetOptFlags() const
{
    uint32_t flags = 0;
    if (m_engine == nullptr || !m_engine->HasReceiver() || !m_engine->GetOptFlags(m_displayId, flags))
        return 0;
    return flags;
}

void CPlayerWnd::SetOptFlags(uint32_t flags)
{
    if (m_engine != nullptr && m_engine->HasReceiver())
        m_engine->SetOptFlags(m_displayId, flags);
}

void CPlayerWnd::SetZoomFactor(double zoom)
{
    m_zoom.SetZoomFactor(zoom, width(), height());
    ApplyZoom(width(), height());
}

// Changes m_zoom and the cursor but does not tell the engine. The receiver composes the new view
// after ApplyZoom() or a resize has passed the values on. The same holds for ZoomOut().
void CPlayerWnd::ZoomIn(const QPoint& at)
{
    m_zoom.ZoomIn(at.x(), at.y());
    if (m_zoom.IsZoomed())
        setCursor(Qt::OpenHandCursor);
}

void CPlayerWnd::ZoomOut(const QPoint& at)
{
    m_zoom.ZoomOut(at.x(), at.y());
    if (!m_zoom.IsZoomed())
        unsetCursor();
}

// Fits the zoom to the given size, then hands it to the receiver, which does the scaling. Returns
// true when the engine answers 0; without a receiver m_zoom is still updated but the result is
// false. The offsets are cut to whole numbers, so 12.7 goes out as 12.
bool CPlayerWnd::ApplyZoom(int width, int height)
{
    m_zoom.ApplyZoom(width, height);
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return false;
    return m_engine->SetZoom(m_displayId, m_zoom.Zoom(), static_cast<int>(m_zoom.OffsetX()),
                             static_cast<int>(m_zoom.OffsetY())) == 0;
}

void CPlayerWnd::Placed()
{
    UpdateTarget();
    ApplyZoom(width(), height());
}

// Both hooks get the same m_motion object, so what the frame callback finds is at hand for the
// overlay callback. They are set and removed as a pair.
void CPlayerWnd::EnableMotionDetection(bool on)
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return;
    m_engine->SetPostProcessFunc(m_displayId, on ? &CMotionHooks::MotionFrameCallback : nullptr,
                                 on ? &m_motion : nullptr);
    m_engine->SetOvlDrawCallback(m_displayId, on ? &CMotionHooks::MotionOverlayCallback : nullptr,
                                 on ? &m_motion : nullptr);
}

namespace
{
// An engine's answer on its way to the GUI thread.
class CAsyncAnswerEvent : public QEvent
{
public:
    // The type is registered on the first call and kept. C++ makes the initialization of a local
    // static thread-safe, which matters because the engine's callback and the GUI thread both call
    // this.
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit CAsyncAnswerEvent(const PemoAsyncAnswer& answer) : QEvent(EventType()), m_answer(answer)
    {
        // Valid during the callback only.
        m_answer.file = nullptr;
    }
    const PemoAsyncAnswer& Answer() const { return m_answer; }

private:
    PemoAsyncAnswer m_answer;
};
} // namespace

// Receives two kinds of record through one signature and tells them apart by size, so the two
// types must differ in size. The user pointer is read before the kind is known, so both need it at
// the same place.
int CPlayerWnd::PlaybackNotifyCallback(uint32_t /*displayId*/, const ReceiverStatus* status)
{
    if (status == nullptr || status->user == nullptr)
        return 0;
    auto* self = static_cast<CPlayerWnd*>(status->user);
    // The two records share their first word, their size.
    if (status->size == sizeof(PemoAsyncAnswer))
    {
        // postEvent may be called from any thread and takes ownership of the event. The answer is
        // copied into it, since the engine's record need not outlive this call.
        QCoreApplication::postEvent(self,
                                    new CAsyncAnswerEvent(*reinterpret_cast<const PemoAsyncAnswer*>(status)));
        return 0;
    }
    self->OnPlaybackNotify(*status);
    return 0;
}

// Marks a load as begun and returns a ticket one higher than the last, by which a caller can tell
// whether a newer load has started meanwhile. m_loadQueued is reset so that pictures still
// arriving from the previous recording do not end the busy state.
uint64_t CPlayerWnd::BeginLoading()
{
    m_loading = true;
    m_loadQueued = false;
    setCursor(Qt::BusyCursor);
    update();
    return ++m_loadTicket;
}

void CPlayerWnd::EndLoading()
{
    // Without this test a call outside a load would also remove the hand cursor of a zoomed
    // picture.
    if (!m_loading)
        return;
    m_loading = false;
    unsetCursor();
    update();
}

// Copies the status under the lock and then posts messages, so the GUI work happens on the GUI
// thread and not inside the receiver's callback.
void CPlayerWnd::OnPlaybackNotify(const ReceiverStatus& status)
{
    std::string text = status.text != nullptr ? status.text : "";
    {
        std::scoped_lock lock(m_statusLock);
        // Copies no more than the sender filled in and no more than fits here; a size of 0 counts
        // as a full record. After a shorter record, the fields beyond its end keep their earlier
        // values.
        size_t bytes = std::min<size_t>(sizeof(ReceiverStatus), status.size != 0 ? status.size : sizeof(ReceiverStatus));
        std::memcpy(&m_status.received, &status, bytes);
        // The sender's text was copied above and may vanish after the callback, so the raw pointer
        // is not kept.
        m_status.received.text = nullptr;
        // Must be worked out before statusText is overwritten below. An empty text does not count
        // as a change.
        bool changed = m_status.inSyncPlayback && !text.empty() && text != m_status.statusText;
        m_status.textChangedInSync = changed;
        m_status.statusText = text;
    }
    // While an intro plays, the first status that carries a text and is not in the playing state
    // asks for the real recording.
    if (m_intro && status.text != nullptr && status.state != PEMO_STATE_PLAYING)
        PostFrameMessage(this, new CFrameMessageEvent(WM_USER_REPLACE_INTRO));
    if (m_mainWindow != nullptr)
        PostFrameMessage(m_mainWindow, new CFrameMessageEvent(WM_APP_PLAYBACK_STATUS, m_displayId));
}

void CPlayerWnd::ReplaceIntro()
{
    if (!m_intro)
        return;
    // Cleared before the load, because several notifications may each have posted
    // WM_USER_REPLACE_INTRO. The first message loads the recording and the others return above.
    m_intro = false;
    if (m_engine == nullptr)
        return;
    std::optional<PemoRcvTime> begin;
    std::optional<PemoRcvTime> end;
    if (m_requestedBegin != 0)
        begin = static_cast<PemoRcvTime>(m_requestedBegin);
    if (m_requestedEnd != 0)
        end = static_cast<PemoRcvTime>(m_requestedEnd);
    m_engine->QueueLoadRecording(m_displayId, m_fileName, begin, end, m_requestedFirst);
}

// The frame now belongs to the window, which must release it once. The mailbox holds one frame: if
// A and then B arrive before the GUI thread looks, B displaces A and A is released unseen. A slow
// GUI thus skips pictures instead of falling behind.
void CPlayerWnd::SinkPresent(void* user, PemoFrame* frame)
{
    auto* self = static_cast<CPlayerWnd*>(user);
    if (PemoFrame* old = self->m_mailbox.exchange(frame))
        old->release(old);
    // A display outside the layout (sized 0x0) costs the GUI thread
    // nothing: its newest picture waits in the mailbox until it is shown.
    if (self->m_targetWidth.load() > 0 && self->m_targetHeight.load() > 0)
        self->PostFrameReady();
}

// Answers from atomics that UpdateTarget() fills on the GUI thread, so the receiver's thread need
// not touch the widget. The sizes are device pixels.
void CPlayerWnd::SinkGetTarget(void* user, PemoTarget* out)
{
    auto* self = static_cast<CPlayerWnd*>(user);
    out->width = self->m_targetWidth.load();
    out->height = self->m_targetHeight.load();
    out->device_pixel_ratio = self->m_targetRatio.load();
}

// The frame on screen is not released here, because the GUI thread may be painting it. The flag
// leaves that to TakeFrame(), and the message is posted after the flag is set so that it cannot be
// missed.
void CPlayerWnd::SinkClear(void* user)
{
    auto* self = static_cast<CPlayerWnd*>(user);
    self->m_clearRequested = true;
    if (PemoFrame* old = self->m_mailbox.exchange(nullptr))
        old->release(old);
    self->PostFrameReady();
}

void CPlayerWnd::SinkDetached(void* user)
{
    auto* self = static_cast<CPlayerWnd*>(user);
    if (PemoFrame* old = self->m_mailbox.exchange(nullptr))
        old->release(old);
}

void CPlayerWnd::PostFrameReady()
{
    // exchange returns the old value, so just the first caller posts. However many frames arrive,
    // one message is waiting at a time, and it picks up the newest.
    if (!m_framePosted.exchange(true))
        PostFrameMessage(this, new CFrameMessageEvent(WM_USER_FRAME_READY));
}

void CPlayerWnd::TakeFrame()
{
    // Must come before the mailbox is emptied. A frame that arrives later then posts a new
    // message; if the flag were cleared last, a frame slipping in between would lie there with no
    // message to fetch it.
    m_framePosted = false;
    // The clear is handled before the new frame, so a picture presented after a clear request is
    // still shown.
    if (m_clearRequested.exchange(false))
        ReleaseCurrent();
    if (PemoFrame* frame = m_mailbox.exchange(nullptr))
    {
        ReleaseCurrent();
        m_current = frame;
        // Counts the frames taken for display, not those displaced in the mailbox.
        ++m_presentedCount;
    }
}

void CPlayerWnd::ReleaseCurrent()
{
    if (m_current != nullptr)
    {
        m_current->release(m_current);
        m_current = nullptr;
    }
}

void CPlayerWnd::UpdateTarget()
{
    double ratio = devicePixelRatioF();
    m_targetWidth = static_cast<int32_t>(width() * ratio);
    m_targetHeight = static_cast<int32_t>(height() * ratio);
    m_targetRatio = ratio;
    // Shown again: the picture that waited while the display was hidden.
    if (m_targetWidth.load() > 0 && m_targetHeight.load() > 0 && m_mailbox.load() != nullptr)
        PostFrameReady();
}

// Returns 0 when there is no time to show: no frame, a blank frame or no connection. event()
// relies on 0 meaning this.
int64_t CPlayerWnd::ShownPictureTime() const
{
    if (m_current == nullptr || (m_current->flags & PEMO_FRAME_BLANK) != 0 || m_connectionState == ConnectionNone)
        return 0;
    return m_current->time_ft;
}

QImage CPlayerWnd::CurrentPicture() const
{
    if (m_current == nullptr)
        return {};
    // This QImage merely wraps the frame's memory, which is gone once the frame is released. The
    // copy() gives the caller an image of its own.
    if (m_current->pixel_format == PEMO_PIX_RGB32 && m_current->planes[0] != nullptr)
        return QImage(m_current->planes[0], m_current->width, m_current->height, m_current->strides[0],
                      QImage::Format_RGB32)
            .copy();
    return {};
}

bool CPlayerWnd::event(QEvent* event)
{
    // This type is assigned at run time, so it cannot be a case label and is tested before the
    // switch.
    if (event->type() == CAsyncAnswerEvent::EventType())
    {
        if (m_engine != nullptr)
            m_engine->TakeAnswer(static_cast<CAsyncAnswerEvent*>(event)->Answer());
        return true;
    }
    switch (FrameMessageOf(event))
    {
    case WM_USER_FRAME_READY: {
        // Read before TakeFrame(), which may release the frame this time comes from.
        const int64_t before = ShownPictureTime();
        TakeFrame();
        // A picture ends the busy state only after the new load has been queued; earlier ones may
        // still belong to the previous recording.
        if (m_current != nullptr && m_loadQueued)
            EndLoading();
        update();
        // The control bar shows the second of the picture on the screen:
        // told when that second changes, not only at the next status.
        const int64_t after = ShownPictureTime();
        // A step from 10.2 s to 10.9 s sends nothing, the step to 11.0 s sends one message. At 25
        // pictures a second played at normal speed, this is about one message a second instead of
        // 25.
        if (after != 0 && m_mainWindow != nullptr && FileTimeToUnixTime(after) != FileTimeToUnixTime(before))
            PostFrameMessage(m_mainWindow, new CFrameMessageEvent(WM_APP_PLAYBACK_STATUS, m_displayId));
        return true;
    }
    case WM_USER_REPLACE_INTRO:
        ReplaceIntro();
        return true;
    case WM_USER_DROP_RESOURCE:
        // The cast checks that the event really carries an item; a plain message with the same
        // number is swallowed without effect.
        if (auto* drop = dynamic_cast<CResourceDropEvent*>(event))
        {
            const S_RESOURCE_ITEM& item = drop->Item();
            // Drops on this window yield recordings only, but PostResourceItem() accepts any item,
            // so sources and sequences are handled here as well.
            if (item.kind == kResourceSource)
                ConnectSource(static_cast<uint32_t>(item.id), false);
            else if (item.kind == kResourceSequence)
                StartSequence(static_cast<uint32_t>(item.id));
            else
                LoadDroppedItem(item);
        }
        return true;
    default:
        return QWidget::event(event);
    }
}

void CPlayerWnd::PaintIdle(QPainter& painter)
{
    painter.fillRect(rect(), kIdleBackground);
    // The display's number in a badge at (10, 10).
    QRect badge(10, 10, 20, 20);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255), 1.5));
    painter.setBrush(QColor(20, 20, 120));
    painter.drawRoundedRect(QRectF(badge).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Display 1000 is shown as 1, display 1003 as 4.
    painter.drawText(badge, Qt::AlignCenter, QString::number(m_displayId - 999));
    if (!m_caption.isEmpty())
    {
        painter.setPen(kCaptionColour);
        // drawText takes the baseline when given a point, so the ascent is added to bring the top
        // of the text to y = 12. The x of 32 leaves two pixels after the badge, which ends at 30.
        painter.drawText(QPoint(32, 12 + painter.fontMetrics().ascent()), m_caption);
    }
    if (m_loading && !m_fileName.empty())
    {
        // The recording on its way, by name, in the middle of the display.
        QFont name = painter.font();
        name.setBold(false);
        painter.setFont(name);
        painter.setPen(kCaptionColour);
        // Both kinds of separator are searched, so "/data/a/b.rec" and "a\\b.rec" are both shown
        // as "b.rec". A name without a separator is shown whole.
        const size_t slash = m_fileName.find_last_of("/\\");
        const QString shown =
            QString::fromStdString(slash == std::string::npos ? m_fileName : m_fileName.substr(slash + 1));
        painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, shown);
    }
}

// Draws in layers: the picture, then the on-screen display, then the frame's own overlay. The last
// two are placed on the picture's part of the window, which stays the whole window when the frame
// gives no usable rectangle.
void CPlayerWnd::PaintFrame(QPainter& painter, const PemoFrame& frame)
{
    QRectF area = rect();
    QRectF picture = area;
    if (frame.pixel_format == PEMO_PIX_RGB32 && frame.planes[0] != nullptr)
    {
        // Composed by the receiver at the target size, zoom and letterbox
        // included; a picture made for an older size is stretched once.
        QImage image(frame.planes[0], frame.width, frame.height, frame.strides[0], QImage::Format_RGB32);
        painter.drawImage(area, image);
        // The picture's part of the composed frame, in the window's
        // coordinates.
        if (frame.struct_size >= offsetof(PemoFrame, picture) + sizeof(PemoRect) && frame.width > 0 &&
            frame.height > 0 && frame.picture.right > frame.picture.left &&
            frame.picture.bottom > frame.picture.top)
        {
            // The frame is in device pixels, the painter in window units. With a window of 800x600
            // and a frame of 1600x1200 both factors are 0.5, so a picture from (0, 150) to (1600,
            // 1050) lands at (0, 75) with a size of 800x450.
            const double sx = area.width() / frame.width, sy = area.height() / frame.height;
            picture = QRectF(area.left() + frame.picture.left * sx, area.top() + frame.picture.top * sy,
                             (frame.picture.right - frame.picture.left) * sx,
                             (frame.picture.bottom - frame.picture.top) * sy);
        }
    }
    else
    {
        // Not composed for this window (it was outside the layout): the
        // receiver composes it again at the new size. A blank picture is a
        // time the display's recording does not cover, as in a synchronous
        // group of recordings of different times: said in words, so that a
        // dark display is never taken for a fault.
        painter.fillRect(rect(), Qt::black);
        if ((frame.flags & PEMO_FRAME_BLANK) != 0)
        {
            painter.setPen(kCaptionColour);
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, PlaybackText("No recording at this time."));
        }
    }
    PaintOsd(painter, frame.osd, picture.toRect());
    if (frame.ovl_cb != nullptr)
    {
        QRect r = picture.toRect();
        // The right and bottom edges lie one past the last pixel. QRect::right() would give 799
        // for a left of 0 and a width of 800, so the edge is added up by hand to 800.
        PemoRect pict{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        frame.ovl_cb(&painter, &pict, frame.ovl_user);
    }
}

void CPlayerWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The connection state is tested before the frame, so a frame still held after a disconnect is
    // not painted.
    if (m_connectionState == ConnectionNone)
        PaintIdle(painter);
    else if (m_current != nullptr)
        PaintFrame(painter, *m_current);
    else
        painter.fillRect(rect(), Qt::black);
}

void CPlayerWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateTarget();
    // At size zero the zoom is left alone, so it survives while the display is outside the layout.
    // UpdateTarget() above has already stored the zero, which keeps SinkPresent() from posting.
    if (width() > 0 && height() > 0)
    {
        m_zoom.Resize(width(), height());
        if (m_engine != nullptr && m_engine->HasReceiver())
            m_engine->SetZoom(m_displayId, m_zoom.Zoom(), static_cast<int>(m_zoom.OffsetX()),
                              static_cast<int>(m_zoom.OffsetY()));
    }
}

void CPlayerWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_zoom.IsZoomed())
    {
        // Global coordinates are used here and in mouseMoveEvent, so the distance dragged does not
        // depend on where the window lies.
        m_lastDrag = event->globalPosition().toPoint();
        setCursor(Qt::ClosedHandCursor);
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        m_frame.SetActivePlayer(m_displayId, true);
    QWidget::mousePressEvent(event);
}

void CPlayerWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_zoom.IsZoomed())
        return QWidget::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton)
    {
        QPoint now = event->globalPosition().toPoint();
        QPoint delta = now - m_lastDrag;
        // Each move pans by the distance since the last one, not since the press: positions 100,
        // 110, 115 give steps of 10 and 5.
        m_lastDrag = now;
        m_zoom.Pan(delta.x(), delta.y());
        ApplyZoom(width(), height());
        setCursor(Qt::ClosedHandCursor);
    }
    else
    {
        setCursor(Qt::OpenHandCursor);
    }
}

void CPlayerWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // A double click switches to the single view, and from there back to the layout before it. The
    // change is posted, so it runs after this handler has returned.
    int layout = m_frame.Layout() == LayoutSingle ? m_frame.PreviousLayout() : LayoutSingle;
    if (m_mainWindow != nullptr)
        QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(WM_USER_SET_LAYOUT, layout, m_displayId));
}

void CPlayerWnd::wheelEvent(QWheelEvent* event)
{
    // The display frame zooms the active player.
    event->ignore();
}

void CPlayerWnd::contextMenuEvent(QContextMenuEvent* event)
{
    ShowContextMenu(event->globalPos());
}

void CPlayerWnd::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptedItem(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CPlayerWnd::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptedItem(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CPlayerWnd::dropEvent(QDropEvent* event)
{
    // The item is an independent copy, so it can outlive the drag's mime data, which is gone when
    // the deferred load runs.
    std::optional<S_RESOURCE_ITEM> item = AcceptedItem(event->mimeData());
    if (!item)
    {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Posted, so that the drag's source gets its answer before the load
    // (which may ask for a password) runs.
    PostResourceItem(std::move(*item));
}

// Qt owns the posted event and also discards it if the window is destroyed before delivery, so a
// late drop cannot reach a dead window.
void CPlayerWnd::PostResourceItem(S_RESOURCE_ITEM item)
{
    QCoreApplication::postEvent(this, new CResourceDropEvent(std::move(item)));
}

void CPlayerWnd::LoadDroppedItem(const S_RESOURCE_ITEM& item)
{
    const PemoRcvTime begin = static_cast<PemoRcvTime>(item.begin);
    const PemoRcvTime end = static_cast<PemoRcvTime>(item.end);
    // A time of 0 in the item means no bound and is passed as a null pointer. The two locals keep
    // the addresses valid for the length of the call.
    if (m_frame.LoadRecording(item.path, m_displayId, item.begin != 0 ? &begin : nullptr,
                              item.end != 0 ? &end : nullptr, true))
        return;
    // The path is put in after the text has been looked up, so a translation has to keep the %s.
    QMessageBox::information(this, PlaybackText("File open error"),
                             PlaybackText("Cannot load recording '%s'!")
                                 .replace(QStringLiteral("%s"), QString::fromStdString(item.path)));
}

void CPlayerWnd::ShowContextMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    BuildContextMenu(menu);
    menu.exec(globalPos);
}

// The menu is built anew for each opening, and its enabled and checked states are those of that
// moment. Each action's object name carries its command number, such as "command5001", by which it
// can be found.
void CPlayerWnd::BuildContextMenu(QMenu& menu)
{
    auto named = [](QAction* action, int command) {
        action->setObjectName(QStringLiteral("command%1").arg(command));
        return action;
    };
    struct SLayoutItem
    {
        int command;
        int layout;
        const char* text;
    };
    static constexpr SLayoutItem kLayouts[] = {{CmdQuadView, LayoutQuad, "Quad view"},
                                               {CmdSingleView, LayoutSingle, "Single view"},
                                               {CmdLeftView, LayoutLeftView, "Left view"},
                                               {CmdTopView, LayoutTopView, "Top view"},
                                               {Cmd3x2View, Layout3x2, "3x2 view"}};
    for (const auto& item : kLayouts)
    {
        QAction* action = named(menu.addAction(PlaybackText(item.text)), item.command);
        action->setEnabled(m_frame.Layout() != item.layout);
        int layout = item.layout;
        // The active display is asked for at the click, not when the menu is built. The layout
        // number is captured by value because the loop variable is gone by then.
        connect(action, &QAction::triggered, this, [this, layout] {
            if (m_mainWindow != nullptr)
                QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(WM_USER_SET_LAYOUT, layout,
                                                                                 m_frame.ActiveDisplay()));
        });
    }
    menu.addSeparator();
    const CDisplayFrame::SMainViewState view = m_frame.MainViewState();
    QAction* fullScreen = named(menu.addAction(PlaybackText("Full screen")), CmdFullScreen);
    fullScreen->setCheckable(true);
    fullScreen->setChecked(view.fullScreen);
    connect(fullScreen, &QAction::triggered, this, [this] {
        if (m_mainWindow != nullptr)
            QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(WM_COMMAND_MESSAGE, CmdFullScreen));
    });
    // The way back to a hidden menu bar.
    if (!view.menuBarVisible)
    {
        QAction* menuBar = named(menu.addAction(PlaybackText("Show menu bar")), CmdShowMenuBar);
        connect(menuBar, &QAction::triggered, this, [this] {
            if (m_mainWindow != nullptr)
                QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(WM_COMMAND_MESSAGE, CmdMainMenuBar));
        });
    }
    menu.addSeparator();
    QAction* disconnect = named(menu.addAction(PlaybackText("Disconnect")), CmdDisconnect);
    disconnect->setEnabled(m_connectionState != ConnectionNone);
    connect(disconnect, &QAction::triggered, this, [this] { m_frame.DisconnectPlayer(m_displayId, true); });
    QAction* disconnectAll = named(menu.addAction(PlaybackText("Disconnect all")), CmdDisconnectAll);
    disconnectAll->setEnabled(m_frame.IsAnyPlayerConnected());
    connect(disconnectAll, &QAction::triggered, this, [this] { m_frame.DisconnectAllPlayers(); });
    menu.addSeparator();
    // Captured by the handler below, so a click does what the entry said when the menu opened.
    // Removing is allowed in any connection state, adding only with a recording or a recording
    // set.
    bool inSync = IsInSyncPlayback();
    QAction* sync = named(
        menu.addAction(PlaybackText(inSync ? "Remove from synchronous playback" : "Add to synchronous playback")),
        CmdSynchronousPlayback);
    sync->setEnabled(inSync || m_connectionState == ConnectionRecording || m_connectionState == ConnectionRecordingSet);
    connect(sync, &QAction::triggered, this, [this, inSync] {
        const char* text = inSync ? "Cannot remove recording from synchronous playback."
                                  : "Cannot add recording to synchronous playback.";
        // The failure handler is also handed to the frame, which may call it after this function
        // has returned. QPointer turns null when the window is deleted, so a late failure then
        // shows no message.
        QPointer<CPlayerWnd> self(this);
        auto failed = [self, text] {
            if (self)
                QMessageBox::critical(self, PlaybackText("Error"), PlaybackText(text));
        };
        bool ok = inSync ? m_frame.RemoveFromSynchronousPlayback(m_displayId)
                         : m_frame.AddToSynchronousPlayback(m_displayId, failed);
        if (!ok)
            failed();
    });
    QAction* aspect = named(menu.addAction(PlaybackText("Keep native aspect")), CmdKeepNativeAspect);
    aspect->setCheckable(true);
    aspect->setEnabled(m_connectionState != ConnectionNone);
    aspect->setChecked(HasOptionFlag(PEMO_OPT_KEEP_ASPECT));
    connect(aspect, &QAction::triggered, this, [this] { ToggleOptionFlag(PEMO_OPT_KEEP_ASPECT); });
    // The display's sound, on and off, while the audio manager has it.
    QAction* speaker = named(menu.addAction(PlaybackText("Loudspeaker")), CmdLoudspeaker);
    speaker->setCheckable(true);
    AudioManager* audio = AudioManager::Instance();
    // Without an audio manager the state is 0, which leaves the entry disabled and unchecked.
    const int state = audio != nullptr ? audio->GetClientState(m_displayId, 0) : 0;
    speaker->setEnabled((state & AudioManager::StateReceiveRegistered) != 0);
    speaker->setChecked(speaker->isEnabled() && (state & AudioManager::StateReceiving) != 0);
    const bool receiving = speaker->isChecked();
    // Qt has already flipped the check mark when this runs, so the new value is taken from the
    // captured state. The manager is fetched again because it may have gone while the menu was
    // open.
    connect(speaker, &QAction::triggered, this, [this, receiving] {
        if (AudioManager* manager = AudioManager::Instance())
            manager->SetClientReceiving({m_displayId, 0}, !receiving);
    });
}
