// The tree-list control on the offscreen platform: cells and their
// contents, cell clicks and their notification codes, the header menu,
// sorting by header clicks, and the saved layout.
#include "controls/CTreeList.h"

#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// A store in memory, with a switch that makes one key fail.
class CMapStore : public CStateStore
{
public:
    bool WriteText(const std::string& key, const std::string& value) override
    {
        // A refused write leaves no entry behind, so a test can tell from the maps which keys were
        // written.
        if (key == failKey)
            return false;
        texts[key] = value;
        return true;
    }
    bool WriteInt(const std::string& key, int value) override
    {
        if (key == failKey)
            return false;
        ints[key] = value;
        return true;
    }
    bool ReadText(const std::string& key, std::string& value) override
    {
        auto it = texts.find(key);
        if (it == texts.end())
            return false;
        value = it->second;
        return true;
    }
    bool ReadInt(const std::string& key, int& value) override
    {
        auto it = ints.find(key);
        if (it == ints.end())
            return false;
        value = it->second;
        return true;
    }
    std::map<std::string, std::string> texts;
    std::map<std::string, int> ints;
    std::string failKey;
};

// Counts its destructions, to see who deletes contents.
class CCountedContent : public CSubTreeItemContent
{
public:
    // The counter belongs to the test and must outlive the contents, since the destructor writes
    // through the pointer.
    explicit CCountedContent(int* deaths) : m_deaths(deaths) {}
    ~CCountedContent() override { ++*m_deaths; }
    // The clone shares the counter, so originals and copies are counted together.
    CSubTreeItemContent* Clone() const override { return new CCountedContent(m_deaths); }

private:
    int* m_deaths;
};

// A list with three columns, shown, with rows "a", "b", "c".
struct ShownList
{
    ShownList()
    {
        // The three columns take 120 + 80 + 60 = 260 pixels of the 400, which leaves room to the
        // right of the last column for clicks that hit a row but no column.
        list.resize(400, 200);
        list.ShowHeader(true);
        list.InsertColumn(0, "Name", true, CTreeList::kColumnLeft, 120);
        list.InsertColumn(1, "Size", true, CTreeList::kColumnRight, 80);
        list.InsertColumn(2, "Check", true, CTreeList::kColumnLeft | CTreeList::kColumnNoHide, 60);
        for (const char* name : {"a", "b", "c"})
            rows.push_back(list.InsertItem(name));
        list.show();
        // A constructor cannot use the ASSERT macros, so a failed exposure is recorded and the
        // test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    QPoint CellCentre(HTreeItem item, int key)
    {
        // The rectangle is in viewport coordinates, so mouse events for this point must go to
        // viewport() and not to the list itself.
        const QRect r = list.visualRect(list.Model().IndexOf(item, key));
        return r.center();
    }
    CTreeList list;
    // Handles in the order a, b, c. The list owns the items: after DeleteItem the handle kept here
    // must not be used again.
    std::vector<HTreeItem> rows;
};

std::vector<TreeListCellNotify> Notifications(const QSignalSpy& spy)
{
    std::vector<TreeListCellNotify> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).value<TreeListCellNotify>());
    return out;
}

