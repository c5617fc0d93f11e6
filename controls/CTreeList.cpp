// The tree-list control: columns, cell painting, cell clicks, header menu,
// sort state and saved layout.
#include "controls/CTreeList.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace
{
// Turns QTreeView into a tree with keyed columns whose cells can hold text, flags and drawing
// content. A column key is at once the model column and the header's logical index; m_columns
// keeps each column's settings, m_model the cells and m_sortSet the sort order. CreateFrame has to
// run before InsertColumn, either directly or through ShowHeader. Mouse events pass through
// HitTestColumn to the cell's content and leave as cellNotified, while header clicks change
// m_sortSet and sort the rows through m_compare. SaveState and LoadState carry widths, order, line
// style and sorting through a CStateStore.
std::string g_menuTexts[5] = {"", "Show horizontal lines", "Show vertical lines", "Adjust columns",
                              "Sort..."};
} // namespace

// Paints one run of cells: the cell of the run's first column across every
// column that the cells before it span into.
class CTreeListDelegate : public QStyledItemDelegate
{
public:
    explicit CTreeListDelegate(CTreeList* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        CTreeList& list = *m_list;
        const HTreeItem item = list.m_model.ItemOf(index);
        const int key = index.column();
        // paintRect takes background and text, edgeRect the grid lines. In the tree column
        // option.rect starts after the indentation, while edgeRect starts at the column's left
        // edge.
        QRect paintRect = option.rect;
        QRect edgeRect(list.columnViewportPosition(key), option.rect.top(), list.columnWidth(key),
                       option.rect.height());
        if (list.m_headerCreated)
        {
            const int order = list.VisibleOrder(key);
            if (order > 0 &&
                (list.GetItemFlags(item, list.LogicalAtVisibleOrder(order - 1)) & kCellSpansNext))
                return; // painted with the run it belongs to
            // Each cell with kCellSpansNext draws in the next shown column: with the flag on
            // orders 0 and 1, the rectangles grow over orders 1 and 2 and the loop stops at 2. A
            // flag on the last shown column finds no successor (-1) and ends the run.
            int next = order + 1;
            for (int cur = key; (list.GetItemFlags(item, cur) & kCellSpansNext); ++next)
            {
                cur = list.LogicalAtVisibleOrder(next);
                if (cur < 0)
                    break;
                const QRect cell(list.columnViewportPosition(cur), option.rect.top(), list.columnWidth(cur),
                                 option.rect.height());
                paintRect = paintRect.united(cell);
                edgeRect = edgeRect.united(cell);
            }
        }
        else
        {
            edgeRect = option.rect;
        }

        const TreeSubItemParam& param = list.m_params.Lookup(item, key);
        const bool highlighted = option.state & QStyle::State_Selected;
        const bool focused = list.hasFocus();
        QColor text = param.TextColour(false);
        painter->save();
        painter->setFont(param.Font());
        // Only a focused list shows the highlight colours; without focus the selected row keeps
        // its normal text colour on the button colour. focusInEvent and focusOutEvent repaint for
        // this reason.
        if (highlighted && focused)
        {
            painter->fillRect(paintRect, list.m_params.HighlightColour());
            text = param.TextColour(true);
        }
        else if (highlighted)
        {
            painter->fillRect(paintRect, list.palette().color(QPalette::Button));
        }
        else
        {
            painter->fillRect(paintRect, list.isEnabled() ? param.BackgroundColour()
                                                          : list.palette().color(QPalette::Window));
        }
        const uint32_t flags = list.GetItemFlags(item, key);
        if (list.m_lineStyle)
        {
            // Cell flags are matched against the line styles bit by bit, so a flag with the bit of
            // a line switches that line off for this cell.
            const uint32_t sides = list.m_lineStyle & ~flags;
            painter->setPen(list.palette().color(QPalette::Mid));
            if (sides & CTreeList::kVerticalLines)
                painter->drawLine(edgeRect.topRight(), edgeRect.bottomRight());
            if (sides & CTreeList::kHorizontalLines)
                painter->drawLine(edgeRect.bottomLeft(), edgeRect.bottomRight());
        }
        if (!(flags & (kCellNoPaint1 | kCellNoPaint2)))
        {
            painter->setPen(text);
            CSubTreeItemContent* content = list.GetItemContent(item, key);
            if (!content || !content->Draw(*painter, paintRect.adjusted(1, 0, 0, 0)))
            {
                const Qt::Alignment format = param.TextFormat();
                QRect r = paintRect.adjusted(3, 0, (format & Qt::AlignRight) ? -3 : 0, 0);
                std::string value;
                list.GetItemText(item, key, value);
                const QString shown = painter->fontMetrics().elidedText(QString::fromStdString(value),
                                                                        Qt::ElideRight, r.width());
                painter->drawText(r, static_cast<int>(format | Qt::AlignVCenter | Qt::TextSingleLine), shown);
            }
        }
        painter->restore();
    }

private:
    CTreeList* m_list;
};

