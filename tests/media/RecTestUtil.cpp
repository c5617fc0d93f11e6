// Fixtures of the recording reader tests.
#include "tests/media/RecTestUtil.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/TempDir.h"

#include "media/CMkvRecordingWriter.h"
#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecPayloadCipher.h"

#include <ebml/MemIOCallback.h>

#include <algorithm>
#include <map>

// Builds test recordings and the pictures a reader's output can be checked against. ffmpeg encodes
// a test pattern, ffprobe's packets cut it into an EncodedStream, and the writers put those bytes,
// or a raw payload, into record images or Matroska files; a simple EBML image takes its clusters
// from a finished Matroska file. StampPresentationTimes has to run before a writer for its times
// to reach the file. Pictures follow one another without gaps, so adding up their sizes gives
// their places in the stream. False means that a tool, a writer or a check failed, and an output
// file may be left incomplete.
bool EncodeStream(const std::string& dir, const std::string& encoder, const std::string& format, int frames,
                  int group, EncodedStream& out, const std::string& extra)
{
    const std::string path = dir + "/stream." + format;
    // One encoder thread: with more, the encoder cuts pictures into as many
    // slices as the machine has cores, and the stream would differ between
    // machines.
    if (!RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v " + std::to_string(frames) + " -threads 1 -c:v " +
                   encoder + " -g " + std::to_string(group) + " -bf 0 " + extra + " -f " + format + " '" + path +
                   "'"))
        return false;
    out.m_bytes = ReadFileBytes(path);
    auto packets = Probe(path, "packet");
    if (packets.empty())
        return false;
    out.m_pictures.clear();
    // ffprobe's positions of Motion JPEG packets are those of its reads;
    // their sizes are exact and leave no gaps.
    const bool bySizes = format == "mjpeg";
    std::vector<size_t> starts;
    size_t sum = 0;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        // The first picture starts at 0 whatever ffprobe reports, which keeps the stream headers
        // with it.
        starts.push_back(i == 0 ? 0 : bySizes ? sum : std::stoul(packets[i].at("pos")));
        sum += std::stoul(packets[i].at("size"));
    }
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const size_t from = starts[i];
        // A picture ends where the next begins and the last one runs to the end of the file, so no
        // byte of the stream is lost between them.
        const size_t to = i + 1 < packets.size() ? starts[i + 1] : out.m_bytes.size();
        ExpectedPicture p;
        p.m_bytes.assign(out.m_bytes.begin() + from, out.m_bytes.begin() + to);
        // Times follow stream order, which is display order only without B pictures; if `extra`
        // turns them on, StampPresentationTimes has to correct these.
        p.m_time = kTestStart + static_cast<int64_t>(i) * kTestPeriod;
        p.m_key = packets[i].at("flags").find('K') != std::string::npos;
        out.m_pictures.push_back(std::move(p));
    }
    return true;
}

namespace
{
RecRecordHeader RecordHeader(const RecImageSpec& spec, int64_t time, uint32_t index)
{
    RecRecordHeader h;
    h.m_value = spec.m_value;
    h.m_compression = static_cast<uint8_t>(spec.m_compression);
    h.m_container = spec.m_container;
    h.m_framesPerSecond = spec.m_framesPerSecond;
    h.m_bitRate = spec.m_bitRate;
    h.m_time = time;
    // The multiplier is odd, so different indexes give different keys in 32-bit arithmetic, and
    // the + 1 keeps record 0 from getting key 0. Index 1 gives 0x3C6EF372 after the overflow
    // wraps.
    h.m_key = 0x9E3779B9u * (index + 1);
    return h;
}
} // namespace

bool WriteRecImage(const std::string& path, const RecImageSpec& spec, const EncodedStream& stream)
{
    CRecImageWriter writer;
    RecImageSpec s = spec;
    s.m_options.m_startTime = kTestStart;
    if (writer.Open(path, s.m_options) != S_OK)
        return false;
    // The loop below steps by this size, so it must not be zero.
    const size_t payload = static_cast<size_t>(s.m_options.m_payloadKiB) * 1024;
    std::vector<size_t> starts;
    size_t at = 0;
    for (const auto& p : stream.m_pictures)
    {
        starts.push_back(at);
        at += p.m_bytes.size();
    }
    for (size_t offset = 0; offset < stream.m_bytes.size(); offset += payload)
    {
        // With pictures starting at 0 and 1022 and a payload of 1024, the second record probes
        // byte 1020 and takes the time of the first picture, although its own first byte already
        // belongs to the second.
        const size_t probe = offset >= 4 ? offset - 4 : 0;
        // upper_bound finds the first start behind the probe, and the one before it is the picture
        // holding it. Since the first start is 0, the subtraction cannot go below zero as long as
        // the stream has a picture.
        const size_t picture = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), probe) - starts.begin()) - 1;
        const size_t length = std::min(payload, stream.m_bytes.size() - offset);
        if (writer.WriteRecord(RecordHeader(s, stream.m_pictures[picture].m_time, static_cast<uint32_t>(offset / payload)),
                               stream.m_bytes.data() + offset, length) != S_OK)
            return false;
    }
    return writer.Close() == S_OK;
}

