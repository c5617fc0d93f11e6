// Copies an MPEG-4 video elementary stream element by element (a start
// code 00 00 01 xx and every byte up to the next one) from a byte source
// to an element sink, from the first video object layer (VOL) on. While
// copying it digests every picture element into a chained digest and
// appends a signature block (a user-data element with the digest so far
// and one piece of the stamp text) to every VOL element but the first.
// Runs on the export worker; one Process per export.
#pragma once

#include "export/AviStreamSink.h"
#include "export/ExportDigest.h"

#include <cstdint>
#include <string>
#include <vector>

class DataSrc;

class MpegStreamParser
{
public:
    static constexpr int kInputBytes = 20480;
    static constexpr size_t kElementStartBytes = 32768;

    // Builds the stamp text for now and this machine.
    MpegStreamParser();
    explicit MpegStreamParser(std::string stampText);
    virtual ~MpegStreamParser();
    MpegStreamParser(const MpegStreamParser&) = delete;
    MpegStreamParser& operator=(const MpegStreamParser&) = delete;

    // 0 when the input ended normally; otherwise the ExportError code:
    // kExportWrongArgument (no source or output), kExportCanceled (the
    // progress report answered false), kExportOutOfMemory.
    int32_t Process(DataSrc* source, AviStreamSink* output, uint64_t progressTotal);

    const std::string& StampText() const { return m_stamp; }
    // Bytes taken from the source so far.
    uint64_t BytesConsumed() const { return m_consumed; }

protected:
    virtual int ProcessElement(uint32_t word);
    // Fills the block from byte 40 on; the bytes added behind the digest.
    virtual int MakeStampPiece(uint8_t* block);
    virtual int WriteElement(int length);
    virtual void MakeDigestText(uint8_t* block);
    virtual void SyncToVol();
    virtual void Reset();
    virtual void RekeyDigest();
    virtual void InitDigest();
    virtual uint8_t ReadByte();
    virtual uint32_t ReadWord();
    virtual uint32_t PeekStartCode();
    // true to go on.
    virtual bool OnProgress(uint64_t total, uint64_t done);

private:
    // At least 4 bytes buffered; false when the input cannot give them.
    bool Ensure4();
    void Append(const uint8_t* bytes, size_t count);
    void FreeElement();

    std::string m_stamp;
    int m_piecesLeft = 1;

    DataSrc* m_source = nullptr;
    AviStreamSink* m_output = nullptr;
    uint8_t m_input[kInputBytes];
    size_t m_pos = 0;
    size_t m_fill = 0;
    bool m_sourceEnded = false;
    uint64_t m_consumed = 0;

    // Grows by doubling.
    std::vector<uint8_t> m_element;
    size_t m_elementLength = 0;

    ExportDigest m_digest;
    int m_picturesPending = 0;
    int m_signaturesPending = 0;
};