CTreeList::CTreeList(QWidget* parent) : QTreeView(parent)
{
    qRegisterMetaType<TreeListCellNotify>();
    setModel(&m_model);
    setItemDelegate(new CTreeListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalScrollBar()->setSingleStep(6);
    setHeaderHidden(true);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_model.SetDeleteHook([this](HTreeItem item) { OnRowDeleted(item); });
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int logical)
            {
                // Without a compare function OnHeaderClick returns false, and the click is left to
                // the owner as headerClicked.
                if (!OnHeaderClick(logical))
                    emit headerClicked(logical);
            });
    connect(header(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnHeaderContextMenu(header()->mapToGlobal(pos)); });
}

CTreeList::~CTreeList()
{
    // Rows removed while the members are being destroyed must not reach OnRowDeleted, which uses
    // m_params and the press state.
    m_model.SetDeleteHook({});
}

HTreeItem CTreeList::InsertItem(const std::string& text, HTreeItem parent, HTreeItem after)
{
    return m_model.InsertItem(text, parent, after);
}

void CTreeList::DeleteItem(HTreeItem item)
{
    m_model.DeleteItem(item);
}

void CTreeList::DeleteAllItems()
{
    m_model.DeleteAllItems();
}

// Runs through the model's delete hook. Drops what is kept under the item's handle, so a later
// release or drag cannot use a row that is gone.
void CTreeList::OnRowDeleted(HTreeItem item)
{
    m_params.Forget(item);
    if (m_pressedItem == item)
    {
        m_pressedItem = nullptr;
        m_pressedColumn = -1;
        m_pressedFlags = 0;
    }
}

void CTreeList::SelectItem(HTreeItem item)
{
    SelectRowAsCaret(item);
}

HTreeItem CTreeList::GetSelectedItem() const
{
    return m_model.ItemOf(currentIndex());
}

void CTreeList::Expand(HTreeItem item, bool expand)
{
    setExpanded(m_model.IndexOf(item), expand);
}

void CTreeList::SelectRowAsCaret(HTreeItem item)
{
    const QModelIndex index = m_model.IndexOf(item);
    if (!index.isValid())
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    RedrawItemRow(item);
}

// Switches from a plain tree to keyed columns; further calls change nothing. The stretch is turned
// off and the minimum set to 0 so that sections take the widths given to them.
bool CTreeList::CreateFrame()
{
    if (!m_headerCreated)
    {
        m_headerCreated = true;
        header()->setStretchLastSection(false);
        header()->setMinimumSectionSize(0);
    }
    return true;
}

// Returns 0 and changes nothing before CreateFrame or for a negative key. A key already present
// gets the new settings, while its sort entry is kept. The unnamed last argument has no effect.
int CTreeList::InsertColumn(int key, const std::string& heading, bool visible, int format, int width, int)
{
    if (!m_headerCreated || key < 0)
        return 0;
    ColumnParam param;
    param.heading = heading;
    param.format = format;
    param.width = width >= 0 ? width : 100;
    param.visible = visible;
    const int before = m_model.columnCount();
    m_columns[key] = param;
    m_model.EnsureColumns(key + 1);
    // Keys between the old column count and the new key have no settings yet, so they are hidden:
    // inserting key 3 into a model of one column hides 1 and 2.
    for (int k = before; k <= key; ++k)
        if (!m_columns.count(k))
            setColumnHidden(k, true);
    CTreeListModel::HeaderItem headerItem;
    headerItem.text = QString::fromStdString(heading);
    const int justify = format & 3;
    headerItem.alignment = justify == kColumnRight    ? Qt::AlignRight
                           : justify == kColumnCentre ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
    m_model.SetHeaderItem(key, headerItem);
    if (visible)
    {
        m_model.AddEmptyCells(key);
        setColumnHidden(key, false);
        header()->resizeSection(key, param.width);
    }
    else
    {
        setColumnHidden(key, true);
    }
    RegisterSort(key);
    RefreshSortMarks();
    return 1;
}

