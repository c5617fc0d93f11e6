// Builds small recorder loop directories byte for byte in the recorders'
// formats, for the storage tests and benchmarks: "loop.dat" with real
// encoded video in its sectors, "fs.par", "loopcursor.par", "secdat.bin",
// "secref.bin", the catalogue "fsdata.sdb" (current or previous schema
// generation) and the motion store "mddata.sdb", plus helpers that damage
// a built loop. The builder writes the formats itself (SQLite through its
// C interface), so it does not share code with the readers it checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FixtureRecording
{
    std::string name;
    std::string description;
    std::string indexType;
    uint32_t sectorCount = 0; // consecutive ring sectors from where the previous item ended
    uint32_t gapBefore = 0;   // unused ring sectors (a break) before the recording
    bool locked = false;
    int64_t creationTime = 0;
    // When not 0, the time of the recording's first sector; later
    // recordings follow on from it.
    int64_t requestedStartTime = 0;
    uint32_t streamKey = 0; // first 4 bytes of the sectors' stream id; 0: the recording's index + 1
    // Filled by the builder:
    uint32_t fileId = 0;
    uint32_t firstSector = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::vector<uint8_t> payload; // the bytes stored in the recording's sectors, padded with zeros
};

struct FixtureTag
{
    uint32_t startSector = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string description;
};

struct LoopFixtureSpec
{
    uint32_t sectorSize = 4096;
    uint32_t sectorCount = 300;
    uint32_t firstSector = 0; // the oldest sector of the ring's recorded span
    int64_t firstTime = 0;    // file time of the first sector; 0: 2021-03-04 05:06:07 UTC
    int64_t timePerSector = 2000000;
    std::vector<FixtureRecording> recordings;
    std::vector<FixtureTag> tags;
    bool previousGeneration = false; // catalogue of the previous schema generation
    bool scrambled = false;          // store every used sector scrambled
    bool withMotionStore = true;
    bool sparse = false; // leave unused sectors of loop.dat as holes
    bool writeBreaks = true; // a T_BREAKS row at the last sector of each continuous run
    uint32_t pendingMarkOrder = 0; // the fourth word of fs.par
    std::string loopName = "Hall";
    std::string loopInfo = "Main hall";
    int loopId = 7;
    // Recorded bytes for the recordings: one encoded clip, cut and repeated.
    std::vector<uint8_t> video;
};

class LoopFixture
{
public:
    // Writes the loop into `dir` (created when missing). Fills the
    // recordings' computed fields in `spec`. Returns an empty text on
    // success, else what failed.
    static std::string Build(const std::string& dir, LoopFixtureSpec& spec);

    // A short MPEG-4 clip made by the ffmpeg tool (cached per process);
    // empty when ffmpeg is missing.
    static const std::vector<uint8_t>& EncodedVideo();

    // A loop of a few hundred sectors holding several recordings with real
    // video, a wrapped ring, breaks and a tag.
    static LoopFixtureSpec Standard();

    // Damage: truncate a file, overwrite bytes, add a time-stamped backup
    // copy of a file ("<name>.<seconds>.bck", optionally cut to a length).
    static bool Truncate(const std::string& path, uint64_t length);
    static bool Overwrite(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
    static std::string AddBackup(const std::string& dir, const std::string& name, uint32_t seconds,
                                 int64_t cutTo = -1);

    // SHA-256 of every regular file of a folder (name -> hex), by the
    // sha256sum tool.
    static std::vector<std::pair<std::string, std::string>> HashFolder(const std::string& dir);
};
