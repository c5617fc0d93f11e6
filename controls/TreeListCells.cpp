// Cells of the tree-list control.
#include "controls/TreeListCells.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

bool CSubTreeItemContent::Draw(QPainter&, const QRect&)
{
    return false;
}

CSubTreeItemContent* CSubTreeItemContent::Clone() const
{
    // A derived class must override this, or copying its cell leaves a plain base object in place
    // of its content.
    return new CSubTreeItemContent();
}

bool CSubTreeItemContent::OnLButtonDown(Qt::KeyboardModifiers, const QPoint&)
{
    return false;
}

int CSubTreeItemContent::GetNotifyCode(ETreeListMouse) const
{
    return 0;
}

bool CSubTreeItemContent::OnLButtonUp(Qt::KeyboardModifiers, const QPoint&)
{
    return false;
}

std::string CSubTreeItemContent::GetText() const
{
    return {};
}

bool TreeCheckField::Draw(QPainter& painter, const QRect& rect)
{
    // Pixel edges as the check box was always drawn: an 11 x 11 frame around
    // the centre and a 7-column tick, each column 3 pixels tall.
    const int cx = (rect.left() + rect.right() + 1) / 2;
    // QRect's right and bottom are the last pixels, hence the + 1: a cell from 0 to 19 has its
    // centre at 10.
    const int cy = (rect.top() + rect.bottom() + 1) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A one-pixel outline of a 10 x 10 rectangle covers 11 x 11 pixels, from centre - 5 to centre
    // + 5.
    painter.drawRect(cx - 5, cy - 5, 10, 10);
    if (m_checked)
    {
        // Column offsets, larger being lower. The tick starts at cy - 1, reaches its lowest column
        // at cy + 1 and rises to cy - 3, so with 3-pixel columns it stays within the frame.
        static constexpr int kDrop[7] = {4, 5, 6, 5, 4, 3, 2};
        for (int i = 0; i < 7; ++i)
            painter.fillRect(cx - 3 + i, cy + kDrop[i] - 5, 1, 3, m_checkColour);
    }
    painter.restore();
    return true;
}

CSubTreeItemContent* TreeCheckField::Clone() const
{
    auto* copy = new TreeCheckField(m_checked, m_checkColour);
    // The copy still names the source's item and column; whoever puts it in another cell must call
    // Attach again.
    copy->Attach(m_item, m_columnKey);
    return copy;
}

bool TreeCheckField::OnLButtonDown(Qt::KeyboardModifiers, const QPoint&)
{
    m_checked = !m_checked;
    return true;
}

int TreeCheckField::GetNotifyCode(ETreeListMouse event) const
{
    // The press that toggles the box is reported with its own code; the release returns 0 and so
    // keeps the default.
    return event == ETreeListMouse::kButtonDown ? kTreeListCheckField : 0;
}

std::string TreeCheckField::GetText() const
{
    return m_checked ? "1" : "0";
}

CSubTreeItemData::CSubTreeItemData(const CSubTreeItemData& other)
    : text(other.text), content(other.content ? other.content->Clone() : nullptr)
{
}

CSubTreeItemData& CSubTreeItemData::operator=(const CSubTreeItemData& other)
{
    if (this != &other)
    {
        text = other.text;
        // Clone runs before reset deletes the old content. The target's flags are not touched by
        // the assignment.
        content.reset(other.content ? other.content->Clone() : nullptr);
    }
    return *this;
}

// The palette is read once, at construction; a later palette change doesn't reach existing
// parameters.
TreeSubItemParam::TreeSubItemParam()
    : m_background(QApplication::palette().color(QPalette::Base)),
      m_highlightText(QApplication::palette().color(QPalette::HighlightedText))
{
}

QColor TreeSubItemParam::TextColour(bool selected) const
{
    if (!selected)
        return m_text;
    const QColor& h = m_highlightText;
    // Black text on a white highlighted-text colour gives (0 + 5 * 255) / 6 = 212 per channel.
    return QColor((m_text.red() + 5 * h.red()) / 6, (m_text.green() + 5 * h.green()) / 6,
                  (m_text.blue() + 5 * h.blue()) / 6);
}

TreeSubItemParamContainer::TreeSubItemParamContainer()
    : m_highlight(QApplication::palette().color(QPalette::Highlight))
{
}

const TreeSubItemParam& TreeSubItemParamContainer::Lookup(HTreeItem item, int columnKey) const
{
    if (m_params.empty())
        return m_default;
    // The order sets the priority: an entry for the item in any column beats one for the column in
    // any item. The first hit is returned whole; fields of different entries are not merged.
    const std::pair<HTreeItem, int> keys[] = {
        {item, columnKey}, {item, kAnyColumn}, {nullptr, columnKey}, {nullptr, kAnyColumn}};
    for (const auto& key : keys)
    {
        auto it = m_params.find(key);
        // The reference points into the map, so it must not be used after Forget has removed the
        // entry.
        if (it != m_params.end())
            return it->second;
    }
    return m_default;
}

void TreeSubItemParamContainer::Set(HTreeItem item, int columnKey, const TreeSubItemParam& param)
{
    m_params[{item, columnKey}] = param;
}

void TreeSubItemParamContainer::Forget(HTreeItem item)
{
    // erase returns the following iterator, which keeps the loop valid. Items are keyed by
    // address, so entries left behind for a deleted item would apply to a new item at the same
    // address. Passing null removes the any-item entries.
    for (auto it = m_params.begin(); it != m_params.end();)
        it = it->first.first == item ? m_params.erase(it) : std::next(it);
}
