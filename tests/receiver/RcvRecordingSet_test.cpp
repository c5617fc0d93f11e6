// Recording sets: the rows of the display frame's set database as sqlite3
// writes them, and one source over three members with a gap between two
// and an overlap between the others, forwards, backwards and by seeking.
#include "receiver/RcvRecordingSet.h"

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvEntryInfo.h"
#include "receiver/RcvResult.h"
#include "tests/receiver/support/RecordingSetDb.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "base/LCTime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// Times are FILETIME ticks of 100 ns, so a second is 10,000,000 of them and the 40 ms picture
// period is 400,000.
constexpr int64_t kSecond = 10000000;
constexpr int64_t kPeriod = 400000;
const int64_t kBase = UnixTimeToFileTime(1700000000);

// A member decoder over pictures every 40 ms in [begin, end]; pictures
// carry `tag` + index as their sequence so the test can tell them apart
// from blank ones (sequence 0).
class CFakeMember : public RcvDecoderIfc
{
public:
    // Both ends count: [0 s, 2 s] gives 20,000,000 / 400,000 + 1 = 51 pictures. `begin` must not
    // lie after `end`, because GetRange reads the first and last entries of a list that would then
    // be empty.
    CFakeMember(int64_t begin, int64_t end, uint64_t tag)
    {
        for (int64_t t = begin; t <= end; t += kPeriod)
            m_times.push_back(t);
        m_tag = tag;
    }
    Range GetRange() const override { return {m_times.front(), m_times.back()}; }
    StreamDetails GetStreamDetails() const override
    {
        StreamDetails d;
        d.m_width = 176;
        d.m_height = 144;
        d.m_framePeriod = kPeriod;
        return d;
    }
    // The tests expect the set to answer with the names from its rows, so "fake" turning up would
    // mean that a member's own name came through.
    std::string GetDisplayName(uint32_t) const override { return "fake"; }
    // Lands on the last picture at or before t: 1.001 s gives the one at 1.000 s. A time before
    // the first picture gives the first, and one past the end gives the last, so a seek in a
    // member succeeds for any t.
    int32_t Seek(int64_t t, RcvPicturePtr* picture) override
    {
        m_at = 0;
        while (m_at + 1 < m_times.size() && m_times[m_at + 1] <= t)
            ++m_at;
        *picture = Make();
        return RcvOk;
    }
    // At the last picture neither the position nor *picture changes, so repeated calls keep
    // answering RcvEndOfData and Previous still works from there.
    int32_t Next(RcvPicturePtr* picture) override
    {
        if (m_at + 1 >= m_times.size())
            return RcvEndOfData;
        ++m_at;
        *picture = Make();
        return RcvOk;
    }
    int32_t Previous(RcvPicturePtr* picture) override
    {
        if (m_at == 0)
            return RcvEndOfData;
        --m_at;
        *picture = Make();
        return RcvOk;
    }
    void SetKeyFramesOnly(bool on) override { m_keyOnly = on; }
    // One block is made afresh on each call, stamped with the current picture's time and with the
    // tag as its rate. Nothing is drained, so a set that asked a member during a gap would get
    // sound back.
    void TakeAudio(std::vector<RcvAudioBlock>* blocks) override
    {
        blocks->clear();
        RcvAudioBlock block;
        block.m_time = m_times[m_at];
        block.m_rate = static_cast<int32_t>(m_tag);
        blocks->push_back(block);
    }
    bool m_keyOnly = false;

private:
    RcvPicturePtr Make()
    {
        auto p = std::make_shared<RcvPicture>();
        p->m_time = m_times[m_at];
        // Tags start at 1000, so no member picture has sequence 0. A member must stay below 1000
        // pictures, or its numbers would run into those of the next tag.
        p->m_sequence = m_tag + m_at;
        p->m_key = true;
        return p;
    }
    std::vector<int64_t> m_times;
    size_t m_at = 0;
    uint64_t m_tag = 0;
};

struct Shown
{
    int64_t m_time;
    int m_who; // member number, -1 for a blank picture
};

// Undoes the tagging: sequence 1050 gives 1050 / 1000 - 1 = member 0, and 2024 gives member 1.
// Sequence 0 has to be caught first, though the division would also give -1 for it.
Shown Describe(const RcvPicturePtr& p)
{
    return {p->m_time, p->m_sequence == 0 ? -1 : static_cast<int>(p->m_sequence / 1000) - 1};
}
} // namespace

