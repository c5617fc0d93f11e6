// Recording sets: the display frame joins displays into synchronous
// playback by giving each a small database whose T_FILE_DATA rows name the
// recordings to show over a common time range. The set plays as one
// source: each member covers its recorded range clipped to its row (on
// overlap the later begin wins), and between members blank pictures keep
// the clock going.
#pragma once

#include "receiver/RcvDecoderIfc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RcvSetRow
{
    int64_t m_id = 0;
    std::string m_name;  // FD_NAME: the member's recording
    int64_t m_begin = 0; // 100 ns since 1601, from FD_V_MATERIAL_BEGIN (seconds since 1970)
    int64_t m_end = 0;   // the end of the FD_V_MATERIAL_END second
};

// The rows of the set database, ordered by begin and id, through a
// read-only link. RcvOk; RcvUnknownRecording when the file or its table
// cannot be read.
int32_t RcvReadRecordingSet(const std::string& path, std::vector<RcvSetRow>* rows);

// Opens one member over [begin, end] (file times) on the caller's thread:
// RcvOk or the opening's failure (RcvAccessDenied without an accepted
// password, RcvUnknownRecording, RcvUnsupported).
using RcvMemberOpener = std::function<int32_t(const std::string& name, int64_t begin, int64_t end,
                                              std::unique_ptr<RcvDecoderIfc>* decoder)>;

class CRcvSetDecoder : public RcvDecoderIfc
{
public:
    // Opens every row; the first failure is the answer. [begin, end] is
    // the set's time line (0 or all ones: the members' own span).
    static int32_t Open(const std::vector<RcvSetRow>& rows, int64_t begin, int64_t end,
                        const RcvMemberOpener& open, std::unique_ptr<RcvDecoderIfc>* decoder);

    Range GetRange() const override;
    StreamDetails GetStreamDetails() const override;
    std::string GetDisplayName(uint32_t member) const override;
    int32_t Seek(int64_t t, RcvPicturePtr* picture) override;
    int32_t Next(RcvPicturePtr* picture) override;
    int32_t Previous(RcvPicturePtr* picture) override;
    void SetKeyFramesOnly(bool on) override;
    void SetForwardPlay(bool on) override;
    void SetStop(const std::atomic<bool>* stop) override;
    void TakeAudio(std::vector<RcvAudioBlock>* blocks) override;
    uint32_t TakeDroppedPictures() override;
    int64_t CodecThreadsCpuUs() override;

private:
    struct Member
    {
        std::string m_name;
        int64_t m_begin = 0; // what the member shows of the time line
        int64_t m_end = 0;
        std::unique_ptr<RcvDecoderIfc> m_decoder;
    };
    static constexpr int kGap = -1;

    // A member's picture stamped with its member number, or a blank one.
    RcvPicturePtr Stamp(const RcvPicturePtr& picture, int member);
    RcvPicturePtr Blank(int64_t t);
    // The member covering t, else kGap.
    int MemberAt(int64_t t) const;
    // Enters member i at t: its last picture at or before t.
    int32_t Enter(int i, int64_t t, RcvPicturePtr* picture);

    std::vector<Member> m_members; // by begin, not overlapping
    Range m_range;
    int64_t m_period = 400000;
    int m_current = kGap; // the member shown, or kGap
    int64_t m_time = 0;   // of the last picture handed out
};