bool CTreeList::IsColumnShown(int key) const
{
    return m_headerCreated && m_columns.count(key) && !isColumnHidden(key);
}

// Returns true only if the visibility changed; an unknown key or a column already in the wanted
// state gives false.
bool CTreeList::ShowColumn(int key, bool show)
{
    auto it = m_columns.find(key);
    if (it == m_columns.end() || !m_headerCreated)
        return false;
    if (IsColumnShown(key) == show)
        return false;
    if (show)
    {
        m_model.AddEmptyCells(key);
        setColumnHidden(key, false);
        header()->resizeSection(key, it->second.width);
    }
    else
    {
        // Read before hiding, because a hidden section reports width 0; showing the column again
        // restores this value.
        it->second.width = columnWidth(key);
        setColumnHidden(key, true);
    }
    it->second.visible = show;
    viewport()->update();
    return true;
}

void CTreeList::ShowHeader(bool show)
{
    if (show)
        CreateFrame();
    m_headerShown = show && m_headerCreated;
    setHeaderHidden(!m_headerShown);
}

int CTreeList::TotalColumnWidth() const
{
    return m_headerCreated ? header()->length() : 0;
}

void CTreeList::AdjustColumns(bool forceScrollBar)
{
    if (!m_headerCreated)
        return;
    horizontalScrollBar()->setValue(0);
    int avail = viewport()->width();
    if (forceScrollBar && !verticalScrollBar()->isVisible())
        avail -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int total = TotalColumnWidth();
    if (avail <= 10 || total <= 0 || total == avail)
        return;
    for (int visual = 0; visual < header()->count(); ++visual)
    {
        const int logical = header()->logicalIndex(visual);
        if (header()->isSectionHidden(logical))
            continue;
        // total is taken before the loop, so every column is scaled by the same factor: 100 and
        // 200 in 450 pixels become 150 and 300. Cutting off fractions keeps the sum from exceeding
        // avail.
        const int width =
            static_cast<int>(static_cast<double>(header()->sectionSize(logical)) * avail / total);
        if (width != header()->sectionSize(logical))
            header()->resizeSection(logical, width);
    }
    header()->viewport()->update();
}

void CTreeList::ShowVerticalLines(bool show)
{
    m_lineStyle = show ? (m_lineStyle | kVerticalLines) : (m_lineStyle & ~kVerticalLines);
}

void CTreeList::ShowHorizontalLines(bool show)
{
    m_lineStyle = show ? (m_lineStyle | kHorizontalLines) : (m_lineStyle & ~kHorizontalLines);
}

void CTreeList::RedrawItemRow(HTreeItem item)
{
    if (!isVisible())
        return;
    // The rectangle is empty for a row inside a collapsed parent. Otherwise it covers one cell and
    // is widened to the viewport, since highlight and spanning cells reach across the row.
    QRect r = visualRect(m_model.IndexOf(item));
    if (r.isEmpty())
        return;
    r.setLeft(0);
    r.setRight(viewport()->width());
    viewport()->update(r);
}

int CTreeList::SetItemText(const std::string& text, HTreeItem item, int columnKey)
{
    m_model.Cell(item, columnKey).text = text;
    m_model.RowChanged(item);
    return 1;
}

bool CTreeList::GetItemText(HTreeItem item, int columnKey, std::string& text) const
{
    const CSubTreeItemData* cell = m_model.FindCell(item, columnKey);
    text = cell ? cell->text : std::string();
    return cell != nullptr;
}

