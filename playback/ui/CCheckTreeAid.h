// Tri-state check boxes in one column of a tree list: each item's cell in
// that column holds a `CCheckBase` whose flags word carries the check state
// and a few item flags of the folder tree. A parent is checked or unchecked
// when all its children are, else mixed. GUI thread only.
#pragma once

#include "controls/TreeListCells.h"

#include <cstdint>

class CTreeList;

enum ECheckTreeFlags : uint32_t
{
    kCheckMixed = 0,
    kCheckNone = 1, // the item has no check box
    kCheckChecked = 2,
    kCheckUnchecked = 4,
    kCheckStateMask = 7,
    kCheckFolder = 8,       // expandable
    kCheckLoaded = 16,      // children already listed
    kCheckPlaceholder = 32, // stands for a folder of a restored selection
};

// The check box of one cell: an 11 x 11 box in the middle of the cell,
// white (checked, unchecked) or light grey (mixed), with a tick when checked.
class CCheckBase : public CSubTreeItemContent
{
public:
    explicit CCheckBase(uint32_t flags) : m_flags(flags) {}
    bool Draw(QPainter& painter, const QRect& rect) override;
    CSubTreeItemContent* Clone() const override { return new CCheckBase(m_flags); }
    std::string GetText() const override;

    uint32_t m_flags;
};

class CCheckTreeAid
{
public:
    CCheckTreeAid(CTreeList& tree, int column) : m_tree(tree), m_column(column) {}

    // The item's flags word; kCheckNone for an item without a CCheckBase.
    uint32_t Flags(HTreeItem item) const;
    void SetFlags(HTreeItem item, uint32_t flags);
    uint32_t State(HTreeItem item) const { return Flags(item) & kCheckStateMask; }
    // Sets the state bits unless the item has no check box.
    void SetCheck(HTreeItem item, uint32_t state);
    bool HasCheck(HTreeItem item, uint32_t state) const { return State(item) == state; }
    // The item and all its descendants take the state; the ancestors follow.
    void SetCheckRecursive(HTreeItem item, uint32_t state);
    // Recomputes every ancestor of `item`, bottom up.
    void UpdateParents(HTreeItem item);
    // The first item from `start` on, in tree order, with that state.
    HTreeItem FindItemWithCheck(HTreeItem start, uint32_t state, bool skipChildren) const;

private:
    CCheckBase* Check(HTreeItem item) const;

    CTreeList& m_tree;
    int m_column;
};

// The next item in tree order (children first unless skipped); none at the end.
HTreeItem NextInTreeOrder(HTreeItem item, bool skipChildren);
