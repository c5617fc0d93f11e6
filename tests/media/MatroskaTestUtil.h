// Fixtures of the Matroska tests: Motion JPEG pictures made by ffmpeg,
// signing keys made by openssl, recordings made by the writer, and a loop
// stream over bytes in memory.
#pragma once

#include "audit/CSigningSettings.h"
#include "media/CMkvRecordingWriter.h"
#include "media/LoopByteStream.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// `count` JPEG pictures of 160 x 120 (empty when ffmpeg is missing).
std::vector<Bytes> MakeJpegPictures(const std::string& folder, int count);
// A self-signed RSA certificate and its key, made by openssl in `folder`
// under `name`; certificateFile and privateKeyFile name the PEM files.
bool MakeSigner(const std::string& folder, const std::string& name, SSigningMaterial& material,
                CSigningSettings* files = nullptr);
// The start time of the test recordings: 2024-03-01 12:00:00 UTC.
int64_t TestStartTime();
// Writes the pictures as one Motion JPEG track 40 ms apart; 0 or the
// writer's error.
int WriteTestRecording(const std::string& path, const std::vector<Bytes>& pictures,
                       const SSigningMaterial* signer = nullptr, const std::string& auditTrail = std::string());

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// Offset of the first occurrence of `pattern` from `from`, or npos.
size_t FindBytes(const Bytes& data, const Bytes& pattern, size_t from = 0);

// A loop stream over bytes in memory: every sector holds Matroska content
// unless `streamType` says otherwise; a seek before the start fails.
class CMemoryLoopStream : public LoopByteStreamIfc
{
public:
    explicit CMemoryLoopStream(Bytes data, uint8_t streamType = kLoopStreamMatroska)
        : m_data(std::move(data)), m_streamType(streamType)
    {
    }
    int Read(void* buffer, uint32_t length, uint32_t* bytesRead) override;
    int Seek(int64_t offset, int origin) override;
    int GetPosition(int64_t* position) override;
    bool IsEof() override { return m_eof; }
    int GetRdStreamType(uint8_t* streamType) override;
    void SetAttachedReader(LoopFileAttachedReader* reader) override { m_reader = reader; }

    int64_t Position() const { return m_position; }
    LoopFileAttachedReader* Reader() const { return m_reader; }
    // Reads and seeks made from outside the reader notify it, as the loop
    // file does for every party.
    Bytes m_data;

private:
    uint8_t m_streamType;
    int64_t m_position = 0;
    bool m_eof = false;
    LoopFileAttachedReader* m_reader = nullptr;
};
