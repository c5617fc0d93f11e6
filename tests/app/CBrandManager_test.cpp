// Branding with and without a branding library.
#include "app/CBrandManager.h"

#include "tests/app/BrandTestLibs.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
struct BrandCase
{
    const char* name;
    const char* library; // stand-in copied in as libbrandlib.so, "" for none
    bool allowed;
    bool expectedResult;
    const char* expectedName;
    bool brandedBigInfo;  // BigInfoBitmap comes from the library
    bool dvdMenuBitmap;   // DVDMenuBitmap exists
    const char* logLine;  // expected in the log, or null
};

class BrandManagerTest : public ::testing::TestWithParam<BrandCase>
{
};

TEST_P(BrandManagerTest, PicturesAndName)
{
    const BrandCase& c = GetParam();
    CBrandFolder folder(c.library);
    TestLog().Clear();
    CBrandManager brand;
    EXPECT_EQ(brand.Load(c.allowed, 1, folder.Path()), c.expectedResult);
    EXPECT_EQ(brand.GetAppName(), c.expectedName);

    QImage big = brand.GetBitmap("BigInfoBitmap");
    ASSERT_FALSE(big.isNull());
    if (c.brandedBigInfo)
    {
        // The library's picture is 4 by 3, so (0, 0) and (3, 2) are opposite corners and a flipped
        // copy would swap their colours. The size is asserted first because pixel() needs
        // coordinates inside the image.
        ASSERT_EQ(big.size(), QSize(4, 3));
        EXPECT_EQ(big.pixel(0, 0), 0xff102030u);
        EXPECT_EQ(big.pixel(3, 2), 0xfffedcbau);
        // The alpha must survive the conversion: this pixel is fully transparent, the two above
        // are opaque.
        EXPECT_EQ(qAlpha(big.pixel(2, 0)), 0);
    }
    else
    {
        // The size alone tells the built-in picture from the library's.
        EXPECT_EQ(big.size(), QSize(574, 325));
    }
    // These two sizes hold for every case, branded or not; DVDMenuBitmap has no built-in picture
    // to fall back to.
    EXPECT_EQ(brand.GetBitmap("SmallInfoBitmap").size(), QSize(285, 161));
    EXPECT_EQ(brand.GetBitmap("LogoBitmap").size(), QSize(198, 48));
    EXPECT_EQ(!brand.GetBitmap("DVDMenuBitmap").isNull(), c.dvdMenuBitmap);
    EXPECT_TRUE(brand.GetBitmap("NoSuchBitmap").isNull());
    if (c.logLine)
    {
        EXPECT_TRUE(TestLog().Contains(c.logLine)) << c.logLine;
    }
}

// NotAllowed has the full library in place, so only the flag keeps it out. EmptyName and
// MalformedBitmap still load, and just the part they lack falls back, while a missing bitmap
// function makes Load fail as a whole.
INSTANTIATE_TEST_SUITE_P(
    Libraries, BrandManagerTest,
    ::testing::Values(
        BrandCase{"NoLibrary", "", true, false, "Tav File Player", false, false, "Cannot load Brand dll (code:2)!!!"},
        BrandCase{"NotAllowed", QB_TEST_BRANDLIB_FULL, false, false, "Tav File Player", false, false, nullptr},
        BrandCase{"Branded", QB_TEST_BRANDLIB_FULL, true, true, "Acme Vision", true, true, nullptr},
        BrandCase{"EmptyName", QB_TEST_BRANDLIB_NONAME, true, true, "Tav File Player", true, true, nullptr},
        BrandCase{"NoBitmapFunction", QB_TEST_BRANDLIB_NOBITMAPFN, true, false, "Tav File Player", false, false,
                  "Function from Brand dll cannot be loaded !!!"},
        BrandCase{"MalformedBitmap", QB_TEST_BRANDLIB_BADBITMAP, true, true, "Acme Vision", false, false,
                  "Brand dll returned an invalid bitmap for BigInfoBitmap"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrandManagerTest, NotAnElfLibrary)
{
    TempDir dir;
    WriteFileText(dir.File("libbrandlib.so"), "not a library");
    TestLog().Clear();
    CBrandManager brand;
    EXPECT_FALSE(brand.Load(true, 1, dir.Path() + "/"));
    EXPECT_EQ(brand.GetAppName(), "Tav File Player");
    // The number after the colon is left open, since only the missing file has a fixed code in
    // these tests.
    EXPECT_TRUE(TestLog().Contains("Cannot load Brand dll (code:"));
}

// The unbranded program has no brand library: that is noted for a
// developer, not logged as an error at every start.
TEST(BrandManagerTest, NoLibraryIsNotAnError)
{
    TempDir dir;
    TestLog().Clear();
    CBrandManager brand;
    EXPECT_FALSE(brand.Load(true, 1, dir.Path() + "/"));
    EXPECT_EQ(brand.GetAppName(), "Tav File Player");
    bool noted = false;
    for (const std::string& line : TestLog().Lines())
        if (line.find("Cannot load Brand dll (code:2)") != std::string::npos)
        {
            noted = true;
            // The message has no "E " of its own, so a hit would be the error mark of the log
            // line.
            EXPECT_EQ(line.find("E "), std::string::npos) << line;
        }
    EXPECT_TRUE(noted);
}

TEST(BrandManagerTest, RelativeFolderIsRefused)
{
    CBrandManager brand;
    EXPECT_FALSE(brand.Load(true, 1, "."));
    EXPECT_FALSE(brand.IsLibraryLoaded());
}

TEST(BrandManagerTest, DefaultNamesByMode)
{
    const struct
    {
        int mode;
        const char* name;
    } cases[] = {{1, "Tav File Player"}, {0, "Tav Quillbeam"}, {2, "Tav Viewer"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CBrandFolder empty("");
        CBrandManager brand;
        // The folder is empty and no library can load, yet the mode passed here must still choose
        // the name.
        brand.Load(true, c.mode, empty.Path());
        EXPECT_EQ(brand.GetAppName(), c.name);
    }
}
} // namespace
