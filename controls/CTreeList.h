// A tree with columns on Qt's model/view: the tree view keeps hierarchy,
// expansion, selection and keys; the control adds the column header, draws
// every row across the columns through its delegate, routes left clicks to
// the cell under the pointer and tells its owner (`cellNotified`), offers
// the header menu (columns on and off, grid lines, proportional widths),
// keeps the sort state that header clicks change, sorts when its owner gave
// a comparison function, and saves and restores columns, grid lines and
// sort order through `StateManagementInterface`. The rows and cells live in
// `CTreeListModel`. GUI thread only.
#pragma once

#include "controls/CTreeListModel.h"
#include "controls/StateManagementInterface.h"
#include "controls/TreeListCells.h"

#include <QTreeView>

#include <map>
#include <string>
#include <vector>

class QMenu;

class CTreeList : public QTreeView, public StateManagementInterface
{
    Q_OBJECT

public:
    // Column format: list-view justification and the control's own bit.
    enum EColumnFormat : int
    {
        kColumnLeft = 0,
        kColumnRight = 1,
        kColumnCentre = 2,
        kColumnNoHide = 0x80, // the user may not hide the column
    };
    // Line style bits, persisted as "LinesStyle".
    enum ELineStyle : uint32_t
    {
        kVerticalLines = 4,
        kHorizontalLines = 8,
    };
    // Where a point lies on a row.
    enum EHitFlags : uint32_t
    {
        kHitNowhere = 0,
        kHitButton = 1, // the expand button or the indentation in front of it
        kHitLabel = 2,  // the row's text or any cell of it
        kHitRight = 4,  // right of the last column
    };
    struct Hit
    {
        HTreeItem item = nullptr;
        uint32_t flags = kHitNowhere;
        int columnKey = -1;
        int displayPosition = -1;
        QRect cellRect;
    };
    // Columns registered for sorting; priority -1 takes no part.
    struct SortEntry
    {
        int columnKey = 0;
        int priority = -1;
        int direction = 1; // +1 ascending, -1 descending
    };
    // Compares the data of two rows under the entry at `SortCursor`.
    using CompareFunction = int (*)(quintptr data1, quintptr data2, CTreeList* list);

    explicit CTreeList(QWidget* parent = nullptr);
    ~CTreeList() override;

    CTreeListModel& Model() { return m_model; }

    // Rows. The text of a new row is its column-0 text.
    HTreeItem InsertItem(const std::string& text, HTreeItem parent = nullptr, HTreeItem after = nullptr);
    void DeleteItem(HTreeItem item);
    void DeleteAllItems();
    void SetItemData(HTreeItem item, quintptr data) { m_model.SetItemData(item, data); }
    void SelectItem(HTreeItem item);
    HTreeItem GetSelectedItem() const;
    void Expand(HTreeItem item, bool expand);

    // Columns. Column keys are also the model columns.
    bool CreateFrame();
    int InsertColumn(int key, const std::string& heading, bool visible, int format, int width = -1,
                     int subItem = -1);
    bool ShowColumn(int key, bool show);
    bool IsColumnShown(int key) const;
    void ShowHeader(bool show);
    bool HasHeader() const { return m_headerCreated; }
    QWidget* GetOuterWnd() { return this; }
    void AdjustColumns(bool forceScrollBar);
    int TotalColumnWidth() const;
    void ShowVerticalLines(bool show);
    void ShowHorizontalLines(bool show);
    uint32_t LineStyle() const { return m_lineStyle; }
    void RedrawItemRow(HTreeItem item);

    // Cells.
    int SetItemText(const std::string& text, HTreeItem item, int columnKey);
    bool GetItemText(HTreeItem item, int columnKey, std::string& text) const;
    // The control owns `content` from now on; null clears the cell's content.
    void SetItemContent(CSubTreeItemContent* content, HTreeItem item, int columnKey);
    CSubTreeItemContent* GetItemContent(HTreeItem item, int columnKey) const;
    void SetItemFlags(HTreeItem item, int columnKey, uint32_t flags);
    uint32_t GetItemFlags(HTreeItem item, int columnKey) const;
    // One cell painted across all columns (the header must exist).
    void SetRowSpanning(HTreeItem item, bool keepLast);
    const TreeSubItemParamContainer& Params() const { return m_params; }

    // The row, column and cell under a point of the viewport.
    Hit HitTestColumn(const QPoint& point) const;

    // Header menu, sort state and saved state.
    static void SetMenuText(int entry, const char* text);
    static std::string MenuText(int entry);
    // Builds the header menu into `menu`; each action's data is its id
    // (columns 1..n in key order, then n + 2 horizontal lines, n + 3
    // vertical lines, n + 5 adjust columns).
    void BuildHeaderMenu(QMenu& menu);
    // Carries out a header-menu id.
    void OnHeaderMenuCommand(int id);
    // Shows the header menu at a global point and carries out the choice; 1.
    virtual int OnHeaderContextMenu(const QPoint& globalPoint);
    void SetCompareFunction(CompareFunction function) { m_compare = function; }
    bool SortChildren(HTreeItem parent);
    // A header click on a column: the sort toggle; true when it sorted.
    bool OnHeaderClick(int key);
    const std::vector<SortEntry>& SortEntries() const { return m_sortSet; }
    int SortCursor() const { return m_sortCursor; }
    const SortEntry* CurrentSortEntry() const;
    bool SaveState(CStateStore& store) override;
    bool LoadState(CStateStore& store) override;

signals:
    // A press in a cell (codes 1 or the content's) and its release (2 or the content's).
    void cellNotified(const TreeListCellNotify& notify);
    // A header click that did not sort, with the column key.
    void headerClicked(int columnKey);
    // The left button moved far enough from a press on a row to start a drag.
    void beginDrag(HTreeItem item, const QPoint& point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class CTreeListDelegate;
    struct ColumnParam
    {
        std::string heading;
        int format = 0;
        int width = 100;
        int order = -1; // display order to restore
        bool visible = false;
    };

    void OnRowDeleted(HTreeItem item);
    void RegisterSort(int key);
    void RefreshSortMarks();
    // Position of a shown column among the shown columns in display order; -1 hidden.
    int VisibleOrder(int key) const;
    int LogicalAtVisibleOrder(int order) const;
    int CompareRows(HTreeItem a, HTreeItem b);
    void SortRecursive(HTreeItem parent);
    void OrderSortSet();
    void SelectRowAsCaret(HTreeItem item);
    void NotifyCell(int code, int columnKey, HTreeItem item);

    CTreeListModel m_model;
    TreeSubItemParamContainer m_params;
    std::map<int, ColumnParam> m_columns;
    bool m_headerCreated = false;
    bool m_headerShown = false;
    uint32_t m_lineStyle = 0;
    // Press state: set on left button down, cleared on its release.
    HTreeItem m_pressedItem = nullptr;
    uint32_t m_pressedFlags = 0;
    QPoint m_pressPoint;
    int m_pressedColumn = -1;
    CompareFunction m_compare = nullptr;
    std::vector<SortEntry> m_sortSet; // in priority order; -1 first
    int m_sortCursor = -1;
};

Q_DECLARE_METATYPE(TreeListCellNotify)
