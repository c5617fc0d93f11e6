// Opening recordings by name through the receiver's loop registry.
#include "receiver/RcvOpen.h"

#include "base/CLCLogger.h"
#include "media/MediaResult.h"
#include "media/RecImageFormat.h"
#include "receiver/RcvAvSource.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvPictureDbSource.h"
#include "receiver/RcvRecCursor.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"

#include <climits>
#include <cstdlib>
#include <strings.h>

namespace
{
constexpr char kSelvoScheme[] = "selvo://";

// The reader keeps its opener for its life. The registry belongs to the
// receiver; `owner` (null: none), a counted reference to it, keeps it for a
// reader that may outlive the receiver (one on a display's thread that
// overran its stop).
class CRegistryOpener : public RecordingOpenerIfc
{
public:
    CRegistryOpener(CMFCRecordings& registry, std::shared_ptr<CMFCRecordings> owner)
        : m_owner(std::move(owner)), m_registry(registry)
    {
    }

    std::unique_ptr<CSimpleFile> OpenRecordingFile(const std::string& path, std::optional<int64_t> start,
                                                   std::optional<int64_t> end) override
    {
        return m_registry.OpenRecording(path, start, end);
    }

private:
    const std::shared_ptr<CMFCRecordings> m_owner;
    CMFCRecordings& m_registry;
};

bool IsRecImage(CSimpleFile& file)
{
    uint8_t magic[4] = {};
    file.Seek(0, SEEK_SET);
    const bool image = file.Read(magic, sizeof magic) == static_cast<int64_t>(sizeof magic) &&
                       (RecHasMagic(magic, RecGenerationRfl2) || RecHasMagic(magic, RecGenerationRfle));
    file.Seek(0, SEEK_SET);
    return image;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::string();
    return resolved;
}
} // namespace

std::string RcvNormaliseName(const std::string& name)
{
    std::string loop, recording;
    if (CMFCRecordings::SplitLoopRecordingName(name, &loop, &recording))
    {
        std::string folder = RealPath(loop);
        if (!folder.empty())
            return folder + "\\" + recording;
        return name;
    }
    std::string real = RealPath(name);
    return real.empty() ? name : real;
}

int32_t RcvOpenReader(CMFCRecordings& registry, const std::string& name, std::string_view password,
                      RcvOpenedReader* out, std::optional<int64_t> begin, std::optional<int64_t> end,
                      std::shared_ptr<CMFCRecordings> owner)
{
    if (out == nullptr)
        return RcvIncorrectParameter;
    *out = RcvOpenedReader();
    if (name.size() >= sizeof kSelvoScheme - 1 &&
        ::strncasecmp(name.c_str(), kSelvoScheme, sizeof kSelvoScheme - 1) == 0)
    {
        // A recorder's live stream: the reader connects and probes it.
        auto reader = std::make_unique<CSelvoRecFilter>();
        if (reader->LoadRecorderStream(name) != S_OK)
        {
            AppLog().Log(LogLevel::Warning, "RCV open: no recorder stream at %s", name.c_str());
            return RcvUnknownRecording;
        }
        out->m_reader = std::move(reader);
        out->m_normalisedName = name;
        return RcvOk;
    }

    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(name, begin, end);
    if (!file)
        return RcvUnknownRecording;

    auto reader = std::make_unique<CSelvoRecFilter>();
    reader->SetRecordingOpener(std::make_unique<CRegistryOpener>(registry, std::move(owner)));
    if (password.empty())
        reader->SetPassword(static_cast<const char*>(nullptr));
    else
        reader->SetPassword(CSecret(password));
    const HRESULT hr = reader->LoadFromFile(std::move(file), name);
    if (hr == S_OK && reader->GetSourceKind() == SourcePictureDatabase)
    {
        // Its pictures come decoded by the client library, not as frames.
        std::unique_ptr<CRcvPictureDbSource> pictures;
        const int32_t result = CRcvPictureDbSource::Open(std::move(reader), &pictures);
        if (result != RcvOk)
            return result;
        out->m_source = std::move(pictures);
        out->m_normalisedName = RcvNormaliseName(name);
        return RcvOk;
    }
    if (hr == S_OK)
    {
        out->m_reader = std::move(reader);
        out->m_normalisedName = RcvNormaliseName(name);
        return RcvOk;
    }
    if (hr == E_ACCESSDENIED)
        return RcvAccessDenied;
    if (hr == E_UNEXPECTED)
        return RcvUnsupported;
    if (hr != E_INVALIDARG)
        return RcvUnknownRecording;
    // The reader took the file it refused: the engine's sources read it anew.
    reader.reset();
    std::unique_ptr<CSimpleFile> again = registry.OpenRecording(name, begin, end);
    if (!again)
        return RcvUnknownRecording;
    if (CRcvRecCursor::Takes(*again))
    {
        std::unique_ptr<CRcvRecCursor> cursor;
        const int32_t result = CRcvRecCursor::Open(std::move(again), password, &cursor);
        if (result != RcvOk)
            return result;
        out->m_source = std::move(cursor);
    }
    else if (IsRecImage(*again))
    {
        // A ".rec" image the reader refused by its rules is no recording
        // for any other source either.
        AppLog().Log(LogLevel::Warning, "RCV open: %s is a damaged or unreadable .rec image", name.c_str());
        return RcvUnknownRecording;
    }
    else if (CRcvStillSource::Takes(*again))
    {
        std::unique_ptr<CRcvStillSource> still;
        const int32_t result = CRcvStillSource::Open(std::move(again), &still);
        if (result != RcvOk)
            return result;
        out->m_source = std::move(still);
    }
    else
    {
        // Only disk files get here: loop recordings are images the reader
        // reads.
        again.reset();
        // Without FFmpeg nothing tells a plain container from an unknown
        // layout: what cannot be played then is unsupported.
        if (!RcvLoader().IsFormatLoaded())
            return RcvUnsupported;
        std::unique_ptr<CRcvAvSource> plain;
        if (CRcvAvSource::Open(RcvLoader(), name, &plain) != RcvOk)
        {
            AppLog().Log(LogLevel::Warning, "RCV open: unknown layout of %s", name.c_str());
            return RcvUnknownRecording;
        }
        out->m_source = std::move(plain);
    }
    out->m_normalisedName = RcvNormaliseName(name);
    return RcvOk;
}
