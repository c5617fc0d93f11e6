// The frame-accurate decoder of one recording: the recording reader's
// compressed pictures through libavcodec (via the process's loader) into
// pictures in presentation order with strictly increasing times; seeking
// to the last picture at or before a time, stepping both ways and
// key-frames-only reading.
//
// Threads: made on the caller's thread by Open, then used by one thread at
// a time (the connection's decode thread).
#pragma once

#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvFramePool.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvOsd.h"
#include "receiver/RcvPictureKind.h"
#include "receiver/RcvThreadCpu.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CFfmpegLoader;
struct AVCodecContext;
struct AVPacket;
struct AVBufferPool;
struct AVFrame;
struct StreamFrame;

class CRcvDecoder : public RcvDecoderIfc
{
public:
    struct Options
    {
        std::string m_displayName;      // the name as loaded, for status records
        std::optional<int64_t> m_begin; // range asked for; none: the recording's
        std::optional<int64_t> m_end;
        bool m_keyFramesOnly = false;
        int m_threads = 0; // libavcodec threads; 0: 1 up to D1, 2 above
        // Bytes of decoded pictures kept for stepping back; 0: 64 MiB up to
        // D1, 192 MiB above.
        int64_t m_budgetBytes = 0;
    };

    // Takes the opened recording, decodes up to its first picture in the
    // range and returns once it decoded. RcvOk; RcvUnsupported when FFmpeg,
    // the codec or the source is missing; RcvCommandFailed when no picture
    // decodes; RcvLowLevelError when reading fails.
    static int32_t Open(RcvOpenedReader opened, const Options& options, std::unique_ptr<RcvDecoderIfc>* out);
    // libavcodec threads for pictures of this size when Options::m_threads
    // is 0: 1 up to D1, 2 above.
    static int DefaultThreads(int width, int height);

    ~CRcvDecoder() override;
    CRcvDecoder(const CRcvDecoder&) = delete;
    CRcvDecoder& operator=(const CRcvDecoder&) = delete;

    // RcvDecoderIfc
    Range GetRange() const override;
    StreamDetails GetStreamDetails() const override;
    std::string GetDisplayName(uint32_t member) const override;
    int32_t Seek(int64_t t, RcvPicturePtr* picture) override;
    int32_t Next(RcvPicturePtr* picture) override;
    int32_t Previous(RcvPicturePtr* picture) override;
    void SetKeyFramesOnly(bool on) override;
    void SetForwardPlay(bool on) override;
    void SetStop(const std::atomic<bool>* stop) override { m_stop = stop; }
    void TakeAudio(std::vector<RcvAudioBlock>* blocks) override;
    uint32_t TakeDroppedPictures() override;
    int64_t CodecThreadsCpuUs() override { return m_codecThreads.CpuUs(); }

    // The limit of kept pictures for all decoders of the process (0: 512
    // MiB), and what they keep now.
    static void SetTotalBudget(int64_t bytes);
    static int64_t KeptBytes();

    // Counters for diagnostics and tests.
    int64_t DecodedPictures() const { return m_decoded; }
    int64_t DecodeErrors() const { return m_decodeErrorCount; }
    const CRcvFramePool* FramePool() const { return m_framePool.get(); }
    size_t PendingPresentationTimes() const { return m_presentation.size(); }
    static constexpr size_t kMaxPendingPresentations = 32;

private:
    struct Source;
    struct Packet
    {
        int64_t m_time = 0;
        bool m_key = false;
    };

    CRcvDecoder(const CFfmpegLoader& loader, const Options& options);