// The cell takes ownership of the content, and nullptr removes it. Passing the object already held
// must skip reset, which would delete it; Attach still gives it its item and column.
void CTreeList::SetItemContent(CSubTreeItemContent* content, HTreeItem item, int columnKey)
{
    CSubTreeItemData& cell = m_model.Cell(item, columnKey);
    if (cell.content.get() != content)
        cell.content.reset(content);
    if (content)
        content->Attach(item, columnKey);
    m_model.RowChanged(item);
}

CSubTreeItemContent* CTreeList::GetItemContent(HTreeItem item, int columnKey) const
{
    const CSubTreeItemData* cell = m_model.FindCell(item, columnKey);
    return cell ? cell->content.get() : nullptr;
}

void CTreeList::SetItemFlags(HTreeItem item, int columnKey, uint32_t flags)
{
    m_model.Cell(item, columnKey).flags = flags;
    m_model.RowChanged(item);
}

uint32_t CTreeList::GetItemFlags(HTreeItem item, int columnKey) const
{
    const CSubTreeItemData* cell = m_model.FindCell(item, columnKey);
    return cell ? cell->flags : 0;
}

// Counts the shown sections left of the column, so hidden ones take no number. With sections in
// the order 2, 0, 1 and 0 hidden, key 1 has order 1; a hidden or unknown key gives -1.
int CTreeList::VisibleOrder(int key) const
{
    if (key < 0 || key >= header()->count() || header()->isSectionHidden(key))
        return -1;
    const int visual = header()->visualIndex(key);
    int order = 0;
    for (int v = 0; v < visual; ++v)
        if (!header()->isSectionHidden(header()->logicalIndex(v)))
            ++order;
    return order;
}

// Inverse of VisibleOrder; an order past the last shown column, or a negative one, gives -1.
int CTreeList::LogicalAtVisibleOrder(int order) const
{
    for (int v = 0; v < header()->count(); ++v)
    {
        const int logical = header()->logicalIndex(v);
        if (!header()->isSectionHidden(logical) && order-- == 0)
            return logical;
    }
    return -1;
}

// Makes the first shown cell cover the row. Of three shown columns the first spans, the second
// spans and is unpainted, and the third is unpainted and, unless keepLast is set, spans too. The
// flags follow the column order at the time of the call, so moving, showing or hiding columns
// needs a new call.
void CTreeList::SetRowSpanning(HTreeItem item, bool keepLast)
{
    if (!m_headerCreated)
        return;
    int count = 0;
    while (LogicalAtVisibleOrder(count) >= 0)
        ++count;
    for (int order = 0; order < count; ++order)
    {
        const int key = LogicalAtVisibleOrder(order);
        uint32_t flags = GetItemFlags(item, key) & ~(kCellSpansNext | kCellNoPaint1);
        if (order == 0)
            flags |= kCellSpansNext;
        else if (order < count - 1)
            flags |= kCellSpansNext | kCellNoPaint1;
        else
            flags |= keepLast ? kCellNoPaint1 : (kCellNoPaint1 | kCellSpansNext);
        SetItemFlags(item, key, flags);
    }
}

CTreeList::Hit CTreeList::HitTestColumn(const QPoint& point) const
{
    Hit hit;
    QModelIndex index = indexAt(point);
    if (!index.isValid())
    {
        // Right of the last column: find the row by its height alone.
        const int first = m_headerCreated ? LogicalAtVisibleOrder(0) : 0;
        // Probes the first shown column at the same height, two pixels inside its right edge.
        if (first >= 0)
            index = indexAt(
                QPoint(columnViewportPosition(first) + std::max(columnWidth(first) - 2, 0), point.y()));
        if (!index.isValid())
            return hit;
        hit.flags = kHitRight;
    }
    hit.item = m_model.ItemOf(index);
    const int treeColumn = m_headerCreated ? LogicalAtVisibleOrder(0) : 0;
    const QRect label = visualRect(m_model.IndexOf(hit.item, std::max(treeColumn, 0)));
    // visualRect leaves out the indentation, so a point left of it in the tree column lies on the
    // branch area and counts as the button.
    if (!hit.flags)
        hit.flags = index.column() == treeColumn && point.x() < label.left() ? kHitButton : kHitLabel;
    if (!m_headerCreated || (hit.flags & kHitRight))
        return hit;
    const int logical = header()->logicalIndexAt(point.x());
    if (logical < 0 || !m_columns.count(logical))
        return hit;
    hit.columnKey = logical;
    hit.displayPosition = VisibleOrder(logical);
    hit.cellRect = QRect(columnViewportPosition(logical), label.top(), columnWidth(logical), label.height());
    return hit;
}