bool WriteRecPayload(const std::string& path, const RecImageSpec& spec, const std::vector<uint8_t>& payloadBytes,
                     int64_t recordTime)
{
    CRecImageWriter writer;
    RecImageSpec s = spec;
    s.m_options.m_startTime = kTestStart;
    if (writer.Open(path, s.m_options) != S_OK)
        return false;
    const size_t payload = static_cast<size_t>(s.m_options.m_payloadKiB) * 1024;
    // An empty payload writes no record, but the image is still opened and closed.
    for (size_t offset = 0; offset < payloadBytes.size(); offset += payload)
    {
        const size_t length = std::min(payload, payloadBytes.size() - offset);
        if (writer.WriteRecord(RecordHeader(s, recordTime, static_cast<uint32_t>(offset / payload)),
                               payloadBytes.data() + offset, length) != S_OK)
            return false;
    }
    return writer.Close() == S_OK;
}

bool WriteMkvRecording(const std::string& path, const EncodedStream& stream, int32_t codec,
                       const std::string& password, size_t digestBytes)
{
    SMkvRecordingHeader header;
    header.m_name = L"Gate";
    header.m_description = L"North entrance";
    header.m_cameraName = L"Cam 1";
    header.m_cameraId = 77;
    header.m_startTime = kTestStart;
    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(codec, 0);
    track.m_width = 176;
    track.m_height = 144;
    // Has to agree with kTestPeriod: 400000 units of 100 ns are 40 ms.
    track.m_framePeriodMs = 40;
    CMkvRecordingWriter writer;
    if (writer.Open(path, header, {track}) != MkvWriterOk)
        return false;
    uint8_t key[kRecKeyBytes];
    RecPasswordKey(password, key);
    for (const auto& p : stream.m_pictures)
    {
        // Works on a copy, because encryption happens in place and the stream's pictures must stay
        // plain for later comparison.
        std::vector<uint8_t> data = p.m_bytes;
        if (!password.empty())
        {
            // Encrypted blocks: a little-endian length, the payload, zeros
            // up to whole cipher blocks.
            std::vector<uint8_t> plain(4 + data.size());
            RecPutU32(plain.data(), static_cast<uint32_t>(data.size()));
            std::copy(data.begin(), data.end(), plain.begin() + 4);
            // Rounds up to a multiple of 16: 29 bytes of data and the length make 33, which grows
            // to 48. The length in front counts only the 29, so the padding can be told from data.
            plain.resize((plain.size() + 15) / 16 * 16, 0);
            RecEncrypt(key, plain.data(), plain.size());
            data = plain;
        }
        StreamFrame f;
        f.m_data = data.data();
        f.m_length = static_cast<uint32_t>(data.size());
        f.m_time = p.m_time;
        f.m_frameKind = p.m_key ? FrameKey : FrameOther;
        f.m_trackNumber = track.m_trackNumber;
        f.m_codecKind = codec;
        if (writer.WriteFrame(f) != MkvWriterOk)
            return false;
    }
    if (writer.Close() != MkvWriterOk)
        return false;
    if (password.empty())
        return true;

    // Mark the header encrypted and give it the password digest, computed
    // by openssl.
    std::string hex = RunCommand("printf '%s' '" + password + "' | openssl dgst -sha256 -r | cut -c1-64");
    std::vector<uint8_t> digest;
    // Takes two hex digits for a byte; the line end behind the 64 digits has no partner and is
    // left out.
    for (size_t i = 0; i + 1 < hex.size() && digest.size() < 32; i += 2)
        digest.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Cuts or fills the digest to the length asked for: 20 keeps its first 20 bytes, 40 adds eight
    // bytes of 0x5A, and 0 leaves nothing.
    digest.resize(digestBytes, 0x5A);
    std::vector<uint8_t> file = ReadFileBytes(path);
    // EBML head: 4-byte id and a size whose length its first byte tells.
    auto vintLength = [](uint8_t b) { size_t n = 1; for (uint8_t m = 0x80; m && !(b & m); m >>= 1) ++n; return n; };
    // The mask drops the length marker from the first byte and the rest follow big-endian: 0x40
    // 0x02 has length 2 and value 2.
    auto vintValue = [&](size_t at, size_t n) {
        uint64_t v = file[at] & (0xFF >> n);
        for (size_t i = 1; i < n; ++i)
            v = (v << 8) | file[at + i];
        return v;
    };
    size_t n = vintLength(file[4]);
    // The first element behind the EBML head. With a size byte of 0xA3 the head's content is 35
    // bytes long, so this is 4 + 1 + 35 = 40.
    const size_t recAt = 4 + n + vintValue(4, n);
    if (file[recAt] != 0x2E || file[recAt + 1] != 0x87 || file[recAt + 2] != 0x51)
        return false;
    n = vintLength(file[recAt + 3]);
    const size_t dataAt = recAt + 3 + n;
    const size_t dataSize = vintValue(recAt + 3, n);
    // Keeps the header's present content; the new elements go behind it, so the size in front must
    // be written anew.
    std::vector<uint8_t> body(file.begin() + dataAt, file.begin() + dataAt + dataSize);
    // A three-byte id, then 0x81 for a content of one byte, then the value 1.
    const uint8_t encryption[] = {0x2E, 0x23, 0x11, 0x81, 0x01};
    body.insert(body.end(), std::begin(encryption), std::end(encryption));
    if (digestBytes)
    {
        // The size has to fit one byte, whose top bit is the length marker: 32 becomes 0xA0.
        // Digests must therefore stay below 127 bytes, as 0xFF means an unknown size in EBML.
        const uint8_t digestHead[] = {0x2E, 0x14, 0x22, static_cast<uint8_t>(0x80 | digest.size())};
        body.insert(body.end(), std::begin(digestHead), std::end(digestHead));
        body.insert(body.end(), digest.begin(), digest.end());
    }
    std::vector<uint8_t> out(file.begin(), file.begin() + recAt);
    // 0x01 announces an eight-byte size, so the head has a fixed width however long the body gets.
    const uint8_t recHead[] = {0x2E, 0x87, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), std::begin(recHead), std::end(recHead));
    const uint64_t size = body.size();
    // Fills the seven value bytes behind the 0x01, highest first; a size of 300 ends in 0x01 0x2C.
    for (int i = 0; i < 7; ++i)
        out[recAt + 4 + i] = static_cast<uint8_t>(size >> (8 * (6 - i)));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), file.begin() + dataAt + dataSize, file.end());
    WriteFileBytes(path, out);
    return true;
}