TEST(RcvRecordingSet, ReadsTheDisplayFramesTableAsSqliteWritesIt)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string db = dir.File("recset.dat");
    // The rows go in out of time order, so the checks below also prove that reading sorts them by
    // begin time.
    ASSERT_TRUE(WriteRecordingSetDb(db, {{"/rec/c.mkv", 1700000020, 1700000030},
                                         {"/rec/a.rec", 1700000000, 1700000005},
                                         {"/loop\\b", 4000000000, 4000000010}}))
        << "sqlite3 could not write the recording set";
    std::vector<RcvSetRow> rows;
    ASSERT_EQ(RcvReadRecordingSet(db, &rows), RcvOk);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].m_name, "/rec/a.rec");
    EXPECT_EQ(rows[0].m_begin, kBase);
    // The end second belongs to the row as a whole: 1700000005 is 5 s after kBase, and its last
    // tick is 6 s - 1 tick after kBase.
    EXPECT_EQ(rows[0].m_end, kBase + 6 * kSecond - 1);
    EXPECT_EQ(rows[1].m_name, "/rec/c.mkv");
    // The id follows the order of writing, not of time: c.mkv was written first but comes second
    // in the result.
    EXPECT_EQ(rows[1].m_id, 1);
    // Seconds past 2038 stay unsigned.
    EXPECT_EQ(rows[2].m_name, "/loop\\b");
    // Read as a signed 32-bit number, 4000000000 would be -294967296, and this row would sort
    // before the others instead of last.
    EXPECT_EQ(rows[2].m_begin, UnixTimeToFileTime(4000000000LL));

    EXPECT_EQ(RcvReadRecordingSet(dir.File("none.dat"), &rows), RcvUnknownRecording);
    const std::string empty = dir.File("empty.dat");
    // This is a valid database without the recording set's table; it must give the same answer as
    // a file that does not exist.
    RunCommand("sqlite3 '" + empty + "' 'CREATE TABLE other (x INTEGER);'");
    EXPECT_EQ(RcvReadRecordingSet(empty, &rows), RcvUnknownRecording);
}

class RcvSetDecoderTest : public ::testing::Test
{
protected:
    // a: [0 s, 2 s]; gap; b: [4 s, 6 s]; c: [5 s, 8 s], which takes over
    // at 5 s. Rows and recordings agree, except that b's row ends later.
    void SetUp() override
    {
        m_rows = {{1, "a.rec", kBase, kBase + 2 * kSecond},
                  {2, "b.mkv", kBase + 4 * kSecond, kBase + 7 * kSecond},
                  {3, "c.mkv", kBase + 5 * kSecond, kBase + 8 * kSecond}};
        m_ranges = {{"a.rec", {kBase, kBase + 2 * kSecond}},
                    {"b.mkv", {kBase + 4 * kSecond, kBase + 6 * kSecond}},
                    {"c.mkv", {kBase + 5 * kSecond, kBase + 8 * kSecond}}};
    }
    // Opens the set over fakes looked up by row name. The factory ignores the times it is passed
    // and uses m_ranges, which is how b's recording can end before its row does. Begin and end
    // both 0 leave the range to the members.
    int32_t OpenSet(int64_t begin, int64_t end)
    {
        return CRcvSetDecoder::Open(
            m_rows, begin, end,
            [this](const std::string& name, int64_t, int64_t,
                   std::unique_ptr<RcvDecoderIfc>* decoder) -> int32_t
            {
                // The refusal comes before a member is made, so *decoder stays as it was.
                if (m_refuse == name)
                    return RcvAccessDenied;
                const auto range = m_ranges.at(name);
                // The first letter sets the tag: "a.rec" gets 1000, "b.mkv" 2000, "c.mkv" 3000.
                // Describe turns these back into row numbers, so names have to begin with a, b, c
                // in row order.
                const uint64_t tag = 1000 * (name[0] - 'a' + 1);
                auto member = std::make_unique<CFakeMember>(range.first, range.second, tag);
                // The set takes ownership on the next line; this plain pointer is good only while
                // the set keeps the member alive.
                m_fakes.push_back(member.get());
                *decoder = std::move(member);
                return RcvOk;
            },
            &m_set);
    }
    // Who shows time t (member number, -1 blank).
    static int Expected(int64_t t)
    {
        // The a branch includes 2 s because a has a picture exactly there, while b stops short of
        // 5 s, where c already shows. The answers hold only from kBase to kBase + 8 s; callers
        // treat times outside that as blank.
        if (t <= kBase + 2 * kSecond)
            return 0;
        if (t < kBase + 4 * kSecond)
            return -1;
        if (t < kBase + 5 * kSecond)
            return 1;
        return 2;
    }

