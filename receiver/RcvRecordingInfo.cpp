/*
 * Answers what a recording holds without playing it, from a cache where possible and otherwise
 * through a reader opened for the one call. A request is first keyed by name, file state and time
 * range; on a miss the reader, or the engine's own source, supplies the format data. A decoder
 * opened on that same reader then replaces the time bounds with those of playback, and the result
 * is clipped and stored. Only after that is the password state applied, afresh on each call,
 * because it can change while the file does not.
 */
#include "receiver/RcvRecordingInfo.h"

#include "receiver/RcvDecoder.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvResult.h"

#include "media/CMatroskaVerifier.h"
#include "media/CSelvoRecFilter.h"
#include "media/RecImageFormat.h"
#include "storage/CMFCRecordings.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

namespace
{
// Callers read through the pointer only after this has returned false, which rules out null.
bool OpenRange(const int64_t* time)
{
    return time == nullptr || *time == 0 || *time == -1;
}

// "loop directory\name": the loop's folder; empty for a disk path.
std::string LoopFolderOf(const std::string& name)
{
    // A name that does not split as a loop recording gives an empty folder, which callers take to
    // mean a file on disk.
    std::string folder;
    return CMFCRecordings::SplitLoopRecordingName(name, &folder, nullptr) ? folder : std::string();
}

// What changes when the recording does: the file itself, or the loop's
// "loop.dat" for a recording inside a loop.
bool StatRecording(const std::string& name, int64_t* size, int64_t* mtimeNs, bool* inLoop)
{
    // Any write to "loop.dat" changes the key of every recording in that loop, so all their cached
    // answers stop matching together.
    const std::string folder = LoopFolderOf(name);
    *inLoop = !folder.empty();
    struct stat st = {};
    // The seconds are widened before the multiplication so that it runs in 64 bits: 5 s and 7 ns
    // give 5000000007.
    if (stat(*inLoop ? (folder + "/loop.dat").c_str() : name.c_str(), &st) != 0)
        return false;
    *size = st.st_size;
    *mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
} // namespace

// The container decides which of the other two arguments counts: Matroska and simple EBML go by
// codec kind, the two ".rec" kinds by compression code. CodecMpeg4 in Matroska gives 6, while
// RecCompressionMpeg4 in a ".rec" image gives 5 whatever the codec kind says. Zero means no code.
int32_t RcvFormatCode(int32_t sourceKind, int32_t codecKind, int32_t compression)
{
    switch (sourceKind)
    {
    case SourceMatroska:
    case SourceSimpleEbml:
        switch (codecKind)
        {
        case CodecMjpeg:
            return 1;
        case CodecMpeg1:
            return 2;
        case CodecMpeg2:
            return 3;
        case CodecMpeg4:
            return 6;
        case CodecH264:
            return 11;
        default:
            return 0;
        }
    case SourceRfle:
    case SourceRfl2:
        switch (compression)
        {
        case RecCompressionMpeg1:
            return 2;
        case RecCompressionMpeg2:
            return 3;
        case RecCompressionMpeg4a:
            return 4;
        case RecCompressionMpeg4:
            return 5;
        default:
            return 0; // Motion JPEG and H.264 records: no exporter reads them
        }
    default:
        return 0;
    }
}

// The steady clock keeps entry ages right when the system time is set forward or back.
CRcvInfoCache::CRcvInfoCache()
    : m_clock(
          []
          {
              return std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                  .count();
          })
{
}

void CRcvInfoCache::SetClock(Clock clock)
{
    // Entries already stored keep times from the previous clock, so a new clock belongs before the
    // first Put. The clock is called with m_lock held and must not call back into the cache.
    std::scoped_lock lock(m_lock);
    m_clock = std::move(clock);
}

const char* CRcvInfoCache::Intern(const std::string& text)
{
    std::scoped_lock lock(m_lock);
    // Equal texts share one copy and one pointer. Expiry removes entries but not texts, so details
    // handed out earlier keep a valid m_text.
    return m_texts.insert(text).first->c_str();
}

bool CRcvInfoCache::Find(const Key& key, RcvRecordingDetails* details)
{
    // A hit does not renew an entry: one made at 1000 is served up to 60999 and dropped at 61000.
    // On a miss `details` stays untouched.
    std::scoped_lock lock(m_lock);
    const int64_t now = m_clock();
    // Expired entries go on every look-up, so the map stays small.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = now - it->second.m_made >= kLifetimeMs ? m_entries.erase(it) : std::next(it);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    *details = found->second.m_details;
    return true;
}

void CRcvInfoCache::Put(const Key& key, const RcvRecordingDetails& details)
{
    // An existing entry is replaced and its minute starts again. Two threads missing the same key
    // both open a reader, and the later result stands.
    std::scoped_lock lock(m_lock);
    m_entries[key] = Entry{details, m_clock()};
}

size_t CRcvInfoCache::Count()
{
    std::scoped_lock lock(m_lock);
    return m_entries.size();
}

namespace
{
// What the engine's own sources tell of a recording the reader refuses
// (H.264 and Motion JPEG ".rec" images, plain containers, stills): format
// code 0, since no exporter reads them; file kind 0 but for ".rec" images.
void DescribeOwnSource(RcvSourceIfc& source, CRcvInfoCache& cache, RcvRecordingDetails* found)
{
    const RcvSourceIfc::Details d = source.GetDetails();
    found->m_begin = d.m_begin;
    found->m_end = d.m_end;
    found->m_codecKind = d.m_codecKind;
    found->m_compression = d.m_compression;
    found->m_fileKind = d.m_sourceKind;
    found->m_formatCode = RcvFormatCode(d.m_sourceKind, d.m_codecKind, d.m_compression);
    found->m_width = d.m_width;
    found->m_height = d.m_height;
    // From 100 ns units to whole milliseconds, rounded down: 400000 gives 40, 333667 gives 33.
    found->m_framePeriodMs = static_cast<int32_t>(d.m_framePeriod / 10000);
    found->m_groupLength = d.m_groupLength;
    // Clamped before narrowing, so a negative rate becomes 0 and 5000000000 becomes 4294967295
    // instead of wrapping.
    found->m_bitRate =
        static_cast<uint32_t>(std::clamp<int64_t>(d.m_bitRate, 0, std::numeric_limits<uint32_t>::max()));
    found->m_cameraId = d.m_cameraId;
    found->m_text = cache.Intern(d.m_description);
    if (d.m_encrypted)
        found->m_flags |= RcvInfoProtected;
    if (d.m_passwordDigest)
        found->m_flags |= RcvInfoPasswordInTrailer;
    if (d.m_hasAudio)
        found->m_flags |= RcvInfoAudio;
}

// Begin and end as playback has them: the first picture that decodes and
// the time of the last picture, which is what the status at the end of the
// data gives. Without FFmpeg nothing plays: the source's own bounds stay.
void TakePlaybackRange(RcvOpenedReader opened, const std::string& name, RcvRecordingDetails* found)
{
    // Takes the reader over by value, so the caller cannot use it afterwards. Each early return
    // leaves the bounds already in `found`.
    if (!RcvLoader().IsLoaded())
        return;
    CRcvDecoder::Options options;
    options.m_displayName = name;
    options.m_threads = 1;
    std::unique_ptr<RcvDecoderIfc> decoder;
    if (CRcvDecoder::Open(std::move(opened), options, &decoder) != RcvOk || !decoder)
        return;
    const RcvDecoderIfc::Range range = decoder->GetRange();
    found->m_begin = range.m_begin;
    found->m_end = std::max(range.m_begin, range.m_end);
}
} // namespace

int32_t RcvGetRecordingDetails(CMFCRecordings& registry, const CRcvPasswordStore& passwords,
                               CRcvInfoCache& cache, const std::string& name,
                               const std::string& normalisedName, const int64_t* begin, const int64_t* end,
                               RcvRecordingDetails* details)
{
    if (details == nullptr || name.empty())
        return RcvIncorrectParameter;
    // A prefix test, made before the name is treated as a path.
    if (name.rfind("selvo://", 0) == 0)
        return RcvUnknownRecording;
    CRcvInfoCache::Key key;
    key.m_name = normalisedName;
    // Null, 0 and -1 all become 0, so every way of asking for an open range shares one entry.
    key.m_begin = OpenRange(begin) ? 0 : *begin;
    key.m_end = OpenRange(end) ? 0 : *end;
    bool inLoop = false;
    // Runs even when the answer is cached, so a deleted file is reported as unknown at once.
    if (!StatRecording(name, &key.m_size, &key.m_mtimeNs, &inLoop))
        return RcvUnknownRecording;

    RcvRecordingDetails found;
    if (!cache.Find(key, &found))
    {
        RcvOpenedReader opened;
        // Tried without a password first; the store is asked only when that is denied. Failures
        // return before Put and are therefore never cached.
        int32_t result = RcvOpenReader(registry, name, std::string_view(), &opened);
        if (result == RcvAccessDenied)
        {
            CSecret password;
            if (!passwords.Find(normalisedName, &password))
                return RcvInfoAccessDenied;
            result = RcvOpenReader(registry, name, password.View(), &opened);
            if (result == RcvAccessDenied)
                return RcvInfoAccessDenied;
        }
        if (result != RcvOk)
            return RcvUnknownRecording;
        if (opened.m_source)
            DescribeOwnSource(*opened.m_source, cache, &found);
        else
        {
            // Still owned by `opened`, so everything wanted from the reader must be read before
            // the move below.
            CSelvoRecFilter* reader = opened.m_reader.get();

            const RecordingInfo info = reader->GetRecordingDetails();
            int compression = 0, width = 0, height = 0, group = 0;
            int64_t bitRate = 0, frameDuration = 0;
            reader->GetStreamInfo(&compression, &width, &height, &bitRate, &frameDuration, &group, nullptr,
                                  nullptr, nullptr);
            found.m_begin = info.m_startTime;
            found.m_end = info.m_endTime;
            found.m_codecKind = reader->GetCodecKind();
            found.m_compression = compression;
            found.m_fileKind = reader->GetSourceKind();
            found.m_formatCode = RcvFormatCode(found.m_fileKind, found.m_codecKind, compression);
            found.m_width = width;
            found.m_height = height;
            found.m_framePeriodMs = static_cast<int32_t>(frameDuration / 10000);
            found.m_groupLength = group;
            found.m_bitRate =
                static_cast<uint32_t>(std::clamp<int64_t>(bitRate, 0, std::numeric_limits<uint32_t>::max()));
            found.m_cameraId = info.m_cameraId;
            found.m_text = cache.Intern(info.m_description);
            if (info.m_encrypted)
                found.m_flags |= RcvInfoProtected;
            if (info.m_passwordDigest)
                found.m_flags |= RcvInfoPasswordInTrailer;
            for (const RecTrackInfo& track : reader->GetTracks())
                if (track.m_codecKind >= CodecAudio1 && track.m_codecKind < CodecCustomData)
                    found.m_flags |= RcvInfoAudio;
            std::string certificate;
            // The certificate is read by path, which a recording inside a loop does not have. Only
            // whether one was read is kept, not its text.
            if (!inLoop && found.m_fileKind == SourceMatroska && ReadMkvSignerCertificate(name, certificate))
                found.m_flags |= RcvInfoSigned;
        }
        // Must come before the clipping, which works against the playback bounds.
        TakePlaybackRange(std::move(opened), name, &found);
        // Clipped to the range asked; a range outside the recording
        // leaves its nearer end.
        const int64_t lower = found.m_begin;
        // std::clamp needs its lower bound not above the upper one. With a recording of 100 to
        // 200, asking for 50 to 150 gives 100 to 150, and asking for 300 to 400 gives 200 to 200.
        const int64_t upper = std::max(found.m_begin, found.m_end);
        if (!OpenRange(begin))
            found.m_begin = std::clamp(*begin, lower, upper);
        if (!OpenRange(end))
            found.m_end = std::clamp(*end, lower, upper);
        // A reversed request, such as 180 to 120, collapses to its begin, 180.
        if (found.m_end < found.m_begin)
            found.m_end = found.m_begin;
        cache.Put(key, found);
    }
    // Whether a password is known changes without the file.
    found.m_flags &= ~static_cast<uint32_t>(RcvInfoPasswordKnown);
    // Applies to cached answers too: once the password has left the store, a protected recording
    // is denied again and `details` is not written.
    if (passwords.Has(normalisedName))
        found.m_flags |= RcvInfoPasswordKnown;
    else if ((found.m_flags & RcvInfoProtected) != 0)
        return RcvInfoAccessDenied;
    *details = found;
    return RcvOk;
}