TEST(TreeListCells, InsertedTextIsColumnZeroAndMissingCellsAreNotMade)
{
    CTreeList list;
    const HTreeItem item = list.InsertItem("first");
    std::string text;
    EXPECT_TRUE(list.GetItemText(item, 0, text));
    EXPECT_EQ(text, "first");
    // A missing cell makes the call return false and empties the output, here removing the "first"
    // left over from the call before.
    EXPECT_FALSE(list.GetItemText(item, 3, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(list.GetItemContent(item, 3), nullptr);
    EXPECT_FALSE(list.GetItemText(item, 3, text)); // asking made nothing
    EXPECT_EQ(list.SetItemText("x", item, 3), 1);
    EXPECT_TRUE(list.GetItemText(item, 3, text));
    EXPECT_EQ(text, "x");
}

TEST(TreeListCells, ContentIsOwnedReplacedAndKeptWhenSetTwice)
{
    CTreeList list;
    const HTreeItem item = list.InsertItem("row");
    int deaths = 0;
    auto* first = new CCountedContent(&deaths);
    list.SetItemContent(first, item, 1);
    // Setting the same pointer again must not delete it, or the cell would keep a dangling
    // pointer; the count of 0 shows that.
    list.SetItemContent(first, item, 1);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list.GetItemContent(item, 1), first);
    EXPECT_EQ(first->Item(), item);
    EXPECT_EQ(first->ColumnKey(), 1);
    // From here on the list deletes contents by itself: on replacement, on setting null, and when
    // the row goes. The pointer first is no longer valid after this line.
    list.SetItemContent(new CCountedContent(&deaths), item, 1);
    EXPECT_EQ(deaths, 1);
    list.SetItemContent(nullptr, item, 1);
    EXPECT_EQ(deaths, 2);
    list.SetItemContent(new CCountedContent(&deaths), item, 2);
    list.DeleteItem(item);
    EXPECT_EQ(deaths, 3);
}

TEST(TreeListCells, CopyingACellClonesItsContent)
{
    CSubTreeItemData cell;
    cell.text = "t";
    cell.flags = kCellSpansNext;
    cell.content.reset(new TreeCheckField(true, Qt::red));
    // The cell owns its content, so a copy needs an object of its own, made by Clone; sharing one
    // would have both cells delete it.
    CSubTreeItemData copy(cell);
    ASSERT_NE(copy.content, nullptr);
    EXPECT_NE(copy.content.get(), cell.content.get());
    EXPECT_EQ(copy.content->GetText(), "1");
    EXPECT_EQ(copy.flags, 0u); // a copy takes text and content only
    EXPECT_EQ(copy.text, "t");
}

TEST(TreeListCells, CheckFieldPaintsFrameAndTick)
{
    struct Row
    {
        const char* name;
        bool checked;
    };
    for (const Row& row : {Row{"unchecked", false}, Row{"checked", true}})
    {
        SCOPED_TRACE(row.name);
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        TreeCheckField field(row.checked, QColor(255, 0, 0));
        {
            // The inner block ends the painter before the pixels are read from the image.
            QPainter painter(&image);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::white);
            EXPECT_TRUE(field.Draw(painter, QRect(QPoint(0, 0), QPoint(39, 19))));
        }
        // Centre (20, 10): the frame from (15, 5) to (25, 15).
        EXPECT_EQ(image.pixelColor(15, 5), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(25, 15), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(26, 16), QColor(Qt::white));
        // Tick: column x = 17 starts at y = 9, column x = 19 at y = 11 (lowest).
        const QColor tick = row.checked ? QColor(255, 0, 0) : QColor(Qt::white);
        // The three points lie on the tick, so they are red only when checked. From its lowest
        // column at x = 19 the tick rises one pixel per column to the right: a start at y = 11
        // there becomes 7 at x = 23. The point (19, 10), just above the tick, stays white in both
        // states.
        EXPECT_EQ(image.pixelColor(17, 9), tick);
        EXPECT_EQ(image.pixelColor(19, 13), tick);
        EXPECT_EQ(image.pixelColor(23, 7), tick);
        EXPECT_EQ(image.pixelColor(19, 10), QColor(Qt::white));
        EXPECT_EQ(field.GetText(), row.checked ? "1" : "0");
    }
}

