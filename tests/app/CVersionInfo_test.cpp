// Version texts from version information.
#include "app/CVersionInfo.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Checks the version texts and numbers that CVersionInfo derives from a version resource. Most
// tests load a resource built here, varying just the product version text and the build time; the
// last one reads the program's own through the shared instance.
SVersionResource MakeResource(const char* productVersion, int64_t buildTime)
{
    // Value-initialised, so fields not set below, such as the company name, stay empty;
    // VersionTexts relies on that.
    SVersionResource r{};
    const uint16_t fileVersion[4] = {3, 14, 159, 26};
    for (int i = 0; i < 4; ++i)
        r.fileVersion[i] = r.productVersion[i] = fileVersion[i];
    r.productName = "Quillbeam";
    r.productVersionText = productVersion;
    r.fileVersionText = "3, 14, 159, 26";
    r.specialBuild = "beta";
    r.buildTime = buildTime;
    return r;
}

TEST(CVersionInfoTest, VersionTexts)
{
    CVersionInfo info;
    // The commas of the product version become points, while FileVersion returns its text
    // unchanged. A build time of -1 stands for none and gives an empty text.
    info.Load(MakeResource("3,14,159,26", -1));
    EXPECT_TRUE(info.IsLoaded());
    EXPECT_EQ(info.FullVersion(), "Quillbeam ver. 3.14.159.26 beta");
    EXPECT_EQ(info.ShortVersion(), "ver. 3.14.159.26");
    EXPECT_EQ(info.BuildNumber(), 159);
    EXPECT_EQ(info.FileVersion(), "3, 14, 159, 26");
    EXPECT_EQ(info.CompanyName(), "");
    EXPECT_EQ(info.BuildTime(), "");
}

TEST(CVersionInfoTest, BuildTimeIsLocalTime)
{
    QB_REQUIRE_TOOLS("date");
    // 0 is a real time here, the start of the Unix epoch, and must not be taken for a missing one.
    const int64_t stamps[] = {0, 1234567890, 1700000000};
    for (int64_t stamp : stamps)
    {
        SCOPED_TRACE(stamp);
        CVersionInfo info;
        info.Load(MakeResource("", stamp));
        std::string expected = RunCommand("date -d @" + std::to_string(stamp) + " '+%Y-%m-%d %H:%M'");
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        EXPECT_EQ(info.BuildTime(), expected);
    }
}

TEST(CVersionInfoTest, ProductVersionNumber)
{
    // Each part takes 16 bits, the first one highest, and absent parts are 0: "7,8" is 7 << 48 | 8
    // << 32. The numeric array in the resource is 3, 14, 159, 26 in every row, so the results show
    // that the text is what counts.
    const struct
    {
        const char* text;
        uint64_t number;
    } cases[] = {
        {"1,2,3,4", 0x0001000200030004ull}, {"1, 2, 3, 4", 0x0001000200030004ull},
        {"65535,0,0,1", 0xffff000000000001ull}, {"7,8", 0x0007000800000000ull},
        {"", 0}, {"abc", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        CVersionInfo info;
        info.Load(MakeResource(c.text, -1));
        EXPECT_EQ(info.GetProductVersionNumber(), c.number);
    }
}

TEST(CVersionInfoTest, ProgramInformation)
{
    const CVersionInfo& info = CVersionInfo::Instance();
    ASSERT_TRUE(info.IsLoaded());
    const SVersionResource& r = ProgramVersionResource();
    // The parts are widened before shifting, since a shift by 32 or 48 does not fit an int.
    uint64_t expected = (uint64_t(r.productVersion[0]) << 48) | (uint64_t(r.productVersion[1]) << 32) |
                        (uint64_t(r.productVersion[2]) << 16) | r.productVersion[3];
    EXPECT_EQ(info.GetProductVersionNumber(), expected);
    EXPECT_EQ(info.ShortVersion().rfind("ver. ", 0), 0u);
    EXPECT_FALSE(info.BuildTime().empty());
}
} // namespace
