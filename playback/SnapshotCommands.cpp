// The receiver proxy's picture commands.
#include "playback/SnapshotCommands.h"

#include "audit/XAuditTrail.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"

#include <QDateTime>
#include <QLocale>

namespace
{
constexpr int32_t kFailed = 1;
} // namespace

// The number is registered on the first call and kept in the static, so a receiver must compare
// with Type(), not with a constant.
QEvent::Type SnapshotSavedEvent::Type()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type PrintSnapshotEvent::Type()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::vector<uint8_t> FetchSnapshotDib(CPemoReceiver* receiver, int32_t displayId)
{
    if (receiver == nullptr)
        return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(kSnapshotBufferSize));
    const int32_t size = receiver->GetSnapshot(displayId, kSnapshotBufferSize, buffer.data(), 1);
    // The call answers with the byte count; zero, a negative value or more than the buffer holds
    // counts as no picture.
    if (size <= 0 || size > kSnapshotBufferSize)
        return {};
    // Shortens the length, not the capacity: a 6 MiB picture still occupies the 12 MiB block.
    buffer.resize(static_cast<size_t>(size));
    return buffer;
}

CRxGetSnapshot::CRxGetSnapshot(CPemoReceiverProxy* proxy, int32_t displayId, std::string path,
                               std::unique_ptr<XAuditTrail> trail, CSigningSettings signing,
                               SnapshotJobRunner jobs, SnapshotWriter write)
    : CRxCmdBase(proxy, displayId, "GetSnapshot"), m_path(std::move(path)), m_trail(std::move(trail)),
      m_signing(std::move(signing)), m_jobs(std::move(jobs)),
      m_write(write ? std::move(write) : &WriteSnapshot)
{
}

CRxGetSnapshot::~CRxGetSnapshot() = default;

// A result of 0 means the work was handed over, not that the file exists: a writing failure
// arrives in the event's result, not through OnError.
int32_t CRxGetSnapshot::Execute()
{
    std::vector<uint8_t> dib = FetchSnapshotDib(Receiver(), m_displayId);
    if (dib.empty())
        return kFailed;
    // What the work needs, owned by the work: the command is gone long
    // before the file is written.
    struct Work
    {
        std::vector<uint8_t> dib;
        std::string path;
        std::unique_ptr<XAuditTrail> trail;
        CSigningSettings signing;
        SnapshotWriter write;
        SSnapshotResult result;
    };
    // Shared because std::function needs copyable callables while Work holds a unique_ptr, and
    // because done reads the result that write left.
    auto work = std::make_shared<Work>();
    work->dib = std::move(dib);
    work->path = m_path;
    // Moved only once the fetch has succeeded, so OnError can still tell whether a trail was
    // given. A second Execute would find none.
    work->trail = std::move(m_trail);
    work->signing = m_signing;
    work->write = m_write;
    CPemoReceiverProxy* proxy = m_proxy;
    const int32_t displayId = m_displayId;
    auto write = [work]
    {
        work->result =
            work->write(work->dib.data(), work->dib.size(), work->path, work->trail.get(), work->signing);
        // Clearing alone would keep the picture's memory until done has run and the work is
        // released.
        work->dib.clear();
        work->dib.shrink_to_fit();
    };
    auto done = [work, proxy, displayId]
    {
        proxy->PostToMainWindow(
            new SnapshotSavedEvent(displayId, work->path, work->trail != nullptr, work->result));
    };
    if (m_jobs)
        m_jobs(std::move(write), std::move(done));
    else
    {
        write();
        done();
    }
    return 0;
}

// Replaces the base's failure event, so a failed fetch is reported as a snapshot outcome; the code
// itself is not passed on.
void CRxGetSnapshot::OnError(int32_t)
{
    SSnapshotResult result;
    result.problem = "The display shows no picture.";
    Post(new SnapshotSavedEvent(m_displayId, m_path, m_trail != nullptr, result));
}

QString PrintCaption(const std::string& recordingName, int64_t time)
{
    // For C:\rec\gate.mkv the last separator is at 6, so the name starts at 7 and is gate.mkv.
    // Without a separator the whole text is the name.
    const size_t slash = recordingName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? recordingName : recordingName.substr(slash + 1);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(time).toLocalTime();
    return QString::fromUtf8(name) + QLatin1Char(' ') + QLocale::system().toString(local, QLocale::ShortFormat);
}

CPrintSnapshot::CPrintSnapshot(CPemoReceiverProxy* proxy, int32_t displayId, std::string recordingName,
                               int64_t time, bool askForPrinter)
    : CRxCmdBase(proxy, displayId, "PrintSnapshot"), m_recordingName(std::move(recordingName)), m_time(time),
      m_askForPrinter(askForPrinter)
{
}

// A picture that cannot be decoded fails like a missing one. The image waits in m_image for
// OnSuccess.
int32_t CPrintSnapshot::Execute()
{
    const std::vector<uint8_t> dib = FetchSnapshotDib(Receiver(), m_displayId);
    if (dib.empty())
        return kFailed;
    m_image = ImageFromPackedDib(dib.data(), dib.size());
    return m_image.isNull() ? kFailed : 0;
}

// Moves the image out, so each post needs its own Execute before it.
void CPrintSnapshot::OnSuccess()
{
    Post(new PrintSnapshotEvent(m_displayId, std::move(m_image), PrintCaption(m_recordingName, m_time),
                                m_askForPrinter));
}