    std::vector<RcvSetRow> m_rows;
    std::map<std::string, std::pair<int64_t, int64_t>> m_ranges;
    std::string m_refuse;
    std::vector<CFakeMember*> m_fakes;
    std::unique_ptr<RcvDecoderIfc> m_set;
};

TEST_F(RcvSetDecoderTest, PlaysMembersAndBlankGapsForwardsAndBackwards)
{
    // The range is a second wider than the members at both ends, so the set has to make blank
    // pictures before a and after c as well as in the gap.
    ASSERT_EQ(OpenSet(kBase - kSecond, kBase + 9 * kSecond), RcvOk);
    EXPECT_EQ(m_set->GetRange().m_begin, kBase - kSecond);
    EXPECT_EQ(m_set->GetRange().m_end, kBase + 9 * kSecond);
    EXPECT_EQ(m_set->GetDisplayName(0), "a.rec");
    EXPECT_EQ(m_set->GetDisplayName(2), "c.mkv");

    RcvPicturePtr p;
    ASSERT_EQ(m_set->Seek(kBase - kSecond, &p), RcvOk);
    std::vector<Shown> forward{Describe(p)};
    while (m_set->Next(&p) == RcvOk)
        forward.push_back(Describe(p));
    // Blank before a, a, blank gap, b, c, blank after c up to the end.
    ASSERT_GT(forward.size(), 200u);
    for (size_t i = 0; i < forward.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (i > 0)
        {
            // Strict order catches a picture shown twice where b hands over to c, since both have
            // pictures from 5 s to 6 s.
            ASSERT_GT(forward[i].m_time, forward[i - 1].m_time);
        }
        const int64_t t = forward[i].m_time;
        const int want = t < kBase || t > kBase + 8 * kSecond ? -1 : Expected(t);
        EXPECT_EQ(forward[i].m_who, want) << (t - kBase) / 10000 << " ms";
    }
    EXPECT_LE(forward.back().m_time, kBase + 9 * kSecond);
    // In whole ticks this means at least end - kPeriod: the blanks must run on until less than one
    // further period would fit, or exactly one.
    EXPECT_GT(forward.back().m_time, kBase + 9 * kSecond - kPeriod - 1);
    // Every member picture of the time line was shown once.
    size_t members = 0;
    for (const Shown& s : forward)
        members += s.m_who >= 0;
    // a gives 51 pictures (0 s to 2 s, both ends), b gives 25 (4 s up to but not including 5 s),
    // and c gives 76 (5 s to 8 s, both ends): 152 together.
    EXPECT_EQ(members, 51u + 25u + 76u);

    // Starting from the last picture shown forwards lets the two walks cover the same stretch of
    // time.
    ASSERT_EQ(m_set->Seek(forward.back().m_time, &p), RcvOk);
    std::vector<Shown> backward{Describe(p)};
    while (m_set->Previous(&p) == RcvOk)
        backward.push_back(Describe(p));
    for (size_t i = 1; i < backward.size(); ++i)
        ASSERT_LT(backward[i].m_time, backward[i - 1].m_time) << i;
    size_t backMembers = 0;
    for (const Shown& s : backward)
    {
        const int64_t t = s.m_time;
        EXPECT_EQ(s.m_who, t < kBase || t > kBase + 8 * kSecond ? -1 : Expected(t)) << (t - kBase) / 10000;
        backMembers += s.m_who >= 0;
    }
    // Only member pictures have to match in number; the count of blanks on the way back is left
    // open.
    EXPECT_EQ(backMembers, members);
}

