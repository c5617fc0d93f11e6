// A loop directory whose catalogue and motion store are those a recorder
// wrote (the SQLite 2 fixtures "fsdata_oldgen.sdb", a catalogue of the
// previous generation with 40 recordings in consecutive sectors, and
// "mddata.sdb"), around a ring made by the fixture builder to carry the
// same recordings: the same sectors, names and start times, real MPEG-4
// video marked as the recorders mark it.
#pragma once

#include "base/StringUtils.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"

#include <string>
#include <vector>

struct SRecorderLoopRow
{
    std::string name;
    uint32_t sectors = 0;
    int64_t start = 0; // 100 ns since 1601
    int64_t end = 0;
};

// The catalogue's T_FILES rows in FILE_ID order, read by the sqlite3 tool
// from the old engine's dump of it; empty when the tool failed.
inline std::vector<SRecorderLoopRow> RecorderLoopRows(const std::string& scratch)
{
    std::vector<SRecorderLoopRow> rows;
    const std::string copy = scratch + "/fsdata_oldgen.sqlite3";
    if (!MakeSqlite3CopyOfFixture("fsdata_oldgen", copy))
        return rows;
    std::vector<std::string> lines;
    SplitString(
        lines,
        RunCommand(
            "sqlite3 -separator '|' '" + copy +
            "' 'SELECT FILE_NAME, FILE_LEN_SECT, START_TIME, END_TIME FROM T_FILES ORDER BY FILE_ID;'"),
        "\n");
    for (const std::string& line : lines)
    {
        std::vector<std::string> fields;
        if (SplitString(fields, line, "|") != 4)
            continue;
        rows.push_back({fields[0], static_cast<uint32_t>(std::stoul(fields[1])), std::stoll(fields[2]),
                        std::stoll(fields[3])});
    }
    return rows;
}

// Builds the loop into `dir`; an empty text on success, else what failed.
inline std::string BuildRecorderLoop(const std::string& dir, const std::string& scratch,
                                     std::vector<SRecorderLoopRow>* rowsOut = nullptr)
{
    const std::vector<SRecorderLoopRow> rows = RecorderLoopRows(scratch);
    if (rows.size() != 40)
        return "the fixture catalogue's rows could not be read";
    LoopFixtureSpec spec;
    spec.sectorSize = 4096;
    spec.sectorCount = 400;
    spec.firstSector = 0;
    spec.firstTime = rows.front().start;
    spec.timePerSector = 300000000; // the recorder's 30 s a sector
    spec.previousGeneration = true;
    spec.writeBreaks = false;
    spec.loopName = "OldLoop";
    spec.loopId = 3;
    spec.video = LoopFixture::EncodedVideo();
    if (spec.video.empty())
        return "no video (ffmpeg)";
    for (const SRecorderLoopRow& row : rows)
    {
        FixtureRecording recording;
        recording.name = row.name;
        recording.indexType = "MPEG4";
        recording.sectorCount = row.sectors;
        recording.requestedStartTime = row.start;
        spec.recordings.push_back(recording);
    }
    std::string error = LoopFixture::Build(dir, spec);
    if (!error.empty())
        return error;
    if (!SetStreamCodes(dir, spec, 6, 10))
        return "cannot mark the stream codes";
    if (!CopySqlite2Fixture("fsdata_oldgen.sdb", dir + "/fsdata.sdb") ||
        !CopySqlite2Fixture("mddata.sdb", dir + "/mddata.sdb"))
        return "cannot copy the recorder's databases";
    if (rowsOut)
        *rowsOut = rows;
    return {};
}
