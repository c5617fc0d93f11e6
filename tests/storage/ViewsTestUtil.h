// Helpers of the loop-view tests: fixture loops whose sectors carry a real
// compression code (the builder leaves a neutral one), reading a whole view,
// and the pictures the recording reader takes from a file.
#pragma once

#include "base/CSimpleFile.h"
#include "media/CSelvoRecFilter.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// Writes `code` and `fps` into the stream id (bytes 4 and 6) of every
// sector of the built recordings in "secdat.bin".
inline bool SetStreamCodes(const std::string& dir, const LoopFixtureSpec& spec, uint8_t code, uint8_t fps)
{
    for (const FixtureRecording& rec : spec.recordings)
        for (uint32_t k = 0; k < rec.sectorCount; ++k)
        {
            const uint64_t sector = (rec.firstSector + k) % spec.sectorCount;
            if (!LoopFixture::Overwrite(dir + "/secdat.bin", 4 + sector * 25 + 1 + 4, {code, 0, fps}))
                return false;
        }
    return true;
}

// Everything a file gives from its position on, read in pieces of `step`.
inline ByteVector ReadAll(CSimpleFile& file, int64_t step = 1 << 20)
{
    ByteVector all;
    ByteVector piece(static_cast<size_t>(step));
    for (;;)
    {
        const int64_t n = file.Read(piece.data(), step);
        if (n <= 0)
            break;
        all.insert(all.end(), piece.begin(), piece.begin() + n);
    }
    return all;
}

inline ByteVector FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void PutFile(const std::string& path, const ByteVector& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ReadPicture
{
    ByteVector bytes;
    int64_t time = 0;
};

// The pictures a loaded reader delivers, up to `limit`.
inline std::vector<ReadPicture> ReadPictures(CSelvoRecFilter& reader, size_t limit = 100000)
{
    std::vector<ReadPicture> pictures;
    StreamFrame frame;
    frame.Alloc(CSelvoRecFilter::kWorkFrameBytes);
    while (pictures.size() < limit)
    {
        bool refilled = false;
        const HRESULT r = reader.ReadNextFrame(frame, &refilled);
        if (r == E_OUTOFMEMORY)
            continue;
        if (r != S_OK)
            break;
        pictures.push_back({ByteVector(frame.m_data, frame.m_data + frame.m_length), frame.m_time});
    }
    frame.Free();
    return pictures;
}

// True when every picture occurs in `stream`, each after the previous one.
inline bool PicturesInOrder(const std::vector<ReadPicture>& pictures, const ByteVector& stream)
{
    auto from = stream.begin();
    for (const ReadPicture& p : pictures)
    {
        auto at = std::search(from, stream.end(), p.bytes.begin(), p.bytes.end());
        if (at == stream.end())
            return false;
        from = at + static_cast<ptrdiff_t>(p.bytes.size());
    }
    return true;
}