void CTreeList::NotifyCell(int code, int columnKey, HTreeItem item)
{
    if (code == 0)
        return;
    TreeListCellNotify notify;
    notify.code = code;
    notify.columnKey = columnKey;
    notify.item = item;
    emit cellNotified(notify);
}

void CTreeList::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
    {
        setFocus(Qt::MouseFocusReason);
        QTreeView::mousePressEvent(event);
        return;
    }
    const Hit hit = HitTestColumn(point);
    // Kept for the later events of this press: mouseMoveEvent measures the drag from the point,
    // and mouseReleaseEvent sends the release to this cell even if the pointer has left it.
    m_pressedItem = hit.item;
    m_pressedFlags = hit.flags;
    m_pressPoint = point;
    m_pressedColumn = -1;
    if (hit.item)
    {
        SelectRowAsCaret(hit.item);
        m_pressedColumn = hit.columnKey;
    }
    if (m_pressedColumn >= 0)
    {
        CSubTreeItemContent* content = GetItemContent(hit.item, hit.columnKey);
        int code = 0;
        if (content)
        {
            if (content->OnLButtonDown(event->modifiers(), point))
                RedrawItemRow(hit.item);
            code = content->GetNotifyCode(ETreeListMouse::kButtonDown);
        }
        // Comes after the last use of the content, since a receiver may delete the row; from here
        // on only hit.flags is read. A content code of 0 means the standard one.
        NotifyCell(code ? code : kTreeListButtonDown, hit.columnKey, hit.item);
    }
    if (hit.flags & kHitRight)
    {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void CTreeList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressedItem && m_pressedColumn >= 0)
    {
        const HTreeItem item = m_pressedItem;
        const int column = m_pressedColumn;
        CSubTreeItemContent* content = GetItemContent(item, column);
        int code = 0;
        if (content)
        {
            if (content->OnLButtonUp(event->modifiers(), event->position().toPoint()))
                RedrawItemRow(item);
            code = content->GetNotifyCode(ETreeListMouse::kButtonUp);
        }
        // Cleared before the notification, so a receiver that runs its own event loop or deletes
        // the row meets no pending press.
        m_pressedItem = nullptr;
        m_pressedFlags = 0;
        m_pressedColumn = -1;
        NotifyCell(code ? code : kTreeListButtonUp, column, item);
    }
    else if (event->button() == Qt::LeftButton)
    {
        m_pressedItem = nullptr;
        m_pressedFlags = 0;
        m_pressedColumn = -1;
    }
    QTreeView::mouseReleaseEvent(event);
}

// Qt sends this event in place of the second press, so the content gets its OnLButtonDown here. No
// press is recorded and no cellNotified is sent, and the release that follows finds no pressed
// cell.
void CTreeList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const Hit hit = HitTestColumn(event->position().toPoint());
    if (hit.item && (hit.flags & kHitLabel))
    {
        SelectRowAsCaret(hit.item);
        if (hit.columnKey >= 0)
            if (CSubTreeItemContent* content = GetItemContent(hit.item, hit.columnKey))
                if (content->OnLButtonDown(event->modifiers(), event->position().toPoint()))
                    RedrawItemRow(hit.item);
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void CTreeList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_pressedItem && (m_pressedFlags & kHitLabel))
    {
        const QPoint d = point - m_pressPoint;
        // Compares squared distance: one pixel diagonally gives 2 and is no drag, two pixels
        // sideways give 4 and start one.
        if (d.x() * d.x() + d.y() * d.y() > 2)
        {
            m_pressedFlags = 0; // one press starts at most one drag
            emit beginDrag(m_pressedItem, point);
        }
    }
    QTreeView::mouseMoveEvent(event);
}

