// Check states of a tree list column and their drawing.
#include "playback/ui/CCheckTreeAid.h"

#include "controls/CTreeList.h"

#include <QPainter>

// An item without a check box draws nothing and still returns true.
bool CCheckBase::Draw(QPainter& painter, const QRect& rect)
{
    const uint32_t state = m_flags & kCheckStateMask;
    if (state == kCheckNone)
        return true;
    const int cx = (rect.left() + rect.left() + rect.width()) / 2;
    const int cy = (rect.top() + rect.top() + rect.height()) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect box(cx - 5, cy - 5, 11, 11);
    painter.fillRect(box, state == kCheckMixed ? QColor(192, 192, 192) : QColor(Qt::white));
    painter.setPen(Qt::black);
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's size, so 10 x 10
    // outlines the 11 x 11 box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (state == kCheckChecked)
    {
        // The tick is seven upright strokes side by side, each from its offset to 2 pixels lower.
        // It is lowest in the third column, cy + 1 to cy + 3, and rises to the right.
        static const int kTick[7] = {4, 5, 6, 5, 4, 3, 2};
        for (int i = 0; i < 7; ++i)
            painter.drawLine(cx - 3 + i, cy - 5 + kTick[i], cx - 3 + i, cy - 5 + kTick[i] + 2);
    }
    painter.restore();
    return true;
}

// Mixed is 0, so a word holding only item flags such as kCheckFolder reads as "mixed", not as
// empty.
std::string CCheckBase::GetText() const
{
    switch (m_flags & kCheckStateMask)
    {
    case kCheckChecked:
        return "checked";
    case kCheckUnchecked:
        return "unchecked";
    case kCheckMixed:
        return "mixed";
    default:
        return std::string();
    }
}

// Without a child to enter, climbs until an ancestor, or the item itself, has a next sibling. The
// item must not be null.
HTreeItem NextInTreeOrder(HTreeItem item, bool skipChildren)
{
    if (!skipChildren && !item->Children().empty())
        return item->Children().front().get();
    for (HTreeItem at = item; at != nullptr && at->Parent() != nullptr; at = at->Parent())
    {
        const auto& siblings = at->Parent()->Children();
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == at)
                return siblings[i + 1].get();
    }
    return nullptr;
}

// The cast gives null for a cell with other content, which the callers treat like a missing check
// box.
CCheckBase* CCheckTreeAid::Check(HTreeItem item) const
{
    return item ? dynamic_cast<CCheckBase*>(m_tree.GetItemContent(item, m_column)) : nullptr;
}

uint32_t CCheckTreeAid::Flags(HTreeItem item) const
{
    const CCheckBase* check = Check(item);
    return check ? check->m_flags : kCheckNone;
}

// Replaces the whole word, item flags included, and neither reports the row as changed nor touches
// the parents, unlike SetCheck and SetCheckRecursive.
void CCheckTreeAid::SetFlags(HTreeItem item, uint32_t flags)
{
    if (CCheckBase* check = Check(item))
        check->m_flags = flags;
    else if (item)
        m_tree.SetItemContent(new CCheckBase(flags), item, m_column);
}

void CCheckTreeAid::SetCheck(HTreeItem item, uint32_t state)
{
    CCheckBase* check = Check(item);
    if (check == nullptr || (check->m_flags & kCheckStateMask) == kCheckNone)
        return;
    // Only the state bits change: 28 (folder, loaded, unchecked) set to checked becomes 26. Once
    // the state is kCheckNone, the test above blocks further calls, and only SetFlags can bring
    // the box back.
    check->m_flags = (check->m_flags & ~kCheckStateMask) | (state & kCheckStateMask);
    m_tree.Model().RowChanged(item);
}

void CCheckTreeAid::SetCheckRecursive(HTreeItem item, uint32_t state)
{
    SetCheck(item, state);
    for (HTreeItem at = NextInTreeOrder(item, false); at != nullptr; at = NextInTreeOrder(at, false))
    {
        // Stop once the walk leaves the item's subtree.
        bool inside = false;
        // NextInTreeOrder runs on past the subtree, so each item is tested by climbing to see
        // whether it lies under the starting one.
        for (HTreeItem up = at->Parent(); up != nullptr; up = up->Parent())
            if (up == item)
            {
                inside = true;
                break;
            }
        if (!inside)
            break;
        SetCheck(at, state);
    }
    UpdateParents(item);
    m_tree.viewport()->update();
}

// Goes from the nearest parent upwards, so each level sees the state just computed below it. The
// model's root is left out.
void CCheckTreeAid::UpdateParents(HTreeItem item)
{
    for (HTreeItem parent = item ? item->Parent() : nullptr;
         parent != nullptr && parent != m_tree.Model().Root(); parent = parent->Parent())
    {
        // kCheckNone doubles as "no state seen yet", which works because children without a box
        // are skipped. A single mixed child makes the parent mixed.
        uint32_t state = kCheckNone;
        bool same = true;
        for (const auto& child : parent->Children())
        {
            const uint32_t s = State(child.get());
            if (s == kCheckNone)
                continue;
            if (state == kCheckNone)
                state = s;
            else if (s != state)
                same = false;
        }
        // A parent whose children have no boxes keeps its own state.
        if (state != kCheckNone)
            SetCheck(parent, same ? state : kCheckMixed);
    }
}

// Tests start itself first and is not confined to its subtree. With skipChildren set, no step
// descends.
HTreeItem CCheckTreeAid::FindItemWithCheck(HTreeItem start, uint32_t state, bool skipChildren) const
{
    for (HTreeItem at = start; at != nullptr; at = NextInTreeOrder(at, skipChildren))
        if (HasCheck(at, state))
            return at;
    return nullptr;
}
