// Writing trees, presence, lists and the search for missing elements.
#include "audit/XNode.h"

#include "audit/XValues.h"

#include <gtest/gtest.h>

namespace
{
// Exercises the node tree with two small structs: an outer one holding a title, an optional group
// and a list, and an inner one used both as the group and as the list item. Their constructors
// register the members, and that order drives both writing and the search for missing elements.
// The tests set leaves, then check the XML text, the presence flags, the list contents and the
// first missing element.
struct Inner : XStruct
{
    Inner()
    {
        AddChild(required, "required");
        AddChild(extra, "extra", true);
    }
    // Has to name each registered leaf; one left out here would silently stay uncopied.
    void Assign(const Inner& o)
    {
        required.Assign(o.required);
        extra.Assign(o.extra);
    }
    XString required;
    XInt extra;
};

struct Outer : XStruct
{
    Outer()
    {
        // The root is nobody's child, so no AddChild call gives it a name and it is set by hand.
        m_name = "outer";
        AddChild(title, "title");
        AddChild(optionalGroup, "group", true);
        // A list takes two names, one for the list element and one for each item inside it.
        AddList(items, "items", "item");
    }
    XString title;
    Inner optionalGroup;
    XList<Inner> items;
};

std::string Doc(const XNode& node)
{
    return node.ToUtf8Document();
}

const char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(XNodeTest, EmptyTreeIsPrologAndRootTags)
{
    Outer doc;
    EXPECT_EQ(Doc(doc), std::string(kProlog) + "<outer></outer>");
}

TEST(XNodeTest, PresenceRisesToAncestorsAndOnlyPresentChildrenAreWritten)
{
    Outer doc;
    doc.optionalGroup.extra.SetValue(5);
    EXPECT_TRUE(doc.optionalGroup.IsPresent());
    EXPECT_TRUE(doc.IsPresent());
    EXPECT_EQ(Doc(doc), std::string(kProlog) + "<outer><group><extra>5</extra></group></outer>");

    doc.optionalGroup.extra.SetPresent(false);
    EXPECT_TRUE(doc.optionalGroup.IsPresent()); // clearing does not descend or climb
    // The group keeps its own presence flag after its only present leaf is cleared, so it is
    // written as an empty pair.
    EXPECT_EQ(Doc(doc), std::string(kProlog) + "<outer><group></group></outer>");
}

TEST(XNodeTest, EmptyValueIsStartAndEndTag)
{
    Outer doc;
    // Blanks are trimmed away when written, but the leaf counts as present, so its tags remain.
    doc.title.SetValue(L"   ");
    EXPECT_EQ(Doc(doc), std::string(kProlog) + "<outer><title></title></outer>");
}

TEST(XNodeTest, ListItemsAreWrittenInOrderAndClearDeletesThem)
{
    Outer doc;
    doc.items.AddItem()->required.SetValue(L"a");
    doc.items.AddItem(); // nothing present: not written
    doc.items.AddItem()->required.SetValue(L"c");
    // Count includes the untouched middle item although the writer skips it: three counted, two
    // written.
    EXPECT_EQ(doc.items.Count(), 3u);
    EXPECT_EQ(Doc(doc), std::string(kProlog) +
                            "<outer><items><item><required>a</required></item><item><required>c</required>"
                            "</item></items></outer>");
    doc.Clear();
    EXPECT_EQ(doc.items.Count(), 0u);
    EXPECT_FALSE(doc.items.IsPresent());
    EXPECT_FALSE(doc.title.IsPresent());
}

TEST(XNodeTest, ListAssignCopiesItems)
{
    Outer a, b;
    a.items.AddItem()->required.SetValue(L"x");
    a.items.AddItem()->extra.SetValue(2);
    // This item must be gone after Assign; the list is replaced, not appended to.
    b.items.AddItem()->required.SetValue(L"old");
    b.items.Assign(a.items);
    ASSERT_EQ(b.items.Count(), 2u);
    EXPECT_EQ(b.items.First()->required.GetValue(), L"x");
    EXPECT_FALSE(XList<Inner>::Next(b.items.First())->required.IsPresent());
    EXPECT_EQ(XList<Inner>::Next(b.items.First())->extra.GetValue(), 2);
    EXPECT_TRUE(b.items.IsPresent());
}

struct MissingCase
{
    const char* name;
    void (*fill)(Outer&);
    bool includeOptional;
    const char* missing; // null: none
};

// Items are given their required leaf where the group is under test, so that "required" can only
// come from the group. An absent optional struct is not reported itself, but its required leaf is.
// An empty list is reported under its own name.
const MissingCase kMissingCases[] = {
    {"empty tree: the root itself", [](Outer&) {}, false, "outer"},
    {"required leaf inside absent optional struct",
     [](Outer& d) {
         d.title.SetValue(L"t");
         d.items.AddItem()->required.SetValue(L"i");
     },
     false, "required"},
    {"required leaf of present optional struct",
     [](Outer& d) {
         d.title.SetValue(L"t");
         d.optionalGroup.extra.SetValue(1);
         d.items.AddItem()->required.SetValue(L"i");
     },
     false, "required"},
    {"complete but optional leaves absent",
     [](Outer& d) {
         d.title.SetValue(L"t");
         d.optionalGroup.required.SetValue(L"r");
         d.items.AddItem()->required.SetValue(L"i");
     },
     false, nullptr},
    {"optional ones counted on request",
     [](Outer& d) {
         d.title.SetValue(L"t");
         d.optionalGroup.required.SetValue(L"r");
         d.items.AddItem()->required.SetValue(L"i");
     },
     true, "extra"},
    {"empty list is missing",
     [](Outer& d) {
         d.title.SetValue(L"t");
         d.optionalGroup.required.SetValue(L"r");
     },
     false, "items"},
};

TEST(XNodeTest, FindMissingVisitsTheWholeTreeInDocumentOrder)
{
    for (const auto& c : kMissingCases)
    {
        SCOPED_TRACE(c.name);
        Outer doc;
        c.fill(doc);
        // The search starts at the topmost ancestor from any node.
        XNode* missing = doc.title.FindMissing(c.includeOptional);
        if (c.missing)
        {
            ASSERT_NE(missing, nullptr);
            EXPECT_STREQ(missing->GetName(), c.missing);
        }
        else
        {
            // The streamed name is evaluated only when the check fails, so the null pointer is not
            // followed on success.
            EXPECT_EQ(missing, nullptr) << missing->GetName();
        }
    }
}
} // namespace
