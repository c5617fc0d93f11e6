// The receiver proxy's picture commands: saving the picture a display shows
// as a (signed) JPEG file, and fetching it for a printed page. Both run on
// the proxy's worker after every command queued before them.
//
// The worker never touches a window: the saved snapshot's outcome and the
// picture to print reach the main window as events, and the printing (with
// its dialog) happens there, on the GUI thread.
#pragma once

#include "audit/CSigningSettings.h"
#include "playback/RxCommands.h"
#include "playback/SnapshotWriter.h"

#include <QEvent>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class XAuditTrail;

// The largest picture the commands ask the library for: 12 MiB.
inline constexpr int32_t kSnapshotBufferSize = 12582912;

// Runs `work` off the GUI thread, then `done` on it (the main window's file
// worker). Without one, both run at once on the calling thread.
using SnapshotJobRunner = std::function<void(std::function<void()> work, std::function<void()> done)>;

// Writes a snapshot file (WriteSnapshot); tests put a stand-in here.
using SnapshotWriter = std::function<SSnapshotResult(const uint8_t* dib, size_t size, const std::string& path,
                                                     XAuditTrail* trail, const CSigningSettings& signing)>;

// Posted when a snapshot command has ended: written (the result's saved),
// whatever became of its signature, or not written, with the reason.
class SnapshotSavedEvent : public QEvent
{
public:
    static QEvent::Type Type();
    SnapshotSavedEvent(int32_t displayId, std::string path, bool withTrail, SSnapshotResult result)
        : QEvent(Type()), m_displayId(displayId), m_path(std::move(path)), m_withTrail(withTrail),
          m_result(std::move(result))
    {
    }
    int32_t DisplayId() const { return m_displayId; }
    const std::string& Path() const { return m_path; }
    // A trail was to be signed and embedded.
    bool WithTrail() const { return m_withTrail; }
    const SSnapshotResult& Result() const { return m_result; }

private:
    int32_t m_displayId;
    std::string m_path;
    bool m_withTrail;
    SSnapshotResult m_result;
};

// Posted with the picture to print and its caption; the main window prints
// it on the GUI thread.
class PrintSnapshotEvent : public QEvent
{
public:
    static QEvent::Type Type();
    PrintSnapshotEvent(int32_t displayId, QImage image, QString caption, bool askForPrinter)
        : QEvent(Type()), m_displayId(displayId), m_image(std::move(image)), m_caption(std::move(caption)),
          m_askForPrinter(askForPrinter)
    {
    }
    int32_t DisplayId() const { return m_displayId; }
    const QImage& Image() const { return m_image; }
    const QString& Caption() const { return m_caption; }
    bool AskForPrinter() const { return m_askForPrinter; }

private:
    int32_t m_displayId;
    QImage m_image;
    QString m_caption;
    bool m_askForPrinter;
};

// "GetSnapshot": the display's picture saved as JPEG at `path` and, with a
// trail, signed with the material `signing` names and the sealed trail
// embedded. The picture is taken in the display's lane, after every
// command queued before; encoding, reading the key material, signing and
// writing run through `jobs`, off the GUI thread, and end with a
// SnapshotSavedEvent. Result 1 (reported as a SnapshotSavedEvent that
// names the file and the reason) when the display has no picture.
class CRxGetSnapshot : public CRxCmdBase
{
public:
    CRxGetSnapshot(CPemoReceiverProxy* proxy, int32_t displayId, std::string path,
                   std::unique_ptr<XAuditTrail> trail, CSigningSettings signing,
                   SnapshotJobRunner jobs = nullptr, SnapshotWriter write = nullptr);
    ~CRxGetSnapshot() override;
    int32_t Execute() override;
    void OnError(int32_t result) override;

private:
    std::string m_path;
    std::unique_ptr<XAuditTrail> m_trail; // none: saved unsigned
    CSigningSettings m_signing;
    SnapshotJobRunner m_jobs;
    SnapshotWriter m_write;
};

// "PrintSnapshot": fetches the display's picture and posts it with the
// caption "<recording file name> <local date and time>".
class CPrintSnapshot : public CRxCmdBase
{
public:
    CPrintSnapshot(CPemoReceiverProxy* proxy, int32_t displayId, std::string recordingName, int64_t time,
                   bool askForPrinter);
    int32_t Execute() override;
    void OnSuccess() override;

private:
    std::string m_recordingName; // UTF-8
    int64_t m_time;              // seconds since 1970
    bool m_askForPrinter;
    QImage m_image;
};

// The printed caption: the recording's file name after its last slash or
// backslash, a blank, the time as local date and time in the user's format.
QString PrintCaption(const std::string& recordingName, int64_t time);

// The display's current picture as a packed bitmap; empty when the library
// has none (or no wrapper is given).
std::vector<uint8_t> FetchSnapshotDib(CPemoReceiver* receiver, int32_t displayId);
