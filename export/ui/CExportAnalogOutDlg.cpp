// The analog-output window.
#include "export/ui/CExportAnalogOutDlg.h"

#include "base/CLCLogger.h"
#include "controls/ProgramIcons.h"
#include "export/COrvane2kLibWrapper.h"
#include "playback/PlaybackEvents.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
// The window's own messages.
constexpr QEvent::Type kProgressEvent = FrameEventType(kWmUser + 1);
constexpr QEvent::Type kFinishedEvent = FrameEventType(kWmUser + 2);
// The longest time Finish blocks the GUI thread while the worker winds down.
constexpr int kStopWaitMs = 2000;

// The worker's stop request, shared with the worker's body: a worker that
// overruns its stop keeps it alive after the window has gone.
class StopSignal final : public AnalogOutWaitIfc
{
public:
    // The flag changes under the lock, so a worker that has just tested it and is about to sleep
    // cannot miss the wake-up.
    void Set()
    {
        {
            std::scoped_lock lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
    }
    // Sleeps for up to ms milliseconds but returns true as soon as a stop is set, and false when
    // the time runs out. The predicate absorbs spurious wake-ups and a stop set before the call. A
    // negative time counts as 0, which only polls the flag.
    bool WaitForStop(int64_t ms) override
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ms, 0)), [this] { return m_stop; });
    }
    bool StopRequested() override
    {
        std::scoped_lock lock(m_lock);
        return m_stop;
    }
    // Monotonic, so a change of the system clock does not disturb the pacing; only differences
    // between two calls mean anything.
    int64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false; // guarded by m_lock
};

QString TimeText(int64_t fileTime) { return QString::fromStdString(FormatAnalogOutTime(fileTime)); }
} // namespace

// The translate argument has been moved into m_translate by the time the body runs, so the texts
// below go through Tr. Both transport buttons stay disabled until StartExport has accepted the
// device.
CExportAnalogOutDlg::CExportAnalogOutDlg(const Options& options, QObject* mainFrame, QWidget* parent,
                                         Translate translate)
    : QDialog(parent), m_translate(std::move(translate)), m_options(options), m_mainFrame(mainFrame),
      m_job(std::make_shared<AnalogOutJob>(
          std::make_unique<COrvane2kLibWrapper>(options.libraryPath, options.lockFolder), options.overlay))
{
    setWindowTitle(Tr("Analog output"));
    auto* layout = new QVBoxLayout(this);
    auto* times = new QGridLayout;
    times->addWidget(new QLabel(Tr("Current time:"), this), 0, 0);
    m_current = new QLabel(this);
    m_current->setMinimumWidth(180);
    times->addWidget(m_current, 0, 1);
    times->addWidget(new QLabel(Tr("End time:"), this), 1, 0);
    m_endTime = new QLabel(this);
    times->addWidget(m_endTime, 1, 1);
    times->setColumnStretch(1, 1);
    layout->addLayout(times);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setMinimumWidth(340);
    layout->addWidget(m_progress);

    auto* row = new QHBoxLayout;
    auto makeButton = [this](const char* icon, const char* tip)
    {
        auto* b = new QToolButton(this);
        b->setIcon(ProgramIcon(QString::fromLatin1(icon)));
        b->setIconSize(QSize(20, 20));
        b->setToolTip(Tr(tip));
        b->setAccessibleName(Tr(tip));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setEnabled(false);
        return b;
    };
    m_play = makeButton("transport-play", "Play");
    m_pause = makeButton("transport-pause", "Pause");
    // Connected to clicked, not toggled: SetPlaying calls setChecked, which emits toggled but not
    // clicked, so the handlers do not trigger themselves.
    connect(m_play, &QToolButton::clicked, this, [this] { SetPlaying(true); });
    connect(m_pause, &QToolButton::clicked, this, [this] { SetPlaying(false); });
    row->addWidget(m_play);
    row->addWidget(m_pause);
    row->addStretch(1);
    m_cancel = new QPushButton(Tr("Cancel"), this);
    m_cancel->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &CExportAnalogOutDlg::reject);
    row->addWidget(m_cancel);
    layout->addLayout(row);
}

// Covers a window destroyed without passing through reject; after a reject, Finish returns at
// once.
CExportAnalogOutDlg::~CExportAnalogOutDlg() { Finish(); }

HRESULT CExportAnalogOutDlg::OpenRecording(const std::string& path, std::string_view password, int64_t start,
                                           int64_t end)
{
    const HRESULT r = m_job->OpenRecording(path, password, start, end);
    // The time is read back from the job because the start argument may be 0, for the recording's
    // own beginning.
    if (r == S_OK)
        m_current->setText(TimeText(m_job->StartTime()));
    return r;
}

// Keeps and logs the text even when boxes are off. The box hangs on the parent while this window
// is not visible yet, as when StartExport fails before the window is shown.
void CExportAnalogOutDlg::ShowError(const QString& text)
{
    m_lastMessage = text;
    AppLog().Log(LogLevel::Error, "Orvane> %s", text.toUtf8().constData());
    if (m_showMessages)
        QMessageBox::critical(isVisible() ? this : parentWidget(), Tr("Error"), text);
}

