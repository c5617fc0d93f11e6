// The rows and cells of a tree-list control behind Qt's model interface.
#include "controls/CTreeListModel.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace
{
// The sort marks: a dark triangle 10 pixels wide, pointing down for
// descending and up for ascending order.
QIcon MakeMark(bool up)
{
    // A new QPixmap has undefined content, so it must be filled before anything is drawn; the
    // transparent fill leaves only the triangle visible on the header.
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(64, 64, 64));
    // Pixel y grows downward: the tip at y 2 over a base at y 8 points up, and the swapped values
    // point down.
    const QPolygonF triangle = up ? QPolygonF{QPointF(1, 8), QPointF(9, 8), QPointF(5, 2)}
                                  : QPolygonF{QPointF(1, 2), QPointF(9, 2), QPointF(5, 8)};
    painter.drawPolygon(triangle);
    return QIcon(pixmap);
}
} // namespace

// Slot `kNoMark` of `m_marks` stays an empty icon, as `headerData` answers that case without
// reading it.
CTreeListModel::CTreeListModel(QObject* parent) : QAbstractItemModel(parent), m_root(new CTreeItem)
{
    m_marks[kAscending] = MakeMark(true);
    m_marks[kDescending] = MakeMark(false);
}

// The delete hook also runs from here, so whatever it uses must still exist when the model is
// destroyed.
CTreeListModel::~CTreeListModel()
{
    FreeRows(m_root.get());
}

// A linear scan of the siblings, since rows don't store their position. The item must have a
// parent, so the root may not be passed.
int CTreeListModel::RowOf(const CTreeItem* item) const
{
    const auto& siblings = item->m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == item)
            return static_cast<int>(i);
    return -1;
}

HTreeItem CTreeListModel::InsertItem(const std::string& text, HTreeItem parent, HTreeItem after)
{
    CTreeItem* owner = parent ? parent : m_root.get();
    int row = static_cast<int>(owner->m_children.size());
    // An `after` that lies under another parent is ignored and the row goes last. With three
    // children, `after` at row 0 gives row 1, and no `after` gives row 3.
    if (after && after->m_parent == owner)
        row = RowOf(after) + 1;
    beginInsertRows(owner == m_root.get() ? QModelIndex() : IndexOf(owner), row, row);
    auto item = std::make_unique<CTreeItem>();
    item->m_parent = owner;
    item->m_cells[0].text = text;
    CTreeItem* raw = item.get();
    owner->m_children.insert(owner->m_children.begin() + row, std::move(item));
    endInsertRows();
    return raw;
}

// Only calls the hook, depth first; the callers release the memory afterwards. The hook can
// therefore still read the row, but must not insert or delete rows, because the child lists are
// being walked.
void CTreeListModel::FreeRows(CTreeItem* item)
{
    for (auto& child : item->m_children)
        FreeRows(child.get());
    if (item != m_root.get() && m_deleteHook)
        m_deleteHook(item);
}

void CTreeListModel::DeleteItem(HTreeItem item)
{
    // Null means the root here, so it empties the whole tree; a caller whose lookup may fail has
    // to check the result first.
    if (!item || item == m_root.get())
        return DeleteAllItems();
    CTreeItem* owner = item->m_parent;
    const int row = RowOf(item);
    if (row < 0)
        return;
    beginRemoveRows(owner == m_root.get() ? QModelIndex() : IndexOf(owner), row, row);
    FreeRows(item);
    owner->m_children.erase(owner->m_children.begin() + row);
    endRemoveRows();
}

// The root object itself survives, so pointers from `Root()` stay valid, as do the columns and
// header items.
void CTreeListModel::DeleteAllItems()
{
    beginResetModel();
    FreeRows(m_root.get());
    m_root->m_children.clear();
    endResetModel();
}

// The internal pointer is the row itself, not its parent; `ItemOf` and `parent` rely on that. The
// root maps to the invalid index.
QModelIndex CTreeListModel::IndexOf(HTreeItem item, int column) const
{
    if (!item || item == m_root.get())
        return {};
    return createIndex(RowOf(item), column, item);
}

HTreeItem CTreeListModel::ItemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<CTreeItem*>(index.internalPointer()) : nullptr;
}

// Tells no view, so a caller that changes the cell has to call `RowChanged` afterwards.
CSubTreeItemData& CTreeListModel::Cell(HTreeItem item, int columnKey)
{
    return item->m_cells[columnKey];
}

