// The overlay text block: its builders and its parser, and the reader's
// overlay text and listeners.
#include "media/CUserDataParser.h"

#include "base/LCTime.h"
#include "media/CSelvoRecFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
// Pins the process to UTC before each test, because the expected strings hold fixed clock times.
// tzset must follow setenv for the C library to pick up the new zone.
class UtcZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

const int64_t kPictureTime = UnixTimeToFileTime(MakeUnixTime(2011, 3, 5, 8, 4, 9));
const std::string kGateBlock = "#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;2011.03.05\nTM;0;08:04:09\nNM;0;Gate";

// Copies exactly length bytes of each text, so leftovers from a longer earlier text would show up
// in a comparison.
struct Collector : OverlayTextListener
{
    void OnOverlayText(const uint8_t* text, size_t length) override
    {
        m_texts.emplace_back(reinterpret_cast<const char*>(text), length);
    }
    std::vector<std::string> m_texts;
};
} // namespace

TEST_F(UtcZone, BuildersFormatTheBlock)
{
    EXPECT_EQ(FormatPictureOverlay(kPictureTime, "Gate"), kGateBlock);
    EXPECT_EQ(FormatTimeOverlay(kPictureTime), "#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;2011.03.05\nTM;0;08:04:09");
}

TEST_F(UtcZone, ParserComposesTheDisplayText)
{
    // With both flags 0 and no time argument, the date alone is still shown; once TM is flagged,
    // an unflagged DT is dropped. A nonzero m_unixSeconds or a flagged UTC line replaces both
    // items with one month-first date and time.
    struct Row
    {
        const char* m_name;
        std::string m_block;
        int64_t m_unixSeconds;
        int m_result;
        std::wstring m_text;
    } rows[] = {
        {"picture block, no time", kGateBlock, 0, 1, L"2011.03.05\n"},
        {"time argument shows date and time", kGateBlock, MakeUnixTime(2011, 3, 5, 8, 4, 9), 1,
         L"03/05/11 08:04:09\n"},
        {"shown name", "#CAM_OV\nDT;1;d\nTM;1;t\nNM;1;Cam 1\nOP;0;Op", 0, 1, L"d t\nCam 1\n"},
        {"time only", "#CAM_OV\nDT;0;d\nTM;1;t\nPR;1;Preset 2\nUT;1;Hello", 0, 1, L"t\nPreset 2\nHello\n"},
        {"UTC line", "#CAM_OV\nDT;1;x\nTM;1;y\nUTC;1;" + std::to_string(kPictureTime), 0, 1,
         L"03/05/11 08:04:09\n"},
        {"no marker", "OC;1;2;3;4\nNM;1;x", 0, 0, L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CUserDataParser parser;
        EXPECT_EQ(parser.Parse(row.m_block, row.m_unixSeconds), row.m_result);
        EXPECT_EQ(parser.m_text, row.m_text);
    }
}

TEST_F(UtcZone, ParserKeepsItemsFlagsAndPlacement)
{
    CUserDataParser parser;
    ASSERT_EQ(parser.Parse(kGateBlock, 0), 1);
    EXPECT_EQ(parser.m_name, L"Gate");
    EXPECT_FALSE(parser.m_showName);
    // The block's OC line holds four zeros, and these placement and font values are expected in
    // their place.
    EXPECT_EQ(parser.m_x, 600);
    EXPECT_EQ(parser.m_y, 700);
    EXPECT_EQ(parser.m_fontFace, 1);
    EXPECT_EQ(parser.m_fontSize, 2);
    EXPECT_EQ(parser.m_hp, -1);
    // Reusing the parser shows that new values replace the old ones. HP, PV and VS take their
    // value only when the first field is 1: PV;1;0 gives 0, but VS;0;1 gives -1.
    ASSERT_EQ(parser.Parse("#CAM_OV\nOC;10;20;3;4\nHP;1;1\nPV;1;0\nVS;0;1\nNM;1", 0), 1);
    EXPECT_EQ(parser.m_x, 10);
    EXPECT_EQ(parser.m_fontSize, 4);
    EXPECT_EQ(parser.m_hp, 1);
    EXPECT_EQ(parser.m_pv, 0);
    EXPECT_EQ(parser.m_vs, -1);
    EXPECT_EQ(parser.m_name, L"1"); // no second semicolon: the rest is the text
}

TEST_F(UtcZone, ReaderKeepsExactlyTheLatestTextAndTellsListeners)
{
    CSelvoRecFilter reader;
    std::wstring text;
    // No overlay has been built yet, so there is no text to return.
    EXPECT_EQ(reader.GetOverlayText(&text), E_FAIL);
    Collector a, b;
    int cookie = -1;
    reader.AddOverlayListener(&a, &cookie);
    EXPECT_EQ(cookie, 0);
    reader.AddOverlayListener(&b, &cookie);
    EXPECT_EQ(cookie, 1);
    // Removal goes by cookie and frees slot 0, which the next registration gets back while b keeps
    // cookie 1.
    reader.RemoveOverlayListener(0);
    reader.AddOverlayListener(&a, &cookie);
    EXPECT_EQ(cookie, 0);

    const CivilTime local{2011, 3, 5, 8, 4, 9, 0};
    // The longer text goes first so that the shorter one must fully replace it, with no tail left
    // behind.
    reader.BuildPictureOverlay(local, "A much longer channel text");
    reader.BuildPictureOverlay(local, "Gate");
    ASSERT_EQ(reader.GetOverlayText(&text), S_OK);
    EXPECT_EQ(text, std::wstring(kGateBlock.begin(), kGateBlock.end()));
    ASSERT_EQ(a.m_texts.size(), 2u);
    EXPECT_EQ(a.m_texts[1], kGateBlock);
    EXPECT_EQ(b.m_texts.size(), 2u);

    // The time builder skips times less than a second apart.
    reader.BuildTimeOverlay(kPictureTime);
    // Times count 100 ns units, so this call is one unit short of a second and is skipped. The
    // next is exactly one second after the last built text and passes, which brings the total to 2
    // + 2 = 4.
    reader.BuildTimeOverlay(kPictureTime + 9999999);
    reader.BuildTimeOverlay(kPictureTime + 10000000);
    EXPECT_EQ(a.m_texts.size(), 4u);
    CUserDataParser parser;
    ASSERT_EQ(reader.GetOverlayText(&text), S_OK);
    EXPECT_EQ(parser.Parse(std::string(text.begin(), text.end()), 0), 1);
    EXPECT_EQ(parser.m_date, L"2011.03.05");
    // One second past 08:04:09 proves that the stored text comes from the last call.
    EXPECT_EQ(parser.m_time, L"08:04:10");
}