// Goes from the device check through the job's start to the worker's start. Each failure shows its
// message and then calls reject, so the main frame still gets its closing message. Missing overlay
// fonts are reported, but the export goes on without them.
bool CExportAnalogOutDlg::StartExport()
{
    const COrvane2kLibWrapper& device = m_job->Device();
    const int32_t status = device.LoadStatus();
    // A missing entry point takes precedence over the in-use status and is explained in the branch
    // below.
    if (status == kOrvaneInUse && device.MissingEntryPoint().empty())
    {
        ShowError(Tr("Orvane can be loaded only by one process but it is loaded elsewhere"));
        reject();
        return false;
    }
    if (status != kOrvaneLoaded)
    {
        QString detail;
        const QString library = QString::fromStdString(m_options.libraryPath);
        if (!device.MissingEntryPoint().empty())
            detail = Tr("The device library \"%1\" lacks the entry point %2.")
                         .arg(library, QString::fromStdString(device.MissingEntryPoint()));
        else
            detail = Tr("The device library \"%1\" cannot be loaded. Install it there, or give its absolute path "
                        "in the setting \"%2\".")
                         .arg(library, QString::fromStdString(m_options.librarySetting));
        ShowError(Tr("Using analog out is not possible!") + "\n" + detail);
        reject();
        return false;
    }
    m_play->setEnabled(true);
    m_pause->setEnabled(true);
    const ExportMessage failure = m_job->Start();
    if (!failure.empty())
    {
        ShowError(Tr(failure.m_text.c_str()));
        reject();
        return false;
    }
    m_progress->setRange(0, 100);
    if (!m_job->OsdFontsLoaded())
        ShowError(Tr("Cannot find osd fonts"));
    m_endTime->setText(TimeText(m_job->EndTime()));
    // The listener is in place before the worker starts, so even its first report reaches the
    // window.
    m_job->SetListener(this);
    auto stop = std::make_shared<StopSignal>();
    m_stop = stop;
    // The body captures the job and the stop signal by value and never the window. Both therefore
    // stay alive if the worker outlasts the window.
    if (m_thread.Start([job = m_job, stop] { return job->Run(*stop); }, "CExportAnalogOutDlg::ThreadLoop") != 0)
    {
        ShowError(Tr("Using analog out is not possible!"));
        reject();
        return false;
    }
    SetPlaying(true);
    return true;
}

// A click toggles a checkable button by itself, so Play pressed while already playing would pop
// up; setting both states here puts the pair back in step.
void CExportAnalogOutDlg::SetPlaying(bool playing)
{
    m_job->SetPlaying(playing);
    m_play->setChecked(playing);
    m_pause->setChecked(!playing);
}

// Posting an event is allowed from any thread, so the worker can report without touching widgets.
// Of ten reports made before the GUI thread gets round to them, the first posts an event and the
// other nine find the flag set.
void CExportAnalogOutDlg::OnProgress()
{
    // One pending at a time: the window shows the latest state anyway.
    if (!m_progressPending.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(kProgressEvent));
}

void CExportAnalogOutDlg::OnFinished() { QCoreApplication::postEvent(this, new QEvent(kFinishedEvent)); }

// With start 1000, end 3000 and current 1500 the bar shows 500 * 100 / 2000 = 25. An empty range
// leaves the bar alone, which also avoids a division by zero.
void CExportAnalogOutDlg::ShowProgress()
{
    const int64_t start = m_job->StartTime(), end = m_job->EndTime(), current = m_job->CurrentTime();
    if (end > start)
        m_progress->setValue(int(std::clamp<int64_t>((current - start) * 100 / (end - start), 0, 100)));
    m_current->setText(TimeText(current));
}

bool CExportAnalogOutDlg::event(QEvent* event)
{
    if (event->type() == kProgressEvent)
    {
        // Cleared before the times are read, so a report arriving during the redraw posts a new
        // event instead of being lost.
        m_progressPending = false;
        if (!m_finished)
            ShowProgress();
        return true;
    }
    if (event->type() == kFinishedEvent)
    {
        if (m_finished)
            return true;
        // Brings the bar to its final position; the time it writes into the label is replaced by
        // the success text below.
        ShowProgress();
        for (QToolButton* b : {m_play, m_pause})
        {
            b->setChecked(false);
            b->setEnabled(false);
        }
        // Only the caption changes: the button still leads to reject, which closes the window.
        m_cancel->setText(Tr("Done"));
        m_current->setText(Tr("Export of video succeeded."));
        return true;
    }
    return QDialog::event(event);
}

// The order matters: detach the listener, set the stop signal so that a sleeping worker wakes,
// then wait for the thread. Only then may the job be closed.
void CExportAnalogOutDlg::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_job->SetListener(nullptr);
    // Null when StartExport failed early or was not called. The cast holds because StartExport
    // stores nothing but a StopSignal here.
    if (m_stop)
        static_cast<StopSignal&>(*m_stop).Set();
    // On -1 the worker is still using the job, so Close is left out; the worker's own reference
    // keeps the job until its body ends.
    const int stopped = m_thread.Stop("analog output closed", kStopWaitMs);
    if (stopped == -1)
        AppLog().Log(LogLevel::Error,
                     "Orvane> the worker did not stop in %d ms; the device is given back when it ends", kStopWaitMs);
    else
        m_job->Close();
    // The pointer turns null by itself if the main frame has been destroyed, and then nobody is
    // told.
    if (m_mainFrame)
        QCoreApplication::postEvent(m_mainFrame, new CFrameMessageEvent(WM_USER_ANALOG_OUT_CLOSED));
}

// Escape and the window's close button arrive here too, through QDialog, so every way of closing
// stops the worker first.
void CExportAnalogOutDlg::reject()
{
    Finish();
    QDialog::reject();
}
