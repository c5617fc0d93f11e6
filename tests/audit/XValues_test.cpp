// Text forms of the value leaves: what each writes and what each reads.
#include "audit/XValues.h"

#include "audit/XParser.h"
#include "base/StringUtils.h"

#include <gtest/gtest.h>

namespace
{
// A one-leaf document: <doc><v>...</v></doc>.
template <class Leaf>
struct OneLeaf : XStruct
{
    OneLeaf()
    {
        m_name = "doc";
        AddChild(leaf, "v");
    }
    // The text is pasted in as raw XML, so markup in it must already be escaped. True means only
    // that the XML parsed: a date without a time still returns true and leaves the leaf absent, so
    // callers check presence separately.
    bool Read(const std::string& text)
    {
        XParser parser;
        parser.Attach(this);
        std::string doc = "<doc><v>" + text + "</v></doc>";
        return parser.Feed(doc.data(), doc.size()) && !parser.HasError();
    }
    // Gives the bare text of the leaf, escaped but without its tags.
    std::string Written() const
    {
        std::wstring out;
        leaf.GetText(out);
        return WStringToUtf8String(out);
    }
    Leaf leaf;
};

struct StringCase
{
    const char* name;
    const wchar_t* value;
    // Serves twice, as the expected output and as the input that is read back.
    const char* written;
};

// In the last case the value is the five literal characters of an entity, so its ampersand is
// escaped like any other and comes back unchanged on reading.
const StringCase kStringCases[] = {
    {"markup", L"a<b & 'c' \"d\" >", "a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;"},
    {"blanks trimmed", L"  padded \t", "padded"},
    {"crlf and lone cr", L"one\r\ntwo\rthree", "one\ntwo\nthree"},
    {"non-ascii", L"Z\u00fcrich \u65e5\u672c", "Z\u00fcrich \u65e5\u672c"},
    {"entity not escaped twice", L"&amp;", "&amp;amp;"},
};

TEST(XValuesTest, StringIsEscapedTrimmedAndReadBack)
{
    for (const auto& c : kStringCases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XString> doc;
        doc.leaf.SetValue(c.value);
        EXPECT_EQ(doc.Written(), c.written);
        OneLeaf<XString> back;
        ASSERT_TRUE(back.Read(c.written));
        // The leaves are compared by written text, because the value set may hold blanks or
        // carriage returns that the text no longer has.
        std::wstring expected;
        doc.leaf.GetText(expected);
        std::wstring rewritten;
        back.leaf.GetText(rewritten);
        EXPECT_EQ(rewritten, expected);
        EXPECT_TRUE(back.leaf.IsPresent());
    }
}

// Shared by the number, bool, date and action type tests; the value is 64 bits wide to fit them
// all, and the bool test takes non-zero as true.
struct ReadCase
{
    const char* name;
    const char* text;
    bool present;
    int64_t value;
    const char* written;
};

// The leaf holds 32 signed bits but writes them unsigned: -1 becomes 4294967295, and reading that
// text gives -1 again. Text without digits still makes the leaf present, with value 0.
const ReadCase kIntCases[] = {
    {"minus one wraps to unsigned", "-1", true, -1, "4294967295"},
    {"unsigned text reads the same bits", "4294967295", true, -1, "4294967295"},
    {"plus sign", "+42", true, 42, "42"},
    {"garbage is zero", "abc", true, 0, "0"},
    {"digits then text", "12xyz", true, 12, "12"},
};

TEST(XValuesTest, IntReadsLikeAtoiAndWritesUnsigned)
{
    for (const auto& c : kIntCases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XInt> doc;
        ASSERT_TRUE(doc.Read(c.text));
        EXPECT_EQ(doc.leaf.IsPresent(), c.present);
        EXPECT_EQ(doc.leaf.GetValue(), c.value);
        EXPECT_EQ(doc.Written(), c.written);
    }
}

TEST(XValuesTest, Int64KeepsSignAndFullRange)
{
    const ReadCase cases[] = {
        {"negative", "-5", true, -5, "-5"},
        {"largest", "9223372036854775807", true, INT64_MAX, "9223372036854775807"},
        {"beyond saturates", "99999999999999999999", true, INT64_MAX, "9223372036854775807"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XInt64> doc;
        ASSERT_TRUE(doc.Read(c.text));
        EXPECT_EQ(doc.leaf.GetValue(), c.value);
        EXPECT_EQ(doc.Written(), c.written);
    }
}

TEST(XValuesTest, BoolIsTrueOnlyForExactTrue)
{
    // Anything but the exact word reads as false, yet the leaf is present, so false cannot be told
    // from unreadable text.
    const ReadCase cases[] = {
        {"true", "true", true, 1, "true"},
        {"capital", "True", true, 0, "false"},
        {"digit", "1", true, 0, "false"},
        {"trailing text", "truex", true, 0, "false"},
        {"false", "false", true, 0, "false"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XBool> doc;
        ASSERT_TRUE(doc.Read(c.text));
        EXPECT_TRUE(doc.leaf.IsPresent());
        EXPECT_EQ(doc.leaf.GetValue(), c.value != 0);
        EXPECT_EQ(doc.Written(), c.written);
    }
}

TEST(XValuesTest, DateTimeIsUtcAnd64Bit)
{
    // Both date and time are needed; a date alone leaves the leaf absent with value 0. The epoch
    // also has value 0 but is present, so only the presence flag tells the two apart.
    const ReadCase cases[] = {
        {"known instant", "2009-02-13 23:31:30", true, 1234567890, "2009-02-13 23:31:30"},
        {"date alone is absent", "2009-02-13", false, 0, ""},
        {"past 2038", "2040-06-01 12:00:00", true, 2222164800LL, "2040-06-01 12:00:00"},
        {"far future", "2200-01-01 00:00:00", true, 7258118400LL, "2200-01-01 00:00:00"},
        {"epoch", "1970-01-01 00:00:00", true, 0, "1970-01-01 00:00:00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XDateTime> doc;
        ASSERT_TRUE(doc.Read(c.text));
        EXPECT_EQ(doc.leaf.IsPresent(), c.present);
        EXPECT_EQ(doc.leaf.GetValue(), c.value);
        // An absent leaf has no text worth comparing; the empty string in its row is just a
        // filler.
        if (c.present)
        {
            EXPECT_EQ(doc.Written(), c.written);
        }
    }
}

TEST(XValuesTest, DateTimeBefore1970IsWrittenEmpty)
{
    OneLeaf<XDateTime> doc;
    // One second before the epoch is already out of range, while 0 itself is written as a normal
    // date.
    doc.leaf.SetValue(-1);
    EXPECT_EQ(doc.Written(), "");
}

TEST(XValuesTest, ActionTypeTakesFirstMatchingEntry)
{
    // The number read is not the table position: entry 23 below has the text Sharpen, yet reading
    // Sharpen gives 14. Likewise entry 30 has Contrast, which reads as 13. An unknown text leaves
    // the leaf absent.
    const ReadCase cases[] = {
        {"sharpen", "Sharpen", true, 14, "Sharpen"},
        {"contrast", "Contrast", true, 13, "Contrast"},
        {"snapshot", "Snapshot", true, 3, "Snapshot"},
        {"black and white", "Black and White", true, 9, "Black and White"},
        {"case matters", "snapshot", false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneLeaf<XActionType> doc;
        ASSERT_TRUE(doc.Read(c.text));
        EXPECT_EQ(doc.leaf.IsPresent(), c.present);
        EXPECT_EQ(doc.leaf.GetValue(), c.value);
        if (c.present)
        {
            EXPECT_EQ(doc.Written(), c.written);
        }
    }
    XActionType t;
    t.SetValue(9);
    std::wstring display;
    t.GetDisplayText(display);
    EXPECT_EQ(display, L"Black & White");
    // With 32 entries in the table, 32 is just past the end. The display text must come back empty
    // and not keep the one from type 9.
    t.SetValue(32);
    t.GetDisplayText(display);
    EXPECT_EQ(display, L"");
    const SActionTypeEntry* table = nullptr;
    int count = 0;
    XActionType::GetTable(table, count);
    EXPECT_EQ(count, 32);
    EXPECT_STREQ(table[23].xmlText, "Sharpen");
    EXPECT_STREQ(table[30].xmlText, "Contrast");
}

TEST(XValuesTest, GuidNeedsAllElevenFields)
{
    OneLeaf<XGuid> doc;
    ASSERT_TRUE(doc.Read("{0123abcd-4567-89ef-0011-223344556677}"));
    EXPECT_TRUE(doc.leaf.IsPresent());
    EXPECT_EQ(doc.leaf.GetValue().data1, 0x0123abcdu);
    // The eleven fields are data1, data2, data3 and the eight bytes of data4, which here run from
    // 0x00 to 0x77.
    EXPECT_EQ(doc.leaf.GetValue().data4[7], 0x77);
    EXPECT_EQ(doc.Written(), "{0123abcd-4567-89ef-0011-223344556677}");

    OneLeaf<XGuid> bad;
    // The last group is one byte short, which leaves ten fields; the GUID is then absent, not
    // partly filled.
    ASSERT_TRUE(bad.Read("{0123abcd-4567-89ef-0011-2233445566}"));
    EXPECT_FALSE(bad.leaf.IsPresent());
}

TEST(XValuesTest, IpAddressIsDottedAndUnparsableIsAllOnes)
{
    OneLeaf<XIpAddress> doc;
    ASSERT_TRUE(doc.Read("192.168.10.20"));
    EXPECT_EQ(doc.Written(), "192.168.10.20");
    OneLeaf<XIpAddress> bad;
    ASSERT_TRUE(bad.Read("not an address"));
    EXPECT_EQ(bad.leaf.GetValue(), 0xFFFFFFFFu);
    EXPECT_TRUE(bad.leaf.IsPresent());
}

TEST(XValuesTest, AssignCopiesValueAndPresence)
{
    XInt present, absent, target;
    present.SetValue(7);
    target.Assign(present);
    EXPECT_TRUE(target.IsPresent());
    EXPECT_EQ(target.GetValue(), 7);
    target.Assign(absent);
    EXPECT_FALSE(target.IsPresent());
    // Assigning an absent leaf clears the flag but leaves the old number in place, so presence has
    // to be checked before the value is used.
    EXPECT_EQ(target.GetValue(), 7);
}
} // namespace