TEST_F(RcvSetDecoderTest, SeeksLandInMembersOrGaps)
{
    // With no range given, the set spans from a's begin to c's end.
    ASSERT_EQ(OpenSet(0, 0), RcvOk);
    EXPECT_EQ(m_set->GetRange().m_begin, kBase);
    EXPECT_EQ(m_set->GetRange().m_end, kBase + 8 * kSecond);
    // Each row gives a seek target, the time of the picture expected and who shows it. 10000 ticks
    // are 1 ms, so 1.001 s falls back to the picture at 1.000 s. In the gap the blank carries the
    // target time itself, and targets outside the time line are pulled to 0 s or 8 s.
    struct Row
    {
        const char* m_name;
        int64_t m_target;
        int64_t m_time;
        int m_who;
    } rows[] = {
        {"in a, between pictures", kBase + kSecond + 10000, kBase + kSecond, 0},
        {"in the gap", kBase + 3 * kSecond, kBase + 3 * kSecond, -1},
        {"in b", kBase + 4 * kSecond + kPeriod, kBase + 4 * kSecond + kPeriod, 1},
        {"where c takes over from b", kBase + 5 * kSecond, kBase + 5 * kSecond, 2},
        {"before the time line", kBase - 100 * kSecond, kBase, 0},
        {"after the time line", kBase + 100 * kSecond, kBase + 8 * kSecond, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RcvPicturePtr p;
        ASSERT_EQ(m_set->Seek(row.m_target, &p), RcvOk);
        EXPECT_EQ(p->m_time, row.m_time);
        EXPECT_EQ(Describe(p).m_who, row.m_who);
        // The member number is unsigned and has no value for "none", so a blank picture is
        // expected to carry 0. It takes the sequence to tell it from a picture of member 0.
        EXPECT_EQ(p->m_member, static_cast<uint32_t>(std::max(row.m_who, 0)));
        EXPECT_EQ(p->m_frame, nullptr);
        std::vector<RcvAudioBlock> audio;
        // A fake member hands out a block whenever asked, so an empty result in the gap shows that
        // the set did not ask or dropped the answer.
        m_set->TakeAudio(&audio);
        if (row.m_who < 0)
            EXPECT_TRUE(audio.empty()) << "gaps have no sound";
        else
            ASSERT_EQ(audio.size(), 1u);
    }
    // The setting has to reach every member, not just the one showing now, or playback would
    // change mode at the next handover.
    m_set->SetKeyFramesOnly(true);
    for (CFakeMember* fake : m_fakes)
        EXPECT_TRUE(fake->m_keyOnly);
}

TEST_F(RcvSetDecoderTest, AMemberWithoutItsPasswordRefusesTheSet)
{
    // The middle member is refused: the factory's code must come back unchanged, and no partly
    // opened set may be handed out.
    m_refuse = "b.mkv";
    EXPECT_EQ(OpenSet(0, 0), RcvAccessDenied);
    EXPECT_EQ(m_set, nullptr);
}

TEST(RcvRecordingSet, OpensADescriptorsMembersThroughTheReceiversFactory)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string db = dir.File("recset.dat");
    ASSERT_TRUE(WriteRecordingSetDb(db, {{"first", 1700000000, 1700000002}, {"second", 1700000006, 1700000008}}))
        << "sqlite3 could not write the recording set";
    CRcvReceiver receiver(1, nullptr);
    std::vector<std::string> opened;
    receiver.SetDecoderFactory(
        [&opened](CRcvReceiver&, const std::string& name, int64_t begin, int64_t end,
                  std::unique_ptr<RcvDecoderIfc>* decoder) -> int32_t
        {
            // The name is added before the size is used, so the tags are 1000 and 2000; a tag of 0
            // would make the first picture look blank.
            opened.push_back(name);
            *decoder = std::make_unique<CFakeMember>(begin, end, 1000 * opened.size());
            return RcvOk;
        });
    RecordingSetDescriptor set = {};
    set.path = db.c_str();
    set.begin = kBase;
    // The end lies past the last member, which the set must keep as its own range end.
    set.end = kBase + 10 * kSecond;
    std::unique_ptr<RcvDecoderIfc> decoder;
    ASSERT_EQ(RcvOpenRecordingSet(receiver, set, &decoder), RcvOk);
    EXPECT_EQ(opened, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(decoder->GetRange().m_begin, kBase);
    EXPECT_EQ(decoder->GetRange().m_end, kBase + 10 * kSecond);
    RcvPicturePtr p;
    // The first row runs to the end of second 2 and the next begins at 6 s, so 4 s belongs to
    // neither.
    ASSERT_EQ(decoder->Seek(kBase + 4 * kSecond, &p), RcvOk);
    EXPECT_EQ(p->m_sequence, 0u) << "a blank picture in the gap";
    ASSERT_EQ(decoder->Seek(kBase + 7 * kSecond, &p), RcvOk);
    EXPECT_EQ(decoder->GetDisplayName(p->m_member), "second");

    // The descriptor holds a bare pointer into this string, so the string has to stay alive for
    // the call.
    const std::string missing = dir.File("none.dat");
    set.path = missing.c_str();
    EXPECT_EQ(RcvOpenRecordingSet(receiver, set, &decoder), RcvUnknownRecording);
    // The good path goes back first, so that the error below can come only from the kind.
    set.path = db.c_str();
    set.kind = 1;
    EXPECT_EQ(RcvOpenRecordingSet(receiver, set, &decoder), RcvIncorrectParameter);
    receiver.Shutdown();
}
