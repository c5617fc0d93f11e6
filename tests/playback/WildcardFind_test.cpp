// The wildcard search used for file names and camera names.
#include "playback/WildcardFind.h"

#include <gtest/gtest.h>

#include <clocale>

// Runs a table of searches through WildcardFind and checks the optional position it returns: where
// the match begins, or nothing when there is none. The flags of a row choose between matching the
// whole text and finding a part of it, between exact and case-blind comparison, and between a
// pattern with stars and a plain string. A match of the whole text is reported at position 0.
TEST(WildcardFindTest, Cases)
{
    // The non-ASCII row pairs a capital U umlaut with a small one. The C library's wide-character
    // case mapping follows LC_CTYPE, and a program starts in the "C" locale, where such letters
    // need not have a case.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const int kNone = -1;
    struct Row
    {
        const char* name;
        const wchar_t* text;
        const wchar_t* pattern;
        bool whole, caseSensitive, wildcards;
        int expected; // position, or kNone
    };
    // In "ab*b" the head "ab" uses up the text "ab" and leaves no character for the tail "b", so
    // nothing matches. In "a***b" the first two stars stand for one literal star and the third for
    // any run, here "xyz". For "xgate gate y" the answer is 1, the earliest place where "gate"
    // fits.
    const Row rows[] = {
        {"default pattern, capitals", L"CLIP.MKV", L"*.mkv", true, false, true, 0},
        {"default pattern, other extension", L"clip.mkv.part", L"*.mkv", true, false, true, kNone},
        {"whole needs the whole text", L"a.mkvx", L"*.mkv", true, false, true, kNone},
        {"case-sensitive refuses capitals", L"CLIP.MKV", L"*.mkv", true, true, true, kNone},
        {"star matches nothing", L".mkv", L"*.mkv", true, false, true, 0},
        {"head and tail must not overlap", L"ab", L"ab*b", true, false, true, kNone},
        {"stars in the middle", L"cam1_2024_x.mkv", L"cam*2024*.mkv", true, false, true, 0},
        {"double star is a literal star", L"a*b", L"a**b", true, false, true, 0},
        {"double star refuses other text", L"axb", L"a**b", true, false, true, kNone},
        {"triple star: literal then any", L"a*xyzb", L"a***b", true, false, true, 0},
        {"anywhere: where the match begins", L"North Gate 2", L"gate", false, false, true, 6},
        {"anywhere: star between parts", L"North Gate 2", L"north*2", false, false, true, 0},
        {"anywhere: parts out of order", L"North Gate 2", L"2*north", false, false, true, kNone},
        {"anywhere: later parts after first", L"xgate gate y", L"gate*y", false, false, true, 1},
        {"anywhere: leading star", L"Yard", L"*ard", false, false, true, 0},
        {"empty pattern anywhere", L"text", L"", false, false, true, 0},
        {"empty pattern whole, empty text", L"", L"", true, false, true, 0},
        {"empty pattern whole, some text", L"x", L"", true, false, true, kNone},
        {"lone star whole", L"anything", L"*", true, false, true, 0},
        {"plain string whole", L"A*B", L"a*b", true, false, false, 0},
        {"plain string anywhere", L"xxA*B", L"a*b", false, false, false, 2},
        {"plain string does not expand", L"aXb", L"a*b", false, false, false, kNone},
        {"non-ASCII ignoring case", L"Eingang S\u00dcD", L"s\u00fcd", false, false, true, 8},
        {"pattern longer than text", L"ab", L"abc", false, false, true, kNone},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::optional<size_t> at =
            WildcardFind(row.text, row.pattern, row.whole, row.caseSensitive, row.wildcards);
        if (row.expected == kNone)
            EXPECT_FALSE(at.has_value());
        else
        {
            // Stops the test here on an empty result, because the next line dereferences the
            // optional.
            ASSERT_TRUE(at.has_value());
            EXPECT_EQ(*at, static_cast<size_t>(row.expected));
        }
    }
}