void CTreeList::wheelEvent(QWheelEvent* event)
{
    QScrollBar* horizontal = horizontalScrollBar();
    // With nothing to scroll vertically, a plain wheel turn moves the columns sideways; a common
    // notch of 120 moves 120 pixels, to the left when the wheel turns up.
    if (verticalScrollBar()->maximum() == 0 && m_headerCreated && event->modifiers() == Qt::NoModifier &&
        event->buttons() == Qt::NoButton && horizontal->maximum() > 0 &&
        TotalColumnWidth() > viewport()->width())
    {
        horizontal->setValue(horizontal->value() - event->angleDelta().y());
        event->accept();
        return;
    }
    QTreeView::wheelEvent(event);
}

void CTreeList::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void CTreeList::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

// The texts are shared by every list in the process. Entries run from 1 to 4; another number or a
// null text is ignored.
void CTreeList::SetMenuText(int entry, const char* text)
{
    if (entry >= 1 && entry <= 4 && text)
        g_menuTexts[entry] = text;
}

std::string CTreeList::MenuText(int entry)
{
    return entry >= 1 && entry <= 4 ? g_menuTexts[entry] : std::string();
}

// The ids have to match OnHeaderMenuCommand: columns take 1 to n in the order of m_columns, then n
// + 2, n + 3 and n + 5 follow. With 4 columns the entries are 1 to 4, 6, 7 and 9.
void CTreeList::BuildHeaderMenu(QMenu& menu)
{
    const int n = static_cast<int>(m_columns.size());
    int id = 1;
    for (const auto& [key, param] : m_columns)
    {
        QAction* action = menu.addAction(QString::fromStdString(param.heading));
        action->setData(id);
        action->setCheckable(true);
        const bool shown = IsColumnShown(key);
        action->setChecked(shown);
        // The first column cannot be switched at all; a kColumnNoHide column cannot be hidden, but
        // can be shown if it is hidden.
        action->setEnabled(!(id == 1 || (shown && (param.format & kColumnNoHide))));
        ++id;
    }
    if (n == 0)
        return;
    menu.addSeparator();
    QAction* horizontal = menu.addAction(QString::fromStdString(g_menuTexts[1]));
    horizontal->setData(n + 2);
    horizontal->setCheckable(true);
    horizontal->setChecked(m_lineStyle & kHorizontalLines);
    QAction* vertical = menu.addAction(QString::fromStdString(g_menuTexts[2]));
    vertical->setData(n + 3);
    vertical->setCheckable(true);
    vertical->setChecked(m_lineStyle & kVerticalLines);
    menu.addSeparator();
    menu.addAction(QString::fromStdString(g_menuTexts[3]))->setData(n + 5);
    menu.addSeparator();
}

void CTreeList::OnHeaderMenuCommand(int id)
{
    const int n = static_cast<int>(m_columns.size());
    if (id == n + 2)
    {
        m_lineStyle ^= kHorizontalLines;
        viewport()->update();
    }
    else if (id == n + 3)
    {
        m_lineStyle ^= kVerticalLines;
        viewport()->update();
    }
    else if (id == n + 5)
    {
        AdjustColumns(false);
    }
    else if (id > 1 && id <= n)
    {
        // Id 1 never gets here, in line with its disabled entry; id 3 is two steps from the start,
        // the third column.
        auto it = std::next(m_columns.begin(), id - 1);
        ShowColumn(it->first, !IsColumnShown(it->first));
        RefreshSortMarks();
    }
}

int CTreeList::OnHeaderContextMenu(const QPoint& globalPoint)
{
    QMenu menu(this);
    BuildHeaderMenu(menu);
    if (QAction* chosen = menu.exec(globalPoint))
        OnHeaderMenuCommand(chosen->data().toInt());
    return 1;
}

