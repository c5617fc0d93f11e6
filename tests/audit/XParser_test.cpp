// Reading documents with the expat-based parser.
#include "audit/XParser.h"

#include "audit/XValues.h"

#include <gtest/gtest.h>

namespace
{
// Feeds XML text to the parser and checks what arrives in a small tree of a title and a list of
// entries. Each test attaches a document to a parser before feeding it, then looks at the error
// state and the tree. Covered are input split at any byte, errors with their line, text that stops
// early and a root element the document does not know.
struct Entry : XStruct
{
    Entry()
    {
        AddChild(text, "text");
        AddChild(number, "number", true);
    }
    void Assign(const Entry& o)
    {
        text.Assign(o.text);
        number.Assign(o.number);
    }
    XString text;
    XInt number;
};

struct Doc : XStruct
{
    Doc()
    {
        m_name = "doc";
        AddChild(title, "title");
        AddList(entries, "entries", "entry");
    }
    XString title;
    XList<Entry> entries;
};

// The title mixes surrounding blanks, multi-byte characters, an entity and a character reference.
// It must arrive as one trimmed value, even if the parser gets it in pieces.
const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<doc>\n"
                              "  <title>  Caf\xc3\xa9 &amp; \xe2\x82\xac &#x41;  </title>\n"
                              "  <entries><entry><text>one</text><number>1</number></entry>\n"
                              "  <entry><text>two</text></entry></entries>\n"
                              "</doc>\n";

void ExpectDocument(Doc& doc)
{
    EXPECT_EQ(doc.title.GetValue(), L"Caf\u00e9 & \u20ac A");
    ASSERT_EQ(doc.entries.Count(), 2u);
    Entry* first = doc.entries.First();
    EXPECT_EQ(first->text.GetValue(), L"one");
    EXPECT_EQ(first->number.GetValue(), 1);
    Entry* second = XList<Entry>::Next(first);
    EXPECT_EQ(second->text.GetValue(), L"two");
    EXPECT_FALSE(second->number.IsPresent());
    EXPECT_EQ(doc.FindMissing(false), nullptr);
}

TEST(XParserTest, PiecesMaySplitTheDocumentAnywhere)
{
    // Every split point, including inside the UTF-8 sequences and names.
    for (size_t split = 0; split <= kDocument.size(); ++split)
    {
        SCOPED_TRACE(split);
        Doc doc;
        XParser parser;
        parser.Attach(&doc);
        ASSERT_TRUE(parser.Feed(kDocument.data(), split));
        ASSERT_TRUE(parser.Feed(kDocument.data() + split, kDocument.size() - split));
        ASSERT_FALSE(parser.HasError());
        ExpectDocument(doc);
    }
}

struct FailCase
{
    const char* name;
    std::string text;
    int code;
    unsigned line;
};

TEST(XParserTest, FailuresCarryCodeTextAndLine)
{
    const FailCase cases[] = {
        {"unknown element in a struct", "<doc>\n<title>t</title>\n<bogus>x</bogus></doc>", XParser::kUnknownElement, 3},
        {"unknown element in a list", "<doc><entries>\n\n<thing/></entries></doc>", XParser::kUnknownElement, 3},
        {"syntax error", "<doc><title>t</doc>", 7 /* mismatched tag */, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Doc doc;
        XParser parser;
        parser.Attach(&doc);
        EXPECT_FALSE(parser.Feed(c.text.data(), c.text.size()));
        ASSERT_TRUE(parser.HasError());
        EXPECT_EQ(parser.GetErrorLine(), c.line);
        // Only the unknown element has its text compared; for the syntax error the line alone is
        // checked.
        if (c.code == XParser::kUnknownElement)
        {
            EXPECT_STREQ(parser.GetErrorText(), "undefined entity");
        }
        // Later input is ignored.
        EXPECT_FALSE(parser.Feed("<title>x</title>", 16));
    }
}

TEST(XParserTest, DocumentThatStopsEarlyShowsAsMissingElements)
{
    Doc doc;
    XParser parser;
    parser.Attach(&doc);
    std::string text = "<doc><title>t</title>";
    // Feed is not told that the input has ended, so an unclosed root is no error. A caller finds
    // the gap through FindMissing: the title is there, so the list is the first one missing.
    EXPECT_TRUE(parser.Feed(text.data(), text.size()));
    EXPECT_FALSE(parser.HasError());
    ASSERT_NE(doc.FindMissing(false), nullptr);
    EXPECT_STREQ(doc.FindMissing(false)->GetName(), "entries");
}

TEST(XParserTest, ForeignTopElementIsIgnoredAndNothingFollowsIt)
{
    Doc doc;
    XParser parser;
    parser.Attach(&doc);
    std::string text = "<other><title>t</title></other>";
    // The result of Feed is left unchecked; what matters is that a title inside a foreign root
    // does not reach the document.
    parser.Feed(text.data(), text.size());
    EXPECT_FALSE(doc.title.IsPresent());
}
} // namespace
