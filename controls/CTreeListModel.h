// The data of a tree-list control: the rows (`CTreeItem`, each holding its
// cells by column key and its child rows) behind Qt's model interface, so
// that the view keeps no copy of them. Model column n is column key n;
// keys that were never inserted stay empty and hidden. GUI thread only.
#pragma once

#include "controls/TreeListCells.h"

#include <QAbstractItemModel>
#include <QIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One row of the tree: its cells and its children.
class CTreeItem
{
public:
    CTreeItem* Parent() const { return m_parent; }
    const std::vector<std::unique_ptr<CTreeItem>>& Children() const { return m_children; }
    std::map<int, CSubTreeItemData>& Cells() { return m_cells; }
    const std::map<int, CSubTreeItemData>& Cells() const { return m_cells; }
    // The owner's value of the row, handed to the comparison function.
    quintptr Data() const { return m_data; }

private:
    friend class CTreeListModel;
    CTreeItem* m_parent = nullptr;
    std::vector<std::unique_ptr<CTreeItem>> m_children;
    std::map<int, CSubTreeItemData> m_cells;
    quintptr m_data = 0;
};

class CTreeListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Sort marks of a header column.
    enum ESortMark
    {
        kNoMark,
        kAscending,
        kDescending,
    };
    // What a header item shows.
    struct HeaderItem
    {
        QString text;
        Qt::Alignment alignment = Qt::AlignLeft;
        ESortMark mark = kNoMark;
    };

    explicit CTreeListModel(QObject* parent = nullptr);
    ~CTreeListModel() override;

    // The invisible root; its children are the top rows.
    HTreeItem Root() const { return m_root.get(); }
    // Appends a row under `parent` (null: the root) after `after` (null:
    // last) with `text` in column 0.
    HTreeItem InsertItem(const std::string& text, HTreeItem parent = nullptr, HTreeItem after = nullptr);
    // Deletes a row and its children; `deleted` hears of each row before it goes.
    void DeleteItem(HTreeItem item);
    void DeleteAllItems();
    void SetItemData(HTreeItem item, quintptr data) { item->m_data = data; }
    // Called for every row (children first) just before it is freed.
    void SetDeleteHook(std::function<void(HTreeItem)> hook) { m_deleteHook = std::move(hook); }

    QModelIndex IndexOf(HTreeItem item, int column = 0) const;
    HTreeItem ItemOf(const QModelIndex& index) const;
    // Makes the cell when missing.
    CSubTreeItemData& Cell(HTreeItem item, int columnKey);
    const CSubTreeItemData* FindCell(HTreeItem item, int columnKey) const;
    // Tells the views a row's cells changed.
    void RowChanged(HTreeItem item);

    // Makes the model at least `count` columns wide.
    void EnsureColumns(int count);
    void SetHeaderItem(int columnKey, const HeaderItem& header);
    HeaderItem& Header(int columnKey) { return m_headers[columnKey]; }
    void HeaderChanged(int first, int last);
    // Gives every row (all levels) an empty cell for the key where it has none.
    void AddEmptyCells(int columnKey);

    // Orders the children of `parent` by `less` (stable), keeping the
    // persistent indexes on their rows.
    void SortChildrenOf(HTreeItem parent, const std::function<bool(HTreeItem, HTreeItem)>& less);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int RowOf(const CTreeItem* item) const;
    void FreeRows(CTreeItem* item);

    std::unique_ptr<CTreeItem> m_root;
    int m_columns = 1;
    std::map<int, HeaderItem> m_headers;
    std::function<void(HTreeItem)> m_deleteHook;
    QIcon m_marks[3];
};