const CSubTreeItemData* CTreeListModel::FindCell(HTreeItem item, int columnKey) const
{
    if (!item)
        return nullptr;
    auto it = item->m_cells.find(columnKey);
    return it == item->m_cells.end() ? nullptr : &it->second;
}

void CTreeListModel::RowChanged(HTreeItem item)
{
    if (item && item != m_root.get())
        emit dataChanged(IndexOf(item, 0), IndexOf(item, m_columns - 1));
}

void CTreeListModel::EnsureColumns(int count)
{
    if (count <= m_columns)
        return;
    // Widening from 3 to 6 columns announces 3 to 5. The count never shrinks.
    beginInsertColumns({}, m_columns, count - 1);
    m_columns = count;
    endInsertColumns();
}

void CTreeListModel::SetHeaderItem(int columnKey, const HeaderItem& header)
{
    m_headers[columnKey] = header;
    HeaderChanged(columnKey, columnKey);
}

void CTreeListModel::HeaderChanged(int first, int last)
{
    emit headerDataChanged(Qt::Horizontal, first, last);
}

void CTreeListModel::AddEmptyCells(int columnKey)
{
    std::function<void(CTreeItem*)> visit = [&](CTreeItem* item)
    {
        for (auto& child : item->m_children)
        {
            // Existing cells keep their content. No signal is needed for the text, since `data`
            // returns an empty string for a missing cell too.
            child->m_cells.try_emplace(columnKey);
            visit(child.get());
        }
    };
    visit(m_root.get());
}

// `less` must be a strict ordering, false for equal rows, as `std::stable_sort` requires. Only
// direct children move; deeper levels need their own call.
void CTreeListModel::SortChildrenOf(HTreeItem parent, const std::function<bool(HTreeItem, HTreeItem)>& less)
{
    CTreeItem* owner = parent ? parent : m_root.get();
    if (owner->m_children.size() < 2)
        return;
    const QModelIndex parentIndex = owner == m_root.get() ? QModelIndex() : IndexOf(owner);
    emit layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)}, VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::stable_sort(owner->m_children.begin(), owner->m_children.end(),
                     [&](const std::unique_ptr<CTreeItem>& a, const std::unique_ptr<CTreeItem>& b)
                     { return less(a.get(), b.get()); });
    QModelIndexList after;
    after.reserve(before.size());
    // Sorting leaves old row numbers in the persistent indexes. If A, B, C become C, A, B, the
    // index of A must go from row 0 to row 1, or the view's selection and expansion would land on
    // the wrong rows. Indexes under other parents pass through unchanged.
    for (const QModelIndex& index : before)
    {
        CTreeItem* item = ItemOf(index);
        after.push_back(item && item->m_parent == owner ? IndexOf(item, index.column()) : index);
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({QPersistentModelIndex(parentIndex)}, VerticalSortHint);
}

QModelIndex CTreeListModel::index(int row, int column, const QModelIndex& parent) const
{
    const CTreeItem* owner = parent.isValid() ? ItemOf(parent) : m_root.get();
    if (row < 0 || column < 0 || column >= m_columns || row >= static_cast<int>(owner->m_children.size()))
        return {};
    return createIndex(row, column, owner->m_children[static_cast<size_t>(row)].get());
}

QModelIndex CTreeListModel::parent(const QModelIndex& child) const
{
    const CTreeItem* item = ItemOf(child);
    if (!item || item->m_parent == m_root.get())
        return {};
    // Parents are always given in column 0, matching `rowCount`, which reports children only
    // there.
    return createIndex(RowOf(item->m_parent), 0, item->m_parent);
}

int CTreeListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const CTreeItem* owner = parent.isValid() ? ItemOf(parent) : m_root.get();
    return static_cast<int>(owner->m_children.size());
}

int CTreeListModel::columnCount(const QModelIndex&) const
{
    return m_columns;
}

QVariant CTreeListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    const CSubTreeItemData* cell = FindCell(ItemOf(index), index.column());
    return cell ? QString::fromStdString(cell->text) : QString();
}

QVariant CTreeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    auto it = m_headers.find(section);
    if (it == m_headers.end())
        return {};
    switch (role)
    {
    case Qt::DisplayRole:
        return it->second.text;
    case Qt::TextAlignmentRole:
        // Header items hold just the horizontal part; vertical centring is added here for every
        // column.
        return QVariant::fromValue(it->second.alignment | Qt::AlignVCenter);
    case Qt::DecorationRole:
        return it->second.mark == kNoMark ? QVariant() : QVariant(m_marks[it->second.mark]);
    default:
        return {};
    }
}
