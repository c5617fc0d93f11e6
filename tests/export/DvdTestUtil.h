// Fixtures of the DVD writer tests: MPEG-2 video made by ffmpeg at test
// time, small synthetic pictures for layout tests, and what libdvdread reads
// back from a written folder.
#pragma once

#include "export/DVDSimpleWriter.h"

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> ReadBytes(const std::string& path);
int64_t FileSize(const std::string& path);

// An MPEG-2 video elementary stream without B-pictures from ffmpeg's test
// source; empty when ffmpeg failed. `rate` as ffmpeg takes it ("25",
// "30000/1001"); `frames` pictures.
std::vector<uint8_t> MakeMpeg2(const std::string& dir, int width, int height, const char* rate, int frames,
                               const char* source = "testsrc");

// A picture the writer can cut and classify but no decoder would show:
// optional sequence and GOP headers, the picture header of `type` (1 I, 2 P,
// 3 B), then filler without start codes, `size` bytes in all.
std::vector<uint8_t> MakePicture(int type, size_t size, bool headers);

// Hands `bytes` to the writer in pieces of `chunk` bytes.
int Feed(DVDSimpleWriter& writer, const std::vector<uint8_t>& bytes, size_t chunk);

// Writes `pictures` synthetic pictures (I then P) and a sequence end code.
int FeedSynthetic(DVDSimpleWriter& writer, int pictures, size_t size);

// The MD5 column of `ffmpeg -f framemd5` of a file ("" entries on failure).
std::vector<std::string> FrameMd5(const std::string& path);

// What libdvdread reads from a written disc.
struct SDvdCell
{
    uint32_t firstSector = 0, lastSector = 0, lastVobuSector = 0;
    uint8_t cellCommand = 0, stillTime = 0;
};
struct SDvdNav
{
    uint32_t sector = 0;
    uint8_t cell = 0;
    int buttons = 0;
    uint32_t nextVobu = 0, prevVobu = 0;
};
struct SDvdRead
{
    bool opened = false;
    std::vector<std::string> problems; // libdvdread's own complaints and our mismatches
    int titles = 0, chapters = 0, vtsChapters = 0;
    uint8_t firstPlay[8] = {};
    std::vector<SDvdCell> titleCells, menuCells;
    std::vector<uint32_t> titleVobus, menuVobus;
    int mapEntries = 0;
    uint8_t frameRateBits = 0; // top bits of the title chain's playback time
    uint32_t palette0 = 0;
    std::vector<SDvdNav> titleNav, menuNav;
    std::vector<std::vector<uint8_t>> buttonCommands; // of the menu's first VOBU of each page
    std::vector<std::vector<DvdRect>> buttonRects; // the same buttons' rectangles, right and bottom one past
};

// Reads every table and every navigation pack of the folder that holds
// "VIDEO_TS"; `problems` lists whatever did not read or did not agree.
SDvdRead ReadDvd(const std::string& folder);
bool HaveDvdRead();
