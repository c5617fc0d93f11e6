// DiscBurner: writes a finished "VIDEO_TS" folder as a UDF DVD-Video disc.
// The image is made by genisoimage ("-dvd-video -udf", run with an
// argument vector, no shell); a recorder found by libburn then writes it
// as one data track. Besides the recorders the list offers "ISO image
// file", which keeps the image beside the export folder ("<folder>.iso").
// Everything the burner has to say goes to its message store and, for
// errors, to its error text.
// The image and its staging are made in a private folder (mkdtemp, 0700)
// beside the export folder and removed with it; an image that misses a
// file is a failure.
// Threads: one thread (the export's worker) calls everything but Abort,
// which any thread may call. libburn itself has one owner in the
// process: every scan, disc check and burn of any DiscBurner holds the
// same lock, so that a scan never invalidates a drive another uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct BurnJob
{
    uint32_t m_isoFlags = 0;
    uint8_t m_importPrevious = 0;
    std::string m_volumeName;
    std::string m_rootName = "VIDEO_TS";
    uint8_t m_noRootFolder = 0;
    std::vector<std::string> m_sources; // the export folder that holds "VIDEO_TS"
    int64_t m_totalSize = 0;            // bytes, computed by the burner
    int32_t m_fileSystem = 4;           // 4: UDF DVD-Video
    int32_t m_udfRevision = 1;
};

// Names of the file-system kinds and UDF revisions.
const char* FileSystemName(int kind);
const char* UdfRevisionName(int revision);

// The DVD-Video files of a folder's "VIDEO_TS" in title set, type (IFO,
// VOB, BUP) and part order, with their total size; false (and `missing`
// set) when a required file is absent or a file cannot be read.
bool CollectDvdVideoFiles(const std::string& folder, std::vector<std::string>& names, int64_t& totalSize,
                          std::string& problem);
// True for a DVD-Video file name of the "VIDEO_TS" folder.
bool IsDvdVideoName(const std::string& name);

class DiscBurner
{
public:
    using ProgressTarget = std::function<void(double)>;

    DiscBurner();
    ~DiscBurner();
    DiscBurner(const DiscBurner&) = delete;
    DiscBurner& operator=(const DiscBurner&) = delete;

    // Addresses libburn drives are also looked for at ("stdio:/path" for an
    // image file standing in for a recorder); process-wide.
    static void SetExtraDrives(const std::vector<std::string>& addresses);
    // The image maker; process-wide ("genisoimage" from PATH by default).
    static void SetImageTool(const std::string& path);

    // 1 when usable (the ISO image destination always is).
    int Init(ProgressTarget progress);
    // The recorder's name, false outside the list.
    bool GetDriveName(int index, std::string& name) const;
    bool SelectDrive(int index);
    // Error text (empty when the disc takes data) and the free bytes.
    bool CheckDisc(std::string& error, int64_t& freeBytes);
    bool Burn(BurnJob& job);
    std::string GetErrorText() const;
    std::vector<std::string> Messages() const;
    void Abort() { m_abort = 1; }

    // Where the ISO image destination writes for the folder.
    static std::string IsoPathFor(const std::string& folder);

private:
    struct Drive;
    void Report(int kind, const std::string& text);
    // The image of the folder's DVD-Video files, made inside the private
    // folder `work`; its path goes to `image`. False, with the reason
    // reported, unless every file is in it.
    bool MakeImage(const std::string& folder, const std::string& label, const std::string& work,
                   std::string& image);
    bool WriteImage(Drive& drive, const std::string& image);

    bool m_initialised = false;
    std::vector<std::unique_ptr<Drive>> m_drives;
    int m_selected = -1;
    std::atomic<int> m_abort{0};
    ProgressTarget m_progress;

    mutable std::mutex m_lock;
    std::map<int, std::string> m_messages; // guarded by m_lock
    int m_nextMessage = 0;                 // guarded by m_lock
    std::string m_errorText;               // guarded by m_lock
};
