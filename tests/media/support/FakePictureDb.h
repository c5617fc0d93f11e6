// The file layout of the test stand-in for the recorders' picture-database
// client library (FakeKDWrapper.cpp) and the writer the tests make such
// files with. The layout is the stand-in's own: the reader never looks
// past the "MHD0" magic. Little-endian, packed as declared.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FakePictureDbHeader // 1024 bytes
{
    char magic[4];        // "MHD0"
    int32_t channelId;    // VideoChID of every picture
    uint32_t count;       // pictures that follow
    char channelText[64]; // VideoChText, zero-terminated; empty: no channel row
    char failEntry[64];   // entry point that answers failure, zero-terminated; empty: none
    uint32_t failAfter;   // calls of that entry point that succeed first
    uint8_t reserved[1024 - 4 - 4 - 4 - 64 - 64 - 4];
};
static_assert(sizeof(FakePictureDbHeader) == 1024);

struct FakePictureRecord // followed by `dataSize` bytes of PicData
{
    int64_t gmt;   // PicGMT, 100 ns since 1601 UTC
    int64_t local; // PicTime, the same as local time
    int32_t id;    // PicID
    int32_t algorithm;
    int32_t topField;
    int32_t dataSize;
};
static_assert(sizeof(FakePictureRecord) == 32);

// PicData of algorithm kFakeAlgRgb: "KRGB", width, height (int32 each),
// then width x height x 3 bytes. kFakeAlgUnknown: the same data, which the
// decompressor declines (3); any other algorithm is an error.
constexpr int32_t kFakeAlgRgb = 1;
constexpr int32_t kFakeAlgUnknown = 9;
constexpr char kFakeRgbMagic[4] = {'K', 'R', 'G', 'B'};
constexpr int32_t kFakeRgbHeader = 12;

struct FakePicture
{
    int64_t gmt = 0;
    int64_t local = 0;
    int32_t id = 0;
    int32_t algorithm = kFakeAlgRgb;
    int32_t topField = 0;
    std::vector<uint8_t> data; // PicData as stored
};

// PicData of an RGB picture.
inline std::vector<uint8_t> FakeRgbData(int32_t width, int32_t height, const uint8_t* rgb)
{
    std::vector<uint8_t> out(kFakeRgbHeader + size_t(width) * size_t(height) * 3);
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(kFakeRgbMagic[i]);
    for (int i = 0; i < 4; ++i)
    {
        out[4 + i] = uint8_t(uint32_t(width) >> (8 * i));
        out[8 + i] = uint8_t(uint32_t(height) >> (8 * i));
    }
    for (size_t i = 0; i + kFakeRgbHeader < out.size(); ++i)
        out[kFakeRgbHeader + i] = rgb[i];
    return out;
}

// A whole database file: the header, then every picture.
inline std::vector<uint8_t> FakePictureDbBytes(const std::vector<FakePicture>& pictures, int32_t channelId,
                                               const std::string& channel, const std::string& failEntry = {},
                                               uint32_t failAfter = 0)
{
    FakePictureDbHeader header{};
    std::memcpy(header.magic, "MHD0", 4);
    header.channelId = channelId;
    header.count = uint32_t(pictures.size());
    std::strncpy(header.channelText, channel.c_str(), sizeof header.channelText - 1);
    std::strncpy(header.failEntry, failEntry.c_str(), sizeof header.failEntry - 1);
    header.failAfter = failAfter;
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    for (const FakePicture& p : pictures)
    {
        const FakePictureRecord r{p.gmt, p.local, p.id, p.algorithm, p.topField, int32_t(p.data.size())};
        const auto* raw = reinterpret_cast<const uint8_t*>(&r);
        bytes.insert(bytes.end(), raw, raw + sizeof r);
        bytes.insert(bytes.end(), p.data.begin(), p.data.end());
    }
    return bytes;
}
