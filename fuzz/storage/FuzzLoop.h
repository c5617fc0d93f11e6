// A small loop directory for the storage fuzz targets that read a running
// loop: "fs.par", "loopcursor.par", the sector tables and "loop.dat" are
// rewritten from each input; the catalogue "fsdata.sdb" is made once and
// holds two recordings, "a" (one block) and "b" (a block that wraps the
// ring), a tag and the loop's name.
//
// An input starts with kControlBytes that shape the sector records (time
// steps, a time that goes back, a change of stream, an unwritten or
// unreferenced sector, scramble marks), the loop cursor and what the target
// opens; the rest is the content of "loop.dat".
#pragma once

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "fuzz/FuzzSupport.h"
#include "storage/CMFCLoopFileBase.h"
#include "storage/CMetaFileSystem2.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace fuzz_loop
{
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectors = 24;
constexpr size_t kControlBytes = 16;
constexpr uint64_t kFirstTime = 132592347670000000ull; // 2021-03-04 05:06:07 UTC
constexpr uint64_t kSecond = 10000000;

inline void WriteBytes(const std::string& path, const void* bytes, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        if (size)
            std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

// The loop folder; its catalogue is made on the first call.
inline const std::string& Folder()
{
    static const std::string dir = [] {
        InstallSilentLog();
        const std::string d = ScratchFolder() + "/loop";
        mkdir(d.c_str(), 0755);
        CMetaFileSystem2 maker;
        CDBLocalLink link;
        if (maker.OpenCatalogue(d + "/fsdata.sdb", link, true) != 0)
            std::abort();
        const uint64_t t = kFirstTime;
        const struct
        {
            int id;
            const char* name;
            uint32_t sectors;
            uint64_t start, end;
            int locked;
        } files[] = {{0, "a", 12, t + 2 * 2 * kSecond, t + 13 * 2 * kSecond, 0},
                     {1, "b", 12, t + 14 * 2 * kSecond, t + 25 * 2 * kSecond, 1}};
        for (const auto& f : files)
        {
            CDBRecord row(&link);
            row.Query("INSERT INTO T_FILES VALUES(%d,%Q,'fuzz',%u,'%llu','%llu','%llu','0','MKV',%d);", f.id, f.name,
                      f.sectors, static_cast<unsigned long long>(f.start), static_cast<unsigned long long>(f.end),
                      static_cast<unsigned long long>(t), f.locked);
        }
        for (const char* sql : {"INSERT INTO T_CHAIN VALUES(0,0,2,13);", "INSERT INTO T_CHAIN VALUES(1,0,14,23);",
                                "INSERT INTO T_CHAIN VALUES(1,1,0,1);", "INSERT INTO T_BREAKS VALUES(13,'0',0);",
                                "INSERT INTO T_LOOP_INFO VALUES('LOOP_NAME','Hall');",
                                "INSERT INTO T_LOOP_INFO VALUES('LOOP_ID','7');",
                                "INSERT INTO T_TAGS (TAG_ID,TAG_START_SECTOR_NO,TAG_DESC,TAG_CREATION_TIME,"
                                "TAG_START_TIME,TAG_END_TIME) VALUES(0,5,'tag','0','132592347770000000',"
                                "'132592347870000000');"})
        {
            CDBRecord row(&link);
            row.Query("%s", sql);
        }
        link.Close();
        const uint32_t fsPar[4] = {3, kSectorSize, kSectors, 0};
        WriteBytes(d + "/fs.par", fsPar, sizeof fsPar);
        return d;
    }();
    return dir;
}

// Writes the sector records, the cursor and the store from the input.
// False when the input is too short to hold the control bytes.
inline bool WriteLoop(const uint8_t* data, size_t size)
{
    if (size < kControlBytes)
        return false;
    const uint8_t* c = data;
    const std::string& dir = Folder();
    static const uint8_t kCodes[] = {16, 6, 1, 2, 4, 5, 0, 16};
    std::vector<uint8_t> secdat(CObjCache<CSectorData>::FileLengthFor(kSectors), 0);
    std::vector<uint8_t> secref(CObjCache<CSectorRef>::FileLengthFor(kSectors), 0);
    uint64_t time = kFirstTime;
    const uint32_t back = c[3] % kSectors, streamChange = c[4] % kSectors, hole = c[5] % kSectors;
    for (uint32_t i = 0; i < kSectors; ++i)
    {
        CSectorData d;
        d.m_written = (c[2] & 4) && i == hole ? 0 : 1;
        d.m_streamId[0] = (c[2] & 2) && i >= streamChange ? 2 : 1;
        d.m_streamId[4] = kCodes[c[0] & 7];
        d.m_streamId[6] = static_cast<uint8_t>(c[0] >> 3);
        d.m_time = d.m_written ? time : 0;
        if ((c[2] & 1) && i == back)
            d.m_time = time - 5 * kSecond;
        time += (1 + (c[1] >> ((i % 4) * 2) & 3)) * kSecond;
        std::memcpy(&secdat[4 + static_cast<size_t>(i) * 25], &d, 25);
        CSectorRef r;
        r.m_written = 1;
        r.m_refCount = (c[2] & 16) && i == hole ? 0 : 1;
        r.m_flags = static_cast<uint8_t>(CSectorRef::kInUse | ((c[2] & 8) && (i & 1) ? CSectorRef::kScrambled : 0));
        std::memcpy(&secref[4 + static_cast<size_t>(i) * 4], &r, 4);
    }
    const uint32_t highest = kSectors - 1;
    std::memcpy(secdat.data(), &highest, 4);
    std::memcpy(secref.data(), &highest, 4);
    WriteBytes(dir + "/secdat.bin", secdat.data(), secdat.size());
    WriteBytes(dir + "/secref.bin", secref.data(), secref.size());
    std::vector<uint8_t> cursor(512, 0);
    const uint32_t oldest = c[6] % kSectors;
    const uint32_t newest = (oldest + kSectors - 1 - c[7] % 4) % kSectors;
    std::memcpy(cursor.data(), &oldest, 4);
    std::memcpy(cursor.data() + 4, &newest, 4);
    WriteBytes(dir + "/loopcursor.par", cursor.data(), cursor.size());
    std::vector<uint8_t> store(static_cast<size_t>(kSectors) * kSectorSize, 0);
    std::memcpy(store.data(), data + kControlBytes, std::min(store.size(), size - kControlBytes));
    WriteBytes(dir + "/loop.dat", store.data(), store.size());
    return true;
}

// Opens the loop read-only as the registry does (or writable, as the
// recorder does); false when it refuses.
inline bool StartLoop(CMetaFileSystem2& fs, bool writable = false)
{
    fs.SetLoopDirectory(Folder(), std::nullopt, writable);
    if (fs.SetLoopFile("loop.dat", false, 0, true, nullptr) != 0 || fs.CheckFileIntegrity(0) != 0)
        return false;
    return fs.Start(false, 0, false, true) == 0;
}

// The name the target opens, chosen by a control byte.
inline std::string ChooseName(uint8_t choice)
{
    switch (choice % 5)
    {
    case 0:
        return "a";
    case 1:
        return "b";
    case 2:
        return "Hall (1)";
    case 3:
        return "Hall (0)";
    default:
        return "7_TAG#1614834377#1614834367#5";
    }
}

// The loop the input describes, started, with its break index and fragment
// list built from the same sector records; null when the input is too
// short or the loop refuses.
inline SPtr<CMetaFileSystem2> LoopFromInput(const uint8_t* data, size_t size)
{
    if (!WriteLoop(data, size))
        return SPtr<CMetaFileSystem2>();
    SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
    if (!StartLoop(*fs))
        return SPtr<CMetaFileSystem2>();
    fs->LoadBreaks();
    fs->BuildVideoFragments();
    return fs;
}

// What a loop view opens, as control bytes 8, 9 and 12 choose: the name
// and the window's start and end (0: the recording's own).
inline LoopFileOpenParams ChooseOpenParams(const uint8_t* c, CMetaFileSystem2& fs)
{
    LoopFileOpenParams params;
    params.fileSystem = &fs;
    params.name = ChooseName(c[12]);
    const int32_t base = 1614834367; // the loop's first sector, in seconds since 1970
    params.start = c[8] ? base + c[8] - 16 : 0;
    params.end = c[9] ? base + c[9] - 16 : 0;
    return params;
}

// Opens the view (control byte 13 bit 0: its length only), reads it through
// in pieces of a size byte 10 chooses, at most `reads` of them, seeks to
// byte 11 times 97 from `origin` and reads once more, then closes it.
inline void ReadThroughView(CMFCLoopFileBase& view, const LoopFileOpenParams& params, const uint8_t* c, int reads,
                            int origin)
{
    const int opened = (c[13] & 1) ? view.OpenLengthOnly(params) : view.OpenRecording(params);
    if (opened == 0)
    {
        std::vector<uint8_t> buffer(1 + c[10] * 37);
        for (int k = 0; k < reads && view.Read(buffer.data(), static_cast<int64_t>(buffer.size())) > 0; ++k)
        {
        }
        view.Seek(static_cast<int64_t>(c[11]) * 97, origin);
        view.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    }
    view.Close();
}
} // namespace fuzz_loop