// Sorts by rising priority, then key, with the unsorted columns (-1) in front. CompareRows and
// SaveState walk the set in this order, so it has to run after priorities change. Pointers into
// m_sortSet may name other entries afterwards.
void CTreeList::OrderSortSet()
{
    std::stable_sort(m_sortSet.begin(), m_sortSet.end(),
                     [](const SortEntry& a, const SortEntry& b) {
                         return a.priority != b.priority ? a.priority < b.priority
                                                         : a.columnKey < b.columnKey;
                     });
}

void CTreeList::RegisterSort(int key)
{
    for (const SortEntry& entry : m_sortSet)
        if (entry.columnKey == key)
            return;
    m_sortSet.push_back(SortEntry{key, -1, 1});
    OrderSortSet();
}

// Finds the entry that m_sortCursor names. CompareRows sets the cursor before each call of
// m_compare, so during a comparison this is the column being compared; null means no column has
// that priority.
const CTreeList::SortEntry* CTreeList::CurrentSortEntry() const
{
    for (const SortEntry& entry : m_sortSet)
        if (entry.priority == m_sortCursor && entry.priority >= 0)
            return &entry;
    return nullptr;
}

// Tries the sorted columns from the lowest priority number upwards and stops at the first
// difference. The direction is not applied here; m_compare can read it from the current sort entry
// of the list it is given.
int CTreeList::CompareRows(HTreeItem a, HTreeItem b)
{
    for (const SortEntry& entry : m_sortSet)
    {
        if (entry.priority < 0)
            continue;
        m_sortCursor = entry.priority;
        const int result = m_compare(a->Data(), b->Data(), this);
        if (result != 0)
            return result;
    }
    return 0;
}

// Null means the root. The children's subtrees are sorted first, and the loop has ended before
// SortChildrenOf reorders this level, so no list is reordered while it is being walked.
void CTreeList::SortRecursive(HTreeItem parent)
{
    const CTreeItem* owner = parent ? parent : m_model.Root();
    for (const auto& child : owner->Children())
        SortRecursive(child.get());
    m_model.SortChildrenOf(parent, [this](HTreeItem a, HTreeItem b) { return CompareRows(a, b) < 0; });
}

bool CTreeList::SortChildren(HTreeItem parent)
{
    if (!m_compare)
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SortRecursive(parent);
    QApplication::restoreOverrideCursor();
    return true;
}

// A click on a column already in the sort flips its direction and keeps all priorities; a click on
// another makes it the only sort column, ascending. With 2 and 5 in the sort, clicking 5 reverses
// it as second key, and clicking 3 drops both. The result is false when no compare function is
// set.
bool CTreeList::OnHeaderClick(int key)
{
    SortEntry* found = nullptr;
    for (SortEntry& entry : m_sortSet)
        if (entry.columnKey == key)
            found = &entry;
    if (found && found->priority >= 0)
    {
        found->direction = -found->direction;
    }
    else
    {
        for (SortEntry& entry : m_sortSet)
            entry.priority = -1;
        if (!found)
        {
            m_sortSet.push_back(SortEntry{key, -1, 1});
            // Taken after push_back, which may move the entries.
            found = &m_sortSet.back();
        }
        found->priority = 0;
        found->direction = 1;
        OrderSortSet();
    }
    m_sortCursor = 0;
    const bool sorted = SortChildren(nullptr);
    RefreshSortMarks();
    return sorted;
}

void CTreeList::RefreshSortMarks()
{
    if (!m_compare)
        return;
    for (const auto& [key, param] : m_columns)
        m_model.Header(key).mark = CTreeListModel::kNoMark;
    for (const SortEntry& entry : m_sortSet)
        if (entry.priority >= 0 && IsColumnShown(entry.columnKey))
            m_model.Header(entry.columnKey).mark =
                entry.direction < 0 ? CTreeListModel::kDescending : CTreeListModel::kAscending;
    m_model.HeaderChanged(0, m_model.columnCount() - 1);
}