TEST(TreeListCells, ParameterLookupFallsBackInOrder)
{
    TreeSubItemParamContainer params;
    // Made-up addresses that serve as keys only; they must not be dereferenced.
    auto* a = reinterpret_cast<HTreeItem>(0x10);
    auto* b = reinterpret_cast<HTreeItem>(0x20);
    TreeSubItemParam any, column1, itemA, exact;
    any.m_text = QColor(1, 1, 1);
    column1.m_text = QColor(2, 2, 2);
    itemA.m_text = QColor(3, 3, 3);
    exact.m_text = QColor(4, 4, 4);
    EXPECT_EQ(params.Lookup(a, 1).TextColour(false), QColor(Qt::black));
    params.Set(nullptr, TreeSubItemParamContainer::kAnyColumn, any);
    params.Set(nullptr, 1, column1);
    params.Set(a, TreeSubItemParamContainer::kAnyColumn, itemA);
    params.Set(a, 1, exact);
    // The search goes from item with column, to item with any column, to any item with the column,
    // and then to the general entry; with nothing set the text is black. So (a, 2) takes the
    // colour set for a, and (b, 1) that of column 1.
    EXPECT_EQ(params.Lookup(a, 1).TextColour(false), QColor(4, 4, 4));
    EXPECT_EQ(params.Lookup(a, 2).TextColour(false), QColor(3, 3, 3));
    EXPECT_EQ(params.Lookup(b, 1).TextColour(false), QColor(2, 2, 2));
    EXPECT_EQ(params.Lookup(b, 2).TextColour(false), QColor(1, 1, 1));
    // Forgetting a drops both of its entries, so the lookup falls through to the one for column 1.
    params.Forget(a);
    EXPECT_EQ(params.Lookup(a, 1).TextColour(false), QColor(2, 2, 2));

    TreeSubItemParam blend;
    blend.m_text = QColor(0, 60, 120);
    blend.m_highlightText = QColor(255, 0, 6);
    // Highlighted text mixes one part of its own colour with five parts of the highlight colour
    // and cuts off the fraction: red (0 + 1275) / 6 = 212, green 10, blue 25.
    EXPECT_EQ(blend.TextColour(true), QColor((0 + 5 * 255) / 6, 60 / 6, (120 + 30) / 6));
}

