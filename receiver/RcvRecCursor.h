// The engine's cursor over ".rec" images of H.264 and Motion JPEG, which
// the recording reader refuses: the header, the fixed-size records with
// their times, descrambling, decryption and, for records holding a
// transport stream, the first video stream; the pictures are cut out of
// the elementary stream the records feed.
//
// Times: a picture is complete once the first four bytes of the next one
// are read. The first picture completed after taking a record gets that
// record's time, each further one in the same record the previous time
// plus the frame period (the stream's timing, else the record's pictures
// per second, else 40 ms). These are decode times; the decoder makes them
// strictly rising.
//
// Threads and ownership as RcvSourceIfc says; the cursor owns its file.
#pragma once

#include "base/CSimpleFile.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"
#include "receiver/RcvSourceIfc.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CRcvRecCursor : public RcvSourceIfc
{
public:
    // How much of a protected image is read looking for a picture before a
    // password counts as wrong (as the recording reader's probe).
    static constexpr int64_t kProbeLimitBytes = kRecProbeLimitBytes;

    // True when `file` is a ".rec" image whose first record says Motion
    // JPEG or H.264. The file's position is left at its start.
    static bool Takes(CSimpleFile& file);

    // Opens such an image and reads up to its first picture. RcvOk;
    // RcvAccessDenied when protected and the password is missing or finds
    // no picture; RcvUnknownRecording when no picture can be read.
    static int32_t Open(std::unique_ptr<CSimpleFile> file, std::string_view password,
                        std::unique_ptr<CRcvRecCursor>* out);

    ~CRcvRecCursor() override;
    CRcvRecCursor(const CRcvRecCursor&) = delete;
    CRcvRecCursor& operator=(const CRcvRecCursor&) = delete;

    // RcvSourceIfc
    Details GetDetails() override;
    int32_t SeekToTime(int64_t target, int64_t* found) override;
    int32_t ReadNextFrame(StreamFrame& frame) override;

private:
    // Where a record's bytes begin in the elementary stream, and its time.
    struct RecordMark
    {
        int64_t m_offset = 0;
        int64_t m_time = 0;
        int64_t m_index = 0;
    };

    CRcvRecCursor() = default;

    // The group length of an H.264 stream, reading on from its first
    // picture (`frame`, a key picture or not).
    int CountGroup(StreamFrame& frame, bool firstIsKey);
    int64_t RecordCount() const;
    int64_t RecordPosition(int64_t index) const;
    // The time of record `index`; false when it cannot be read or is none.
    bool RecordTime(int64_t index, int64_t* time);
    // Goes to record `index`: buffers emptied, reading from there.
    void Position(int64_t index);
    // Reads the next record into the elementary stream: false at the end
    // of the records or on a read failure (m_failed).
    bool FeedRecord();
    void Demultiplex(const uint8_t* payload, size_t length);
    // The offset of the next picture's start after m_pictureStart, when the
    // bytes to tell are buffered, with whether the picture it completes is
    // a key picture; -1 else.
    int64_t FindNextStart(bool* completedKey);
    bool IsH264() const { return m_compression == RecCompressionH264; }
    // The record holding elementary-stream byte `offset`.
    const RecordMark* MarkOf(int64_t offset) const;
    // Hands out the picture [m_pictureStart, end) with its time.
    int32_t Deliver(int64_t end, bool key, StreamFrame& frame);
    int64_t TimeOfCompletion(int64_t end);
    void Trim();

    std::unique_ptr<CSimpleFile> m_file;
    RecImageHeader m_header;
    RecRecordHeader m_first;
    uint8_t m_key[kRecKeyBytes] = {};
    int m_compression = 0;
    int m_container = 0;
    size_t m_recordSize = 0;
    int64_t m_fileLength = 0;
    int64_t m_framePeriod = 0;
    int m_width = 0;
    int m_height = 0;
    int m_groupLength = 1;
    int64_t m_lastRecordTime = 0;

    std::vector<uint8_t> m_record;
    // Elementary stream buffered: m_es holds bytes from offset m_esBase on.
    std::vector<uint8_t> m_es;
    int64_t m_esBase = 0;
    std::deque<RecordMark> m_marks;
    std::vector<uint8_t> m_ts; // transport-stream bytes not yet a whole packet
    int m_videoPid = 0;
    int64_t m_nextRecord = 0; // index of the record read next
    int64_t m_seekRecord = 0; // the record a seek went to
    bool m_recordsEnded = false;
    bool m_failed = false;

    // The picture under way: where it starts (-1: none found yet), how far
    // it was scanned, and what was seen in it.
    int64_t m_pictureStart = -1;
    int64_t m_scanned = 0;
    bool m_seenSlice = false;
    bool m_keyPicture = false;
    // Before the first start met after a seek lies a picture cut short:
    // its completion takes a time but shows nothing.
    bool m_dropFirst = false;
    // The record and time of the last completion.
    int64_t m_lastCompletionRecord = -1;
    int64_t m_lastTime = 0;
};