// Entries are named by column heading, so headings must differ within a list. A size of 0 with
// position -1 records a hidden column. A failed write makes the result false, but the other
// columns are still written.
bool CTreeList::SaveState(CStateStore& store)
{
    if (!m_headerCreated)
        return false;
    bool ok = true;
    for (const auto& [key, param] : m_columns)
    {
        const bool shown = IsColumnShown(key);
        if (store.WriteInt(param.heading + "_size", shown ? columnWidth(key) : 0))
            ok = store.WriteInt(param.heading + "_pos", shown ? VisibleOrder(key) : -1) && ok;
        else
            ok = false;
    }
    ok = store.WriteInt("LinesStyle", static_cast<int>(m_lineStyle)) && ok;
    std::string order;
    // Written as signed keys, main column first: column 3 ascending and then 5 descending give 3,
    // a newline and -5.
    for (const SortEntry& entry : m_sortSet)
    {
        if (entry.priority < 0)
            continue;
        if (!order.empty())
            order += '\n';
        order += std::to_string(entry.columnKey * entry.direction);
    }
    // The terminating zero is stored as part of the text; LoadState strips it.
    order.push_back('\0');
    return store.WriteText("SortOrder", order) && ok;
}

// A missing value makes the result false, but loading goes on with the rest. The rows are not
// sorted here, only the sort columns and their marks are restored; SortChildren has to follow.
bool CTreeList::LoadState(CStateStore& store)
{
    if (!m_headerCreated)
        return false;
    bool ok = true;
    std::vector<std::pair<int, int>> orders; // (order, key) of the shown columns
    for (auto& [key, param] : m_columns)
    {
        int size = 0;
        if (!store.ReadInt(param.heading + "_size", size))
        {
            ok = false;
            if (IsColumnShown(key))
                orders.emplace_back(VisibleOrder(key), key);
            continue;
        }
        int order = VisibleOrder(key);
        if (!store.ReadInt(param.heading + "_pos", order))
            ok = false;
        if (size > 0)
        {
            param.width = size;
            ShowColumn(key, true);
            // ShowColumn does nothing for a column already shown, so the width is set here as
            // well.
            header()->resizeSection(key, size);
            orders.emplace_back(order, key);
        }
        else
        {
            ShowColumn(key, false);
        }
    }
    std::stable_sort(orders.begin(), orders.end());
    // Fills the places from the left; those before i are final. With 0, 1, 2 on screen and 2, 0, 1
    // wanted, moving 2 to the front is the only move.
    for (size_t i = 0; i < orders.size(); ++i)
    {
        const int target = LogicalAtVisibleOrder(static_cast<int>(i));
        if (target >= 0 && target != orders[i].second)
            header()->moveSection(header()->visualIndex(orders[i].second), header()->visualIndex(target));
    }
    int lines = 0;
    if (store.ReadInt("LinesStyle", lines))
        m_lineStyle = static_cast<uint32_t>(lines);
    else
        ok = false;
    std::string text;
    if (!store.ReadText("SortOrder", text))
        return false;
    // Each part is a signed column key; a number outside the int range reads
    // as the nearest int, as the stored text's writer would read it. Keys
    // are compared by magnitude in 64 bits, so the lowest int is no fault.
    std::vector<int64_t> numbers;
    size_t start = 0;
    // start may reach text.size(), which substr still accepts, for an empty part after a final
    // newline; end + 1 then passes the size and ends the loop.
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        part.erase(std::remove(part.begin(), part.end(), '\0'), part.end());
        if (!part.empty())
            numbers.push_back(std::clamp<long long>(std::strtoll(part.c_str(), nullptr, 10), INT_MIN, INT_MAX));
        start = end + 1;
    }
    if (!numbers.empty())
    {
        for (SortEntry& entry : m_sortSet)
            entry.priority = -1;
        // The place in the list becomes the priority: 3 and -5 give column 3 priority 0 ascending
        // and column 5 priority 1 descending. A number without a matching column is passed over;
        // the gap it leaves is allowed, since CompareRows only needs the order.
        for (size_t i = 0; i < numbers.size(); ++i)
            for (SortEntry& entry : m_sortSet)
                if (entry.columnKey == (numbers[i] < 0 ? -numbers[i] : numbers[i]))
                {
                    entry.priority = static_cast<int>(i);
                    entry.direction = numbers[i] >= 0 ? 1 : -1;
                }
        OrderSortSet();
        RefreshSortMarks();
    }
    return ok;
}