    int32_t Start(RcvOpenedReader opened);
    // Open's end for a live stream: its first picture, no end to find.
    int32_t StartLive();
    // The first picture, decoded and at the front of m_ready, gives the
    // picture's size and aspect; a seek to the begin takes it.
    void TakeFirstPicture();
    // A live stream fell silent: the codec hands out what it holds.
    void DrainAtSilence();
    // Reads the next video picture of the source into m_work. 0, 1 at the
    // end of data, RcvLowLevelError on a read failure, RcvCannotExecuteNow
    // once the stop is set (every seek, step and read passes here between
    // two pictures).
    int32_t ReadPicture();
    // Decode times and, for codecs reordered by picture type, presentation
    // times of what is read.
    bool ReordersByPictureType() const;
    // The whole second a ".rec" picture's "#REC" user data gives.
    bool RecSecondOf(const StreamFrame& work, uint32_t* seconds) const;
    void ResetDecodeOrder();
    void NoteDecodeOrder();
    void EndDecodeOrder();
    void TrimPresentations();
    // Sends m_work to the decoder and collects what comes out.
    void SendWork();
    // Makes m_packet a buffer of `length` bytes (and zeroed padding) from
    // the packet pool; false when out of memory.
    bool NewPacket(size_t length);
    // The next decoded picture into m_ready: RcvOk, RcvEndOfData, or
    // RcvLowLevelError.
    int32_t DecodeMore();
    void ReceiveFrames();
    void Flush();
    // Puts the source on a key frame at or before t and sends it: RcvOk,
    // RcvLowLevelError; RcvEndOfData when there is no key frame at all.
    // `scan`: having found a key frame at or before t, read on (without
    // decoding) to the last one, so that decoding starts there.
    int32_t SeekToKeyFrame(int64_t t, bool send, bool scan = true);
    // Reads on from the key frame in the work frame and notes the key
    // frames up to the first one after t in the index.
    int32_t ScanKeysUpTo(int64_t t);
    // The time of the last picture in the range into m_range.m_end.
    int32_t FindLastTime(int64_t begin, int64_t end);
    // Decodes from the key frame before t: the pictures from the key frame
    // up to the last one at or before t (the first when none is) go to
    // `upTo` (only the last one kept when null), the rest stay in m_ready.
    // `passOver`: pictures nothing refers to that show before t are not
    // decoded, and `upTo` gets only the consecutive pictures up to t after
    // the last one passed over; should one of them have been the answer,
    // the group is decoded again whole. `keep` (0: all the budget allows):
    // the most pictures `upTo` gets, the last ones, so that the codec's
    // frame buffers do not grow with the group.
    int32_t DecodeUpTo(int64_t t, std::deque<RcvPicturePtr>* upTo, bool passOver = false, size_t keep = 0);
    // `found`: `kept` ends with the last picture at or before t for sure,
    // with nothing more to decode (the next picture may have been read
    // into m_work and held). RcvOk, or a read failure.
    int32_t FoundWithoutDecodingOn(const std::deque<RcvPicturePtr>& kept, int64_t t, bool* found);
    // Whether the picture in m_work is one a seek to m_passOverBefore may
    // leave undecoded (noted in m_passedOver when so).
    bool PassOver();
    int64_t PictureBytes() const;
    size_t HistoryLimit() const;
    // True when the other displays keep more than the total budget:
    // reverse play shows key pictures only.
    bool OverTotalBudget() const;
    // Tells the process's accountant what the kept pictures take.
    void Account();
    void Hand(const RcvPicturePtr& picture, RcvPicturePtr* out);
    // The audio block in the work frame into m_audio, unless handed out
    // before.
    void CollectAudio();
    // Sound before `time` is not played: it was read only to reach it.
    void ForgetAudioBefore(int64_t time);
    void TrimHistory();
    // Pictures kept behind the current one: the short ring in forward play,
    // the full one otherwise.
    size_t StepRing() const;

    const CFfmpegLoader& m_loader;
    Options m_options;
    // The pictures' memory; outlives m_context, which takes buffers from it.
    std::unique_ptr<CRcvFramePool> m_framePool;
    std::unique_ptr<Source> m_source;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    // The packets' memory, reused from picture to picture; its buffers hold
    // m_packetPoolBytes each and grow with the largest picture.
    AVBufferPool* m_packetPool = nullptr;
    size_t m_packetPoolBytes = 0;
    AVFrame* m_frame = nullptr;