TEST(TreeListClicks, NotificationCodesPerCell)
{
    struct Row
    {
        const char* name;
        int column;
        bool checkField;
        int down;
        int up;
    };
    const Row rows[] = {
        {"plain cell", 1, false, kTreeListButtonDown, kTreeListButtonUp},
        {"check field", 2, true, kTreeListCheckField, kTreeListButtonUp},
        {"first column", 0, false, kTreeListButtonDown, kTreeListButtonUp},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ShownList shown;
        TreeCheckField* field = nullptr;
        // The list takes over the field; the plain pointer kept here stays valid because the
        // content is not replaced while the list lives.
        if (row.checkField)
            shown.list.SetItemContent(field = new TreeCheckField(), shown.rows[1], row.column);
        QSignalSpy spy(&shown.list, &CTreeList::cellNotified);
        const QPoint at = shown.CellCentre(shown.rows[1], row.column);
        QTest::mousePress(shown.list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(shown.list.viewport(), Qt::LeftButton, {}, at);
        const auto got = Notifications(spy);
        ASSERT_EQ(got.size(), 2u);
        // On a check field the press sends kTreeListCheckField in place of the button-down code,
        // and the field has already toggled itself; the release code is the usual one.
        EXPECT_EQ(got[0].code, row.down);
        EXPECT_EQ(got[1].code, row.up);
        for (const auto& n : got)
        {
            EXPECT_EQ(n.columnKey, row.column);
            EXPECT_EQ(n.item, shown.rows[1]);
        }
        EXPECT_EQ(shown.list.GetSelectedItem(), shown.rows[1]);
        if (field)
        {
            EXPECT_TRUE(field->IsChecked());
        }
    }
}

TEST(TreeListClicks, DoubleClickOnCheckFieldTogglesTwiceWithoutNotifying)
{
    ShownList shown;
    auto* field = new TreeCheckField();
    shown.list.SetItemContent(field, shown.rows[0], 2);
    QSignalSpy spy(&shown.list, &CTreeList::cellNotified);
    const QPoint at = shown.CellCentre(shown.rows[0], 2);
    // The window system's order: press, release, double click, release.
    QTest::mousePress(shown.list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(shown.list.viewport(), Qt::LeftButton, {}, at);
    // The second press of a double click arrives as an event of its own kind. It toggles the field
    // back, but sends no code, and the release after it stays silent as well.
    QTest::mouseDClick(shown.list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(shown.list.viewport(), Qt::LeftButton, {}, at);
    // Press (toggle, 3), release (2), double click (toggle, nothing), release (nothing).
    EXPECT_FALSE(field->IsChecked());
    const auto got = Notifications(spy);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, kTreeListCheckField);
    EXPECT_EQ(got[1].code, kTreeListButtonUp);
}

TEST(TreeListClicks, ClickBeyondLastColumnSelectsRowWithoutNotification)
{
    ShownList shown;
    QSignalSpy spy(&shown.list, &CTreeList::cellNotified);
    const QPoint cell = shown.CellCentre(shown.rows[2], 0);
    // 30 pixels past the last column is x = 290, still inside the viewport; the assertion below
    // guards that, since a point outside would not hit the row.
    const QPoint beyond(shown.list.TotalColumnWidth() + 30, cell.y());
    ASSERT_LT(beyond.x(), shown.list.viewport()->width());
    const CTreeList::Hit hit = shown.list.HitTestColumn(beyond);
    EXPECT_EQ(hit.item, shown.rows[2]);
    EXPECT_EQ(hit.columnKey, -1);
    QTest::mouseClick(shown.list.viewport(), Qt::LeftButton, {}, beyond);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(shown.list.GetSelectedItem(), shown.rows[2]);
}

TEST(TreeListClicks, RowDeletedWhilePressedSendsNoRelease)
{
    ShownList shown;
    QSignalSpy spy(&shown.list, &CTreeList::cellNotified);
    const QPoint at = shown.CellCentre(shown.rows[1], 1);
    QTest::mousePress(shown.list.viewport(), Qt::LeftButton, {}, at);
    // The press is still open when its row goes. The release must not report the item then,
    // because its handle points to nothing that exists.
    shown.list.DeleteItem(shown.rows[1]);
    QTest::mouseRelease(shown.list.viewport(), Qt::LeftButton, {}, at);
    const auto got = Notifications(spy);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, kTreeListButtonDown);
}

TEST(TreeListClicks, WithoutHeaderNoColumnIsHit)
{
    CTreeList list;
    list.resize(300, 200);
    // The column is added while no header is shown. The call gives 0, but the column takes no part
    // in hit tests: a click selects the row and reports no cell, and ShowColumn refuses.
    EXPECT_EQ(list.InsertColumn(0, "Name", true, 0, 100), 0);
    const HTreeItem item = list.InsertItem("only");
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy spy(&list, &CTreeList::cellNotified);
    const QPoint at = list.visualRect(list.Model().IndexOf(item)).center();
    const CTreeList::Hit hit = list.HitTestColumn(at);
    EXPECT_EQ(hit.item, item);
    EXPECT_EQ(hit.columnKey, -1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(list.GetSelectedItem(), item);
    EXPECT_FALSE(list.ShowColumn(0, false));
}

TEST(TreeListClicks, DragStartsOncePerPressBeyondTheThreshold)
{
    ShownList shown;
    QSignalSpy spy(&shown.list, &CTreeList::beginDrag);
    const QPoint at = shown.CellCentre(shown.rows[0], 1);
    QTest::mousePress(shown.list.viewport(), Qt::LeftButton, {}, at);
    auto move = [&](QPoint to)
    {
        // Built by hand to state that the left button is held while no button has just changed, as
        // in a real drag.
        QMouseEvent event(QEvent::MouseMove, to, shown.list.viewport()->mapToGlobal(to), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(shown.list.viewport(), &event);
    };
    move(at + QPoint(1, 1)); // dx² + dy² = 2: not yet
    EXPECT_EQ(spy.count(), 0);
    // 2 * 2 + 0 = 4 is past the threshold and starts the drag. The longer move after it must not
    // start a second one; the signal names the pressed row.
    move(at + QPoint(2, 0));
    move(at + QPoint(8, 3));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<HTreeItem>(), shown.rows[0]);
    QTest::mouseRelease(shown.list.viewport(), Qt::LeftButton, {}, at + QPoint(8, 3));
}

int CompareByText(quintptr a, quintptr b, CTreeList* list)
{
    // The entry tells which column is active and in which direction. Without one, all pairs count
    // as equal.
    const CTreeList::SortEntry* entry = list->CurrentSortEntry();
    if (!entry)
        return 0;
    // The arguments are the values set with SetItemData, not the items themselves. The cast is
    // right only because the sort test stores each item's own handle as its data.
    auto* x = reinterpret_cast<HTreeItem>(a);
    auto* y = reinterpret_cast<HTreeItem>(b);
    std::string tx, ty;
    list->GetItemText(x, entry->columnKey, tx);
    list->GetItemText(y, entry->columnKey, ty);
    // Texts are compared character by character, so "10" would come before "9"; the sizes in the
    // sort test have one digit. The direction, 1 or -1, turns the result around.
    const int r = tx < ty ? -1 : (tx > ty ? 1 : 0);
    return r * entry->direction;
}

std::vector<std::string> ColumnZero(CTreeList& list, HTreeItem parent)
{
    std::vector<std::string> out;
    // Null stands for the top level, whose rows are children of the model's root.
    const CTreeItem* owner = parent ? parent : list.Model().Root();
    for (const auto& child : owner->Children())
        out.push_back(child->Cells().at(0).text);
    return out;
}

TEST(TreeListSort, HeaderClicksSortRowsAndChildren)
{
    struct Row
    {
        const char* name;
        std::vector<int> clicks;
        std::vector<std::string> top;
        std::vector<std::string> children;
    };
    // A first click on a column sorts ascending and a repeated click turns the direction. The
    // column clicked last decides: after name and then size the rows follow the sizes 1, 2, 3,
    // which is b, c, a, and the children 1, 5, 9, which is z, x, y.
    const Row rows[] = {
        {"name ascending", {0}, {"a", "b", "c"}, {"x", "y", "z"}},
        {"name descending", {0, 0}, {"c", "b", "a"}, {"z", "y", "x"}},
        {"size ascending", {1}, {"b", "c", "a"}, {"z", "x", "y"}},
        {"name then size", {0, 1}, {"b", "c", "a"}, {"z", "x", "y"}},
        {"size twice", {1, 1}, {"a", "c", "b"}, {"y", "x", "z"}},
        {"size, name, name", {1, 0, 0}, {"c", "b", "a"}, {"z", "y", "x"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTreeList list;
        list.ShowHeader(true);
        list.InsertColumn(0, "Name", true, 0, 100);
        list.InsertColumn(1, "Size", true, 0, 100);
        list.SetCompareFunction(&CompareByText);
        const std::pair<const char*, const char*> top[] = {{"c", "2"}, {"a", "3"}, {"b", "1"}};
        HTreeItem parent = nullptr;
        for (const auto& [name, size] : top)
        {
            HTreeItem item = list.InsertItem(name);
            list.SetItemText(size, item, 1);
            list.SetItemData(item, reinterpret_cast<quintptr>(item));
            // The children go under a, so the test sees that they stay with their parent when it
            // moves and are sorted too.
            if (std::string(name) == "a")
                parent = item;
        }
        const std::pair<const char*, const char*> kids[] = {{"y", "9"}, {"z", "1"}, {"x", "5"}};
        for (const auto& [name, size] : kids)
        {
            HTreeItem item = list.InsertItem(name, parent);
            list.SetItemText(size, item, 1);
            list.SetItemData(item, reinterpret_cast<quintptr>(item));
        }
        for (int click : row.clicks)
            EXPECT_TRUE(list.OnHeaderClick(click));
        EXPECT_EQ(ColumnZero(list, nullptr), row.top);
        EXPECT_EQ(ColumnZero(list, parent), row.children);
        const auto mark = list.Model().headerData(row.clicks.back(), Qt::Horizontal, Qt::DecorationRole);
        EXPECT_TRUE(mark.isValid());
    }
}

// The entry with priority 0.
const CTreeList::SortEntry* Active(CTreeList& list)
{
    // The pointer leads into the list's entries, so it should be fetched anew after a click
    // instead of being kept.
    for (const auto& entry : list.SortEntries())
        if (entry.priority == 0)
            return &entry;
    return nullptr;
}

TEST(TreeListSort, HeaderClickWithoutComparisonKeepsStateAndReachesOwner)
{
    ShownList shown;
    QSignalSpy spy(&shown.list, &CTreeList::headerClicked);
    // Ten pixels into the section, away from its edge, where a press would start resizing the
    // column instead.
    const int x = shown.list.header()->sectionViewportPosition(1) + 10;
    QTest::mouseClick(shown.list.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    const CTreeList::SortEntry* first = Active(shown.list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->columnKey, 1);
    EXPECT_EQ(first->priority, 0);
    EXPECT_EQ(first->direction, 1);
    // The state turns to descending although nothing gets sorted: without a comparison function
    // the rows keep their order and the header shows no mark.
    QTest::mouseClick(shown.list.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    EXPECT_EQ(Active(shown.list)->direction, -1);
    EXPECT_EQ(ColumnZero(shown.list, nullptr), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(shown.list.Model().headerData(1, Qt::Horizontal, Qt::DecorationRole).isValid());
}

TEST(TreeListMenu, EntriesAndCommands)
{
    ShownList shown;
    CTreeList& list = shown.list;
    QMenu menu;
    list.BuildHeaderMenu(menu);
    struct Entry
    {
        QString text;
        int id;
        bool enabled;
        bool checked;
    };
    std::vector<Entry> entries;
    // Separators carry no command and are left out, which leaves three columns, two line entries
    // and the adjusting entry.
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            entries.push_back({a->text(), a->data().toInt(), a->isEnabled(), a->isChecked()});
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].text, "Name");
    EXPECT_FALSE(entries[0].enabled); // the first column cannot be hidden
    EXPECT_TRUE(entries[1].enabled);
    EXPECT_FALSE(entries[2].enabled); // shown and marked not hideable
    EXPECT_EQ(entries[3].text, "Show horizontal lines");
    EXPECT_EQ(entries[3].id, 5);
    EXPECT_EQ(entries[4].text, "Show vertical lines");
    EXPECT_EQ(entries[4].id, 6);
    EXPECT_EQ(entries[5].text, "Adjust columns");
    EXPECT_EQ(entries[5].id, 8);

    // The command of a column is its key plus one: 1 is column 0, which cannot be hidden, and 2
    // toggles column 1. The width of 80 survives hiding and showing.
    list.OnHeaderMenuCommand(1); // the first column: nothing
    EXPECT_TRUE(list.IsColumnShown(0));
    list.OnHeaderMenuCommand(2);
    EXPECT_FALSE(list.IsColumnShown(1));
    list.OnHeaderMenuCommand(2);
    EXPECT_TRUE(list.IsColumnShown(1));
    EXPECT_EQ(list.columnWidth(1), 80);
    list.OnHeaderMenuCommand(5);
    EXPECT_EQ(list.LineStyle(), uint32_t(CTreeList::kHorizontalLines));
    list.OnHeaderMenuCommand(6);
    EXPECT_EQ(list.LineStyle(), uint32_t(CTreeList::kHorizontalLines | CTreeList::kVerticalLines));
    // Each line command toggles its own bit, so switching the horizontal lines off leaves the
    // vertical ones.
    list.OnHeaderMenuCommand(5);
    EXPECT_EQ(list.LineStyle(), uint32_t(CTreeList::kVerticalLines));

    // The texts are static and shared by all lists, so the end of the test has to put this one
    // back for the tests that follow. A number without an entry and a null text change nothing.
    CTreeList::SetMenuText(2, "Senkrechte Linien");
    CTreeList::SetMenuText(7, "ignored");
    CTreeList::SetMenuText(1, nullptr);
    QMenu translated;
    list.BuildHeaderMenu(translated);
    QStringList texts;
    for (QAction* a : translated.actions())
        texts << a->text();
    EXPECT_TRUE(texts.contains("Senkrechte Linien"));
    EXPECT_TRUE(texts.contains("Show horizontal lines"));
    CTreeList::SetMenuText(2, "Show vertical lines");
}

TEST(TreeListMenu, AdjustColumnsFillsTheWidthInProportion)
{
    ShownList shown;
    CTreeList& list = shown.list;
    const int avail = list.viewport()->width();
    list.AdjustColumns(false);
    const int total = 120 + 80 + 60;
    // Each width is scaled by avail / 260 and cut to whole pixels. The three cuts lose less than
    // one pixel each, so the gap is at most 2: with 398 pixels the widths would be 183, 122 and
    // 91, together 396.
    EXPECT_EQ(list.columnWidth(0), static_cast<int>(120.0 * avail / total));
    EXPECT_EQ(list.columnWidth(1), static_cast<int>(80.0 * avail / total));
    EXPECT_LE(avail - list.TotalColumnWidth(), 2);
}

TEST(TreeListState, SaveAndLoadRoundTrip)
{
    CMapStore store;
    {
        // The block destroys the first list before the second loads, so the two have only the
        // store in common.
        ShownList shown;
        CTreeList& list = shown.list;
        list.InsertColumn(3, "Hidden", false, 0, 50);
        list.header()->resizeSection(0, 140);
        list.header()->moveSection(list.header()->visualIndex(2), 1); // Name, Check, Size
        list.ShowHorizontalLines(true);
        list.OnHeaderClick(2);
        list.OnHeaderClick(2);
        ASSERT_TRUE(list.SaveState(store));
    }
    EXPECT_EQ(store.ints["Name_size"], 140);
    EXPECT_EQ(store.ints["Name_pos"], 0);
    EXPECT_EQ(store.ints["Check_pos"], 1);
    EXPECT_EQ(store.ints["Size_pos"], 2);
    // A hidden column is saved with size 0 and position -1; the width of 50 it was made with is
    // not stored.
    EXPECT_EQ(store.ints["Hidden_size"], 0);
    EXPECT_EQ(store.ints["Hidden_pos"], -1);
    EXPECT_EQ(store.ints["LinesStyle"], 8);
    // The length of 3 is given because the saved text ends in a zero character, which a plain
    // literal would lose.
    EXPECT_EQ(store.texts["SortOrder"], std::string("-2\0", 3));

    ShownList fresh;
    CTreeList& list = fresh.list;
    // Added as visible this time, so that LoadState is what has to hide it.
    list.InsertColumn(3, "Hidden", true, 0, 50);
    ASSERT_TRUE(list.LoadState(store));
    EXPECT_EQ(list.columnWidth(0), 140);
    EXPECT_FALSE(list.IsColumnShown(3));
    EXPECT_EQ(list.header()->visualIndex(0), 0);
    EXPECT_LT(list.header()->visualIndex(2), list.header()->visualIndex(1));
    EXPECT_EQ(list.LineStyle(), 8u);
    const CTreeList::SortEntry* first = Active(list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->columnKey, 2);
    EXPECT_EQ(first->priority, 0);
    EXPECT_EQ(first->direction, -1);
}

TEST(TreeListState, SortOrderTexts)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::vector<std::pair<int, int>> keyDirection; // in priority order
    };
    // One key per line in order of priority, with a minus for descending. Key 0 has no negative
    // form, so "-0" reads as ascending. Parts that are empty or name no column are passed over
    // without stopping the rest. -2147483648 has no positive counterpart in int, so it cannot
    // simply be negated to get a key. Text after the digits is ignored, so "2x" is key 2.
    const Row rows[] = {
        {"key 0 descending reads ascending", std::string("-0\0", 3), {{0, 1}}},
        {"two keys", std::string("-2\n1\0", 5), {{2, -1}, {1, 1}}},
        {"empty parts skipped", std::string("\n1\n\n", 4), {{1, 1}}},
        {"unknown key skipped", std::string("9\n-1", 4), {{1, -1}}},
        {"lowest int matches no key", "-2147483648\n2", {{2, 1}}},
        {"numbers beyond int match no key", "99999999999999999999\n-99999999999999999999\n-1", {{1, -1}}},
        {"trailing text after the number", "2x\n-1 ", {{2, 1}, {1, -1}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ShownList shown;
        CMapStore store;
        store.texts["SortOrder"] = row.text;
        shown.list.LoadState(store);
        std::vector<std::pair<int, int>> got;
        // Columns that take no part in the sort have a negative priority.
        for (const auto& entry : shown.list.SortEntries())
            if (entry.priority >= 0)
                got.emplace_back(entry.columnKey, entry.direction);
        EXPECT_EQ(got, row.keyDirection);
    }
}

TEST(TreeListState, FailedWriteOrMissingHeaderIsReported)
{
    ShownList shown;
    CMapStore store;
    // One failing key makes SaveState return false but does not stop it: the position of that
    // column is skipped, and the next column is still written.
    store.failKey = "Size_size";
    EXPECT_FALSE(shown.list.SaveState(store));
    EXPECT_EQ(store.ints.count("Size_pos"), 0u); // not written after its size failed
    EXPECT_EQ(store.ints.count("Check_pos"), 1u);
    CTreeList bare;
    EXPECT_FALSE(bare.SaveState(store));
    EXPECT_FALSE(bare.LoadState(store));
}

TEST(TreeListCells, RowSpanningFlags)
{
    struct Row
    {
        const char* name;
        bool keepLast;
        // Flags of the last cell: it spans on like the others unless keepLast is set, which ends
        // the run there.
        uint32_t last;
    };
    for (const Row& row :
         {Row{"spanning", false, kCellNoPaint1 | kCellSpansNext}, Row{"keep last", true, kCellNoPaint1}})
    {
        SCOPED_TRACE(row.name);
        ShownList shown;
        shown.list.SetRowSpanning(shown.rows[0], row.keepLast);
        EXPECT_EQ(shown.list.GetItemFlags(shown.rows[0], 0), uint32_t(kCellSpansNext));
        EXPECT_EQ(shown.list.GetItemFlags(shown.rows[0], 1), uint32_t(kCellSpansNext | kCellNoPaint1));
        EXPECT_EQ(shown.list.GetItemFlags(shown.rows[0], 2), row.last);
        EXPECT_EQ(shown.list.GetItemFlags(shown.rows[1], 0), 0u);
    }
}

TEST(TreeListCells, SpanningRowPaintsFirstCellAcrossColumns)
{
    ShownList shown;
    CTreeList& list = shown.list;
    // 60 letters W are far wider than the 120 pixels of column 0. Only the spanning row may let
    // them run into column 1, where neither row has text of its own.
    list.SetItemText(std::string(60, 'W'), shown.rows[0], 0);
    list.SetItemText(std::string(60, 'W'), shown.rows[1], 0);
    list.SetRowSpanning(shown.rows[0], false);
    const QImage image = list.viewport()->grab().toImage();
    // Dark text pixels in the second column's area only on the spanning row.
    auto inkIn = [&](HTreeItem item)
    {
        const QRect r = list.visualRect(list.Model().IndexOf(item, 1));
        int ink = 0;
        // Four pixels at either side are left out so that ink at the cell's borders does not
        // count; a grey value below 100 passes as text.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left() + 4; x < r.right() - 4; ++x)
                ink += qGray(image.pixel(x, y)) < 100;
        return ink;
    };
    EXPECT_GT(inkIn(shown.rows[0]), 20);
    EXPECT_EQ(inkIn(shown.rows[1]), 0);
}
} // namespace
