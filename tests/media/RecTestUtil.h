// Test fixtures of the recording reader: elementary streams encoded by
// ffmpeg, cut into pictures where ffprobe puts its packets, and written
// into ".rec" images by the image writer.
#pragma once

#include "media/CRecImageWriter.h"
#include "media/RawRecordingInfo.h"

#include <cstdint>
#include <string>
#include <vector>

struct ExpectedPicture
{
    std::vector<uint8_t> m_bytes;
    int64_t m_time = 0;
    bool m_key = false;
};

struct EncodedStream
{
    std::vector<uint8_t> m_bytes;
    std::vector<ExpectedPicture> m_pictures; // in stream order
};

constexpr int64_t kTestStart = 130000000000000000; // 100 ns since 1601 (2012)
constexpr int64_t kTestPeriod = 400000;            // 40 ms

// Encodes `frames` test pictures at 25 per second (ffmpeg encoder name,
// raw output format, group length) and cuts them at ffprobe's packets.
// The first picture also holds the stream headers in front of it.
bool EncodeStream(const std::string& dir, const std::string& encoder, const std::string& format, int frames,
                  int group, EncodedStream& out, const std::string& extra = "");

// Gives each picture of `stream` (cut from the elementary stream at
// `path`, in stream order) its presentation time, as a muxer stamps
// Matroska blocks: the start plus the period times its place in ffprobe's
// frame order. False when ffprobe's frames do not match the pictures.
bool StampPresentationTimes(const std::string& path, const std::string& format, EncodedStream& stream);

struct RecImageSpec
{
    CRecImageWriter::Options m_options;
    int m_compression = 6;
    uint8_t m_framesPerSecond = 25;
    int32_t m_bitRate = 0;
    int32_t m_value = 0;
    uint8_t m_container = 0;
};

// Writes the stream into records of the payload size. A record's time is
// that of the picture holding the fourth byte before it, which is the
// first picture the reader completes after taking the record.
bool WriteRecImage(const std::string& path, const RecImageSpec& spec, const EncodedStream& stream);
// As above, for raw payload bytes (a transport stream) at one time each.
bool WriteRecPayload(const std::string& path, const RecImageSpec& spec, const std::vector<uint8_t>& payload,
                     int64_t recordTime);

// A Matroska recording of the stream on one video track (176 x 144, 40
// ms). With a password the blocks are encrypted and the header carries
// the encryption flag and a password digest of `digestBytes` bytes
// (SHA-256 from openssl when 32; none when 0).
bool WriteMkvRecording(const std::string& path, const EncodedStream& stream, int32_t codec,
                       const std::string& password = std::string(), size_t digestBytes = 32);
// A simple EBML image: the RawHeader of `info`, then the clusters of a
// Matroska recording from its first SyncElem on.
bool WriteSimpleEbmlImage(const std::string& path, const std::string& mkvPath, const RawRecordingInfo& info);
