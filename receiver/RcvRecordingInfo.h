// What the playback page and the display frame ask of a recording before
// (or without) loading it: its time range, codec, picture size, format
// code for the export menus, protection and signature flags. Answers come
// from a private reader and are kept for a minute per (name, file size,
// modification time, range); a loop recording is keyed by its loop's
// "loop.dat", which changes as the loop records.
//
// Threads: any caller's thread; the cache lock is a leaf, never held while
// a reader, the registry or the password store is called.
#pragma once

#include "receiver/RcvPasswordStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "media/MediaResult.h"

class CMFCRecordings;

// Flags of the information record.
enum RcvInfoFlags : uint32_t
{
    RcvInfoProtected = 1,
    RcvInfoPasswordKnown = 2,
    RcvInfoAudio = 4,
    RcvInfoPasswordInTrailer = 8,
    RcvInfoSigned = 16,
};

struct RcvRecordingDetails
{
    int64_t m_begin = 0; // 100 ns since 1601, clipped to the range asked
    int64_t m_end = 0;
    int32_t m_codecKind = 0;
    int32_t m_compression = 0;
    int32_t m_formatCode = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_framePeriodMs = 0;
    uint32_t m_flags = 0;
    const char* m_text = ""; // the description, interned in the cache
    uint32_t m_cameraId = 0;
    int32_t m_groupLength = 0;
    uint32_t m_bitRate = 0; // saturated to 32 bits
    int32_t m_fileKind = 0; // the reader's source kind; 0 libavformat and stills
};

// The code the export menus enable their entries by, from the reader's
// source kind, codec kind and ".rec" compression code.
int32_t RcvFormatCode(int32_t sourceKind, int32_t codecKind, int32_t compression);

class CRcvInfoCache
{
public:
    static constexpr int64_t kLifetimeMs = 60000;
    // Milliseconds of a rising clock.
    using Clock = std::function<int64_t()>;

    CRcvInfoCache();
    // Tests give a manual clock.
    void SetClock(Clock clock);

    // The text's copy, valid until the cache is destroyed.
    const char* Intern(const std::string& text);

    struct Key
    {
        std::string m_name; // normalised
        int64_t m_size = 0;
        int64_t m_mtimeNs = 0;
        int64_t m_begin = 0;
        int64_t m_end = 0;
        auto Tie() const { return std::tie(m_name, m_size, m_mtimeNs, m_begin, m_end); }
        bool operator<(const Key& other) const { return Tie() < other.Tie(); }
    };
    bool Find(const Key& key, RcvRecordingDetails* details);
    void Put(const Key& key, const RcvRecordingDetails& details);
    size_t Count();

private:
    struct Entry
    {
        RcvRecordingDetails m_details;
        int64_t m_made = 0;
    };
    int64_t Now();

    std::mutex m_lock;
    Clock m_clock;                  // guarded by m_lock
    std::map<Key, Entry> m_entries; // guarded by m_lock
    std::set<std::string> m_texts;  // guarded by m_lock; nodes never move
};

// GetRecordingInfo: opens `name` with a private reader over the registry
// (the stored password of `normalisedName` when the recording is
// protected) and fills `details`, clipped to [begin, end] (null, 0 or all
// ones: open). RcvOk; RcvInfoAccessDenied while a protected recording has
// no accepted password; RcvUnknownRecording for a file that
// is missing, unreadable or refused by the reader; RcvIncorrectParameter.
int32_t RcvGetRecordingDetails(CMFCRecordings& registry, const CRcvPasswordStore& passwords,
                               CRcvInfoCache& cache, const std::string& name,
                               const std::string& normalisedName, const int64_t* begin, const int64_t* end,
                               RcvRecordingDetails* details);
