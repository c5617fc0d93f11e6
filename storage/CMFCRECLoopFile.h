// A recording of an open loop, within a time window, presented as a ".rec"
// image in the "RFL2" layout: a 541-byte header, one record (a 36-byte
// record header and the sector's payload) per sector of the window, and a
// 36-byte trailer with an optional MD5 digest of everything before it. The
// image is built from the loop's sectors while it is read; nothing is
// written to disk.
//
// Records hold the sectors' bytes as stored; header bit 0 tells whether
// those bytes are scrambled. A window whose sectors are scrambled only in
// part is delivered unscrambled throughout, so that the bit holds for every
// record. With a password and encryption asked, payloads are encrypted
// with AES-128-CBC (key MD5 of the password, zero IV), the recorders' own
// format.
//
// Threads: one reader at a time. The waits for queued sector reads happen
// without any lock of the view.
#pragma once

#include "base/CLCMD5.h"
#include "base/SPtr.h"
#include "media/RecImageFormat.h"
#include "storage/CMFCLoopFileBase.h"
#include "storage/COpenFileBase.h"

#include <cstdint>
#include <string>
#include <vector>

class CMFCRECLoopFile : public CMFCLoopFileBase
{
public:
    // Milliseconds a record waits for its sector.
    static constexpr int kSectorWaitMs = 30000;

    CMFCRECLoopFile() = default;
    ~CMFCRECLoopFile() override;

    int OpenRecording(const LoopFileOpenParams& params) override;
    int OpenLengthOnly(const LoopFileOpenParams& params) override;
    bool IsViewOpen() const override { return m_open; }

    // Bytes served; 0 at the end or when closed; -1 when a record cannot be
    // built (the position then stays at that record).
    int64_t Read(void* buffer, int64_t count) override;
    // Origin 0 begin, 1 current, 2 end. -1 for a result below 0 or at or
    // beyond the length; the position is then unchanged.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() const override { return m_position; }
    int64_t GetLength() const override { return static_cast<int64_t>(m_length); }
    void Close() override;

    // The record count of the open image.
    uint32_t GetRecordCount() const { return m_count; }
    const uint8_t* GetHeader() const { return m_header; }

private:
    // The shared part of both opens: the file, the window, the header.
    int OpenWindow(const LoopFileOpenParams& params, bool lengthOnly);
    // Which records hold scrambled bytes; decides header bit 0.
    int ScanScrambleMarks();
    // Builds record `index` into `out` (RecordSize bytes). 0 or a negative
    // code (logged).
    int BuildRecord(uint32_t index, uint8_t* out);
    void BuildTrailer(uint8_t* out);
    // Feeds records to the digest in image order, building the ones no
    // reader asked for, up to `index` (excluded).
    int CompleteDigest(uint32_t index);
    void TakeIntoDigest(uint32_t index, const uint8_t* record);
    uint64_t RecordSize() const { return m_sectorSize + kRecRecordHeaderRfl2; }
    int Unexpected(int line, int result);

    bool m_integrity = false;
    CLCMD5 m_digest;
    uint32_t m_digestNext = 0; // records fed to the digest so far, in order
    std::vector<uint8_t> m_trailerDigest; // the finished digest, once the trailer was built
    SPtr<COpenFileBase> m_file;
    CMetaFileSystem2* m_fileSystem = nullptr; // not owned
    CMFCRecordings* m_registry = nullptr;     // not owned
    uint8_t m_header[kRecHeaderSize] = {};
    uint32_t m_first = 0; // positions of the first and last record in the open file
    uint32_t m_last = 0;
    uint32_t m_count = 0;
    uint32_t m_sectorSize = 0;
    uint32_t m_fileIndex = UINT32_MAX; // record the open file stands on
    bool m_unscramble = false;         // deliver scrambled sectors unscrambled
    uint64_t m_length = 0;
    int64_t m_position = 0;
    bool m_open = false;
    std::string m_lengthText; // the whole content of a length-only view
    // One record, the header or the trailer, and where it lies in the image.
    std::vector<uint8_t> m_chunk;
    int64_t m_chunkOffset = 0;
    uint32_t m_chunkSize = 0; // 0: nothing buffered
};
