/*
 * Fills audit data by hand, turns it into display rows with BuildAuditView and compares the rows
 * with what an operator should read. The two stub functions passed in make the expected text
 * predictable: a time becomes "T" plus its number, and a label or text comes back unchanged. Rows
 * are then looked up by label through Value. Its "?" means that the row is absent, which the tests
 * keep apart from a row that is present and reads "<no data>".
 */
#include "audit/ui/AuditTrailView.h"

#include "audit/CAuditTrailReader.h"

#include <gtest/gtest.h>

namespace
{

std::string Time(int64_t t)
{
    return "T" + std::to_string(t);
}

std::string Tr(const std::string& text)
{
    return text;
}

// The value of the first top-level row with the label; "?" when absent.
std::string Value(const std::vector<SAuditViewRow>& rows, const std::string& label)
{
    // Only the given level is searched, so rows nested under a tag need a call of their own on
    // that tag's children.
    for (const SAuditViewRow& r : rows)
        if (r.label == label)
            return r.value;
    return "?";
}

} // namespace

TEST(AuditTrailView, MaterialPeriodCases)
{
    struct Case
    {
        const char* name;
        int64_t begin, end;
        const char* beginRow; // "?" when there is no such row
        const char* endRow;
        const char* materialRow;
    };
    // A zero time counts as not set. Two different times give two rows, the smaller first: 200 and
    // 100 still read T100, T200. Equal times, or an end alone, fold into the single "Material
    // time" row.
    const Case cases[] = {
        {"ordered", 100, 200, "T100", "T200", "?"},
        {"stored in reverse", 200, 100, "T100", "T200", "?"},
        {"equal", 150, 150, "?", "?", "T150"},
        {"only an end", 0, 300, "?", "?", "T300"},
        {"none", 0, 0, "?", "?", "<no data>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CXAuditDataWrapper data;
        data.m_file.m_videoInfo.m_videoBegin.SetValue(c.begin);
        data.m_file.m_videoInfo.m_materialEnd.SetValue(c.end);
        const SAuditView view = BuildAuditView(data, Time, Tr);
        EXPECT_EQ(Value(view.attributes, "Begin of material"), c.beginRow);
        EXPECT_EQ(Value(view.attributes, "End of material"), c.endRow);
        EXPECT_EQ(Value(view.attributes, "Material time"), c.materialRow);
    }
}

TEST(AuditTrailView, AttributesTagsAndOperations)
{
    CXAuditDataWrapper data;
    data.m_file.m_fileName.SetValue(L"snap.jpg");
    data.m_file.m_host.m_user.SetValue(L"guard");
    data.m_finalFingerprint = "AA:BB";
    XAuditVideo* tag = data.m_tags.AddItem();
    // Larger than 32 bits can hold, so an ID narrowed on its way to the text would show up here.
    tag->m_alarmId.SetValue(5000000000LL);
    tag->m_alarmOn.SetValue(true);
    tag->m_videoBegin.SetValue(10);
    tag->m_materialEnd.SetValue(20);
    XAuditAction* action = data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Snapshot);
    action->m_actionTime.SetValue(1700000000);
    action->m_user.m_name.SetValue(L"operator");

    const SAuditView view = BuildAuditView(data, Time, Tr);
    const std::vector<std::string> labels = {"File name", "Owner", "Creation place", "System user", "Camera name",
                                             "Creation time", "Material time", "Origin file", "Description",
                                             "Fingerprint SHA-1 Video", "Fingerprint SHA-1 Final", "Tag(s)"};
    // A fatal check, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(view.attributes.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(view.attributes[i].label, labels[i]);
    EXPECT_EQ(Value(view.attributes, "Creation place"), "guard");
    EXPECT_EQ(Value(view.attributes, "Camera name"), "<no data>");
    EXPECT_EQ(Value(view.attributes, "Creation time"), "<no data>");
    EXPECT_EQ(Value(view.attributes, "Fingerprint SHA-1 Final"), "AA:BB");

    const SAuditViewRow& tags = view.attributes.back();
    ASSERT_EQ(tags.children.size(), 1u);
    EXPECT_EQ(tags.children[0].label, "T10");
    EXPECT_EQ(Value(tags.children[0].children, "Alarm ID"), "5000000000");
    EXPECT_EQ(Value(tags.children[0].children, "Alarm status"), "Activated");
    // An unset tag field gets no row at all, unlike the unset camera name above, which keeps its
    // row.
    EXPECT_EQ(Value(tags.children[0].children, "Sensor ID"), "?");

    ASSERT_EQ(view.operations.size(), 1u);
    EXPECT_EQ(view.operations[0].time, "T1700000000");
    EXPECT_EQ(view.operations[0].user, "operator");
    EXPECT_EQ(view.operations[0].operation, "Snapshot");
    EXPECT_EQ(FoundRecordsText(view.operations.size(), Tr), "Found 1 record(s)");
}