    Range m_range;
    StreamDetails m_details;
    int m_groupLength = 1;
    int32_t m_codecKind = 0;
    bool m_presentationTimes = false; // the source's times are presentation times
    bool m_blockTimes = false;        // until they fall, block times read as decode times
    bool m_h264 = false;
    bool m_live = false; // a recorder's live stream: see StreamDetails::m_live
    bool m_keyOnly = false;
    RcvPictureCodec m_pictureCodec = RcvPictureCodec::Other; // for telling pictures nothing refers to
    // While a seek decodes up to its target: pictures before this time that
    // nothing refers to are not decoded (min: none are left out). The latest
    // time left out since the last flush, min when none.
    int64_t m_passOverBefore = std::numeric_limits<int64_t>::min();
    int64_t m_passedOver = std::numeric_limits<int64_t>::min();
    // Open decoded the first picture and left it in m_ready; a seek to the
    // range's begin before anything else takes it as it is.
    bool m_openedAtBegin = false;
    bool m_workHeld = false; // m_work was read and is to be sent before reading on
    bool m_bPicturesRead = false; // a picture read was marked B: the stream reorders
    bool m_forwardPlay = false;
    const std::atomic<bool>* m_stop = nullptr;

    // Times of pictures sent and not yet out, rising: the decoder's
    // pictures take them in order.
    std::deque<int64_t> m_pendingTimes;
    std::map<int64_t, int64_t> m_presentation; // decode time -> presentation time
    std::set<int64_t> m_discontinuities;       // decode times that jumped back
    bool m_recSource = false;                  // a ".rec" image: "#REC" seconds apply
    int64_t m_recOffset = 0;                   // whole seconds the last "#REC" stamp moved times by
    int64_t m_lastReference = 0;               // the latest reader time (with m_recOffset) met
    bool m_compressing = false;                // made-up times at the drift limit
    int64_t m_openReference = 0;               // reference picture waiting for its slot
    bool m_haveOpenReference = false;
    bool m_awaitKey = true; // nothing shown before the first key picture after a flush
    // The first key packet sent after a flush: an H.264 recovery point
    // (intra refresh) whose pictures libavcodec holds back until they are
    // whole and then hands out unflagged.
    int64_t m_startKeyTime = 0;
    bool m_haveStartKey = false;
    // Key packets of an H.264 stream that are recovery points, not IDR
    // pictures (periodic intra refresh): only decoding on from an earlier
    // picture gives them whole, so key-frames-only reading reads every
    // picture and shows those of the key packets.
    bool m_refreshStream = false;
    std::set<int64_t> m_keyPacketTimes; // key packets sent and not yet out
    int64_t m_lastRawTime = 0; // the source's time of the picture read before
    bool m_haveLastRaw = false;
    // The last picture out of the decoder since the flush: one not after it
    // is the file's fault and is passed over, counted.
    int64_t m_lastOutTime = 0;
    bool m_haveLastOut = false;
    uint32_t m_disorderPending = 0; // passed over since the last picture out
    uint32_t m_droppedPictures = 0; // passed over in Next, for TakeDroppedPictures
    bool m_disorderLogged = false;
    CRcvCodecThreads m_codecThreads;
    int64_t m_workTime = 0; // decode time of the picture in the work frame
    int64_t m_lastSentTime = 0;
    bool m_haveLastSent = false;
    bool m_sourceEnded = false;
    bool m_drained = false;
    bool m_errorsSinceLast = false;
    bool m_readFailureLogged = false;
    uint64_t m_sequence = 0;

    // Decoded pictures after the last one handed out, in presentation order.
    std::deque<RcvPicturePtr> m_ready;
    // Pictures handed out, in presentation order; m_cursor is the current
    // one. Earlier and later entries answer Previous and Next at once.
    std::deque<RcvPicturePtr> m_history;
    size_t m_cursor = 0;
    int64_t m_accountedBytes = 0; // m_history as the accountant has it

    // Key frames met while reading on: key time -> the next key time (0
    // while unknown), so a seek inside a known group needs no search.
    std::map<int64_t, int64_t> m_keys;
    int64_t m_lastKeySeen = 0;

    // Audio blocks read and not yet taken, in time order, and the time up
    // to which blocks were handed out or passed over.
    std::vector<RcvAudioBlock> m_audio;
    int64_t m_audioHorizon = std::numeric_limits<int64_t>::min();
    int m_audioRate = 0;
    int m_audioChannels = 1;

    int64_t m_decoded = 0;
    int64_t m_decodeErrorCount = 0;

    // The overlay text blocks of the pictures sent, for the pictures out.
    CRcvOsdTracker m_osd;
};
