// Fixtures of the Matroska tests.
#include "tests/media/MatroskaTestUtil.h"

#include "base/LCTime.h"
#include "media/MkvTrackNumbers.h"
#include "media/StreamFrame.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

// Supplies the inputs of the Matroska tests. Pictures cut here out of an ffmpeg stream go to
// WriteTestRecording, with MakeSigner's material when a signed recording is wanted, and the byte
// helpers let a test read, search and rewrite the resulting file. A failing tool shows as an empty
// vector or false, so a caller has to check the result before using it. CMemoryLoopStream serves
// bytes from memory; its Read and Seek share one position and one end flag and notify the attached
// reader first.
std::vector<Bytes> MakeJpegPictures(const std::string& folder, int count)
{
    std::vector<Bytes> pictures;
    if (!HaveTool("ffmpeg"))
        return pictures;
    const std::string out = folder + "/pictures.mjpeg";
    int status = 0;
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v " + std::to_string(count) +
                   " -f mjpeg " + out,
               &status);
    if (status != 0)
        return pictures;
    Bytes all = ReadFileBytes(out);
    // Pictures end with FF D9; stuffing keeps FF D8 out of the scan data.
    const Bytes soi = {0xFF, 0xD8, 0xFF};
    size_t start = FindBytes(all, soi);
    while (start != std::string::npos)
    {
        // Starting two bytes on skips the marker just found. With markers at 0 and 5000 in a file
        // of 9000 bytes the pictures are bytes 0 to 4999 and 5000 to 8999; the last one runs to
        // the end of the file.
        size_t next = FindBytes(all, soi, start + 2);
        size_t end = next == std::string::npos ? all.size() : next;
        pictures.emplace_back(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end));
        start = next;
    }
    return pictures;
}

bool MakeSigner(const std::string& folder, const std::string& name, SSigningMaterial& material,
                CSigningSettings* files)
{
    const std::string key = folder + "/" + name + "_key.pem";
    const std::string cert = folder + "/" + name + "_cert.pem";
    int status = 0;
    // -nodes leaves the key unencrypted, so the PEM text can be used without a passphrase. The
    // paths and the name go in unquoted and must be free of spaces and shell characters.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert + " -subj /CN=" + name +
                   " -days 30 2>/dev/null",
               &status);
    if (status != 0)
        return false;
    material.certificatePem = ReadFileText(cert);
    material.privateKeyPem = ReadFileText(key);
    if (files)
    {
        files->certificateFile = cert;
        files->privateKeyFile = key;
    }
    // An exit status of 0 is not enough: both files must also have been read with some content.
    return !material.certificatePem.empty() && !material.privateKeyPem.empty();
}

int64_t TestStartTime()
{
    return UnixTimeToFileTime(MakeUnixTime(2024, 3, 1, 12, 0, 0));
}

int WriteTestRecording(const std::string& path, const std::vector<Bytes>& pictures, const SSigningMaterial* signer,
                       const std::string& auditTrail)
{
    CMkvRecordingWriter writer;
    SMkvRecordingHeader header;
    header.m_name = L"Eingang Süd";
    header.m_description = L"test";
    header.m_cameraName = L"Kamera 1";
    header.m_cameraId = 7;
    header.m_startTime = TestStartTime();
    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
    track.m_width = 160;
    track.m_height = 120;
    track.m_framePeriodMs = 40;
    int r = writer.Open(path, header, {track}, signer, auditTrail);
    if (r != 0)
        return r;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        StreamFrame frame;
        // The frame points into the caller's vector without copying. The cast is needed because
        // m_data points to mutable bytes while the pictures are const.
        frame.m_data = const_cast<uint8_t*>(pictures[i].data());
        frame.m_length = static_cast<uint32_t>(pictures[i].size());
        frame.m_trackNumber = track.m_trackNumber;
        // File times count 100 ns units, so 400000 is 40 ms and matches m_framePeriodMs; picture
        // 25 lies one second after the start.
        frame.m_time = header.m_startTime + static_cast<int64_t>(i) * 400000;
        // Each JPEG decodes without its neighbours, so each frame is a key frame.
        frame.m_frameKind = FrameKey;
        if ((r = writer.WriteFrame(frame)) != 0)
            return r;
    }
    // The result of Close is passed on, so an error while finishing the file also fails the call.
    // After a failed WriteFrame this line is not reached.
    return writer.Close();
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

size_t FindBytes(const Bytes& data, const Bytes& pattern, size_t from)
{
    // Keeps begin() + from inside the data; empty data ends here too.
    if (from >= data.size())
        return std::string::npos;
    auto it = std::search(data.begin() + static_cast<long>(from), data.end(), pattern.begin(), pattern.end());
    return it == data.end() ? std::string::npos : static_cast<size_t>(it - data.begin());
}

int CMemoryLoopStream::Read(void* buffer, uint32_t length, uint32_t* bytesRead)
{
    if (m_reader)
        m_reader->Invalidate();
    int64_t left = static_cast<int64_t>(m_data.size()) - m_position;
    // A seek may have put the position behind the end, which makes left negative and the read
    // empty. With 100 bytes, position 90 and length 20, left is 10 and n is 10.
    uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, length));
    if (n)
        std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    *bytesRead = n;
    // Only a short read sets the flag. A read that stops exactly at the end leaves it false, and
    // the next one delivers 0 bytes and sets it.
    m_eof = n < length;
    return 0;
}

int CMemoryLoopStream::Seek(int64_t offset, int origin)
{
    if (m_reader)
        m_reader->Invalidate();
    // Origins 0, 1 and 2 count from the start, the current position and the end. Another origin
    // gives -1 here and the error -2 below.
    int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : origin == 2 ? static_cast<int64_t>(m_data.size()) : -1;
    if (base < 0)
        return -2;
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    // A seek to the current position keeps the flag as it was. A move to the end or beyond sets it
    // at once, unlike a read that arrives there, and a move back before the end clears it.
    if (target != m_position)
        m_eof = target >= static_cast<int64_t>(m_data.size());
    m_position = target;
    return 0;
}

int CMemoryLoopStream::GetPosition(int64_t* position)
{
    *position = m_position;
    return 0;
}

int CMemoryLoopStream::GetRdStreamType(uint8_t* streamType)
{
    *streamType = m_streamType;
    return 0;
}
