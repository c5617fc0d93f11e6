// The cells of the tree-list control: per row and column a text, an
// optional content object that paints itself and answers the mouse, and
// flags that join the cells of a row; the drawing parameters of a cell; the
// notification record that cell clicks send to the control's owner; and the
// simple check field. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>

#include <map>
#include <memory>
#include <string>
#include <utility>

class QPainter;
class CTreeItem;

// A tree item as the control's owners name it.
using HTreeItem = CTreeItem*;

// Notification codes of a cell click.
enum ETreeListNotifyCode : int
{
    kTreeListButtonDown = 1,
    kTreeListButtonUp = 2,
    kTreeListCheckField = 3,
};

// What a cell click tells the owner: the code, the column key and the item
// of the press.
struct TreeListCellNotify
{
    int code = 0;
    int columnKey = -1;
    HTreeItem item = nullptr;
};

// The mouse events a content object is asked about.
enum class ETreeListMouse
{
    kButtonDown,
    kButtonUp,
};

// Base of the objects drawn in a cell. The control owns each content it is
// given and tells it the item and the column key it belongs to.
class CSubTreeItemContent
{
public:
    virtual ~CSubTreeItemContent() = default;
    // Paints the content into `rect`; true when the cell is finished and no
    // text is painted.
    virtual bool Draw(QPainter& painter, const QRect& rect);
    // A new content of the same kind with the same state.
    virtual CSubTreeItemContent* Clone() const;
    // True asks the control to repaint the row.
    virtual bool OnLButtonDown(Qt::KeyboardModifiers modifiers, const QPoint& point);
    // The owner notification code for this mouse event; 0 for the default.
    virtual int GetNotifyCode(ETreeListMouse event) const;
    virtual bool OnLButtonUp(Qt::KeyboardModifiers modifiers, const QPoint& point);
    // The content as text.
    virtual std::string GetText() const;

    HTreeItem Item() const { return m_item; }
    int ColumnKey() const { return m_columnKey; }
    void Attach(HTreeItem item, int columnKey)
    {
        m_item = item;
        m_columnKey = columnKey;
    }

protected:
    HTreeItem m_item = nullptr;
    int m_columnKey = -1;
};

// A check box drawn in the middle of its cell; a press toggles it.
class TreeCheckField : public CSubTreeItemContent
{
public:
    TreeCheckField() = default;
    explicit TreeCheckField(bool checked, QColor checkColour = Qt::black)
        : m_checked(checked), m_checkColour(checkColour)
    {
    }

    bool Draw(QPainter& painter, const QRect& rect) override;
    CSubTreeItemContent* Clone() const override;
    bool OnLButtonDown(Qt::KeyboardModifiers modifiers, const QPoint& point) override;
    int GetNotifyCode(ETreeListMouse event) const override;
    std::string GetText() const override;

    bool IsChecked() const { return m_checked; }
    void SetChecked(bool checked) { m_checked = checked; }
    QColor CheckColour() const { return m_checkColour; }

private:
    bool m_checked = false;
    QColor m_checkColour = Qt::black;
};

// Cell flags.
enum ETreeCellFlags : uint32_t
{
    kCellNoPaint1 = 1, // neither content nor text is painted
    kCellNoPaint2 = 2,
    kCellSpansNext = 4,    // painted across the next column too, no line at its right
    kCellNoBottomLine = 8, // no horizontal line under the cell
};

// One cell: text, owned content, flags. A copy takes the text and a clone
// of the content; its flags start at 0.
class CSubTreeItemData
{
public:
    CSubTreeItemData() = default;
    CSubTreeItemData(const CSubTreeItemData& other);
    CSubTreeItemData& operator=(const CSubTreeItemData& other);
    CSubTreeItemData(CSubTreeItemData&&) = default;
    CSubTreeItemData& operator=(CSubTreeItemData&&) = default;

    std::string text;
    std::unique_ptr<CSubTreeItemContent> content;
    uint32_t flags = 0;
};

// Drawing parameters of a cell.
class TreeSubItemParam
{
public:
    TreeSubItemParam();
    virtual ~TreeSubItemParam() = default;
    virtual QColor BackgroundColour() const { return m_background; }
    // The text colour; selected: each channel (text + 5 x highlighted text) / 6.
    virtual QColor TextColour(bool selected) const;
    virtual QFont Font() const { return m_font; }
    virtual Qt::Alignment TextFormat() const { return m_format; }

    QColor m_background;
    QColor m_text = Qt::black;
    QColor m_highlightText;
    QFont m_font;
    Qt::Alignment m_format = Qt::AlignLeft;
};

// Parameters by (item, column); a lookup falls back to (item, any column),
// (any item, column), (any item, any column) and then the default.
class TreeSubItemParamContainer
{
public:
    static constexpr int kAnyColumn = -1;

    TreeSubItemParamContainer();
    QColor HighlightColour() const { return m_highlight; }
    const TreeSubItemParam& Lookup(HTreeItem item, int columnKey) const;
    void Set(HTreeItem item, int columnKey, const TreeSubItemParam& param);
    // Forgets every parameter stored for `item`.
    void Forget(HTreeItem item);

private:
    QColor m_highlight;
    TreeSubItemParam m_default;
    std::map<std::pair<HTreeItem, int>, TreeSubItemParam> m_params;
};