bool WriteSimpleEbmlImage(const std::string& path, const std::string& mkvPath, const RawRecordingInfo& info)
{
    RawHeader header;
    info.SaveToRawHeader(header);
    libebml::MemIOCallback io;
    header.Render(io);
    std::vector<uint8_t> out(io.GetDataBuffer(), io.GetDataBuffer() + io.GetDataBufferSize());
    const std::vector<uint8_t> mkv = ReadFileBytes(mkvPath);
    auto sync = std::search(mkv.begin(), mkv.end(), std::begin(kSyncMarker), std::end(kSyncMarker));
    if (sync == mkv.end())
        return false;
    // The search finds the marker itself; starting three bytes earlier takes in the head of the
    // element that holds it.
    out.insert(out.end(), sync - 3, mkv.end());
    WriteFileBytes(path, out);
    return true;
}

bool StampPresentationTimes(const std::string& path, const std::string& format, EncodedStream& stream)
{
    // ffmpeg writes raw MPEG-1 and MPEG-2 video under separate format names but reads both with
    // one demuxer.
    const std::string demuxer = format == "mpeg1video" || format == "mpeg2video" ? "mpegvideo" : format;
    const std::vector<ProbeEntry> frames = Probe(path, "frame", "-f " + demuxer);
    if (frames.size() != stream.m_pictures.size())
        return false;
    // Each frame names the position of its packet; the pictures begin at
    // those positions in stream order (the first one also holds the stream
    // headers in front of it, from 0).
    std::map<size_t, int64_t> timeAt;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto pos = frames[i].find("pkt_pos");
        if (pos == frames[i].end() || pos->second == "N/A")
            return false;
        // ffprobe lists frames in display order, so the index gives the time while the position
        // leads back to the packet.
        timeAt[std::stoul(pos->second)] = kTestStart + static_cast<int64_t>(i) * kTestPeriod;
    }
    size_t at = 0;
    for (ExpectedPicture& picture : stream.m_pictures)
    {
        // Looks for the last frame position inside this picture's bytes. It need not equal the
        // picture's start: a first picture of 1000 bytes whose packet begins at 40, behind the
        // headers, still matches. A position before `at` belongs to an earlier picture and fails
        // the call, with the pictures up to there already restamped.
        auto it = timeAt.upper_bound(at + picture.m_bytes.size() - 1);
        if (it == timeAt.begin())
            return false;
        --it;
        if (it->first < at)
            return false;
        picture.m_time = it->second;
        at += picture.m_bytes.size();
    }
    return true;
}
