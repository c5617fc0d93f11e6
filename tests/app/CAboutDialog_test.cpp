// The about box under the offscreen platform.
#include "app/CAboutDialog.h"

#include "app/CBrandManager.h"
#include "app/CTranslator.h"
#include "app/CVersionInfo.h"
#include "tests/app/BrandTestLibs.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Shows the about box in a default, a branded and a translated variant and compares its texts and
// button with the row's. A brand folder, a version resource and an optional translation text go
// through CBrandManager, CVersionInfo and CTranslator, which are filled before CAboutDialog is
// built from them. A click on the button must end the dialog as accepted. A separate test checks
// the static credits text for order and blank lines.
struct AboutCase
{
    const char* name;
    const char* library;
    const char* translation; // translation text, or null
    QString title;
    QString headlineStart;
    QString creditsStart;
    QString okText;
};

class AboutDialogTest : public ::testing::TestWithParam<AboutCase>
{
};

TEST_P(AboutDialogTest, Renders)
{
    const AboutCase& c = GetParam();
    CBrandFolder folder(c.library);
    CBrandManager brand;
    brand.Load(true, 1, folder.Path());
    CVersionInfo version;
    SVersionResource r{};
    r.fileVersion[0] = 2;
    r.fileVersion[2] = 7;
    r.buildTime = -1;
    version.Load(r);
    CTranslator translator;
    // Without a text the translator stays empty, and the dialog must show its English texts.
    if (c.translation)
        translator.LoadFromResource(c.translation, strlen(c.translation));

    CAboutDialog dialog(nullptr, brand, version, translator);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), c.title);
    EXPECT_EQ(dialog.HeadlineText(), c.headlineStart + " Application ver. 2.0.7.0 ");
    EXPECT_TRUE(dialog.CreditsText().startsWith(c.creditsStart)) << dialog.CreditsText().toStdString();
    EXPECT_TRUE(dialog.HasPicture());
    auto* ok = dialog.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), c.okText);
    EXPECT_FALSE(dialog.grab().isNull());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// In the translated row each English text is followed by its translation and a "<#" line. The
// literal is split after \x9c because the "be" of "ber" would be read as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Variants, AboutDialogTest,
    ::testing::Values(
        AboutCase{"Default", "", nullptr, "About Tav File Player", "Tav File Player",
                  "This software uses the following code:\n\nMFC Grid Control\n", "OK"},
        AboutCase{"Branded", QB_TEST_BRANDLIB_FULL, nullptr, "About Acme Vision", "Acme Vision",
                  "This software uses the following code:\n\n", "OK"},
        AboutCase{"Translated", "",
                  "codepage=UTF8\nAbout\n\xc3\x9c" "ber\n<#\nOK\nJa\n<#\nThis software uses the following code:\n"
                  "Diese Software nutzt:\n<#\n",
                  "\u00dc" "ber Tav File Player", "Tav File Player", "Diese Software nutzt:\n\nMFC Grid Control\n",
                  "Ja"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AboutDialogTest, CreditsListEveryLibraryInOrder)
{
    const std::string credits = CAboutDialog::LibraryCredits();
    const char* titles[] = {"MFC Grid Control", "JPEG", "Regexp regular expression parsing library",
                            "zlib compression library", "DES encryption library", "Expat XML parser library",
                            "\nSQLite\n"};
    // Each search starts where the title before was found, so a title that stands too early is not
    // found: this checks the order, not just the presence.
    size_t at = 0;
    for (const char* title : titles)
    {
        SCOPED_TRACE(title);
        size_t found = credits.find(title, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    // Two line breaks open the text, one ends it, and three never follow each other, so there is
    // at most one blank line between entries.
    EXPECT_EQ(credits.substr(0, 2), "\n\n");
    EXPECT_EQ(credits.back(), '\n');
    EXPECT_EQ(credits.find("\n\n\n"), std::string::npos);
}
} // namespace
