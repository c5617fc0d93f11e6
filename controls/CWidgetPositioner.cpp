// Anchoring of child widgets to their parent's edges.
#include "controls/CWidgetPositioner.h"

namespace
{
// Edges as the placing rules use them: right and bottom lie one past the
// last pixel, so a distance between edges is a plain difference.
struct Edges
{
    int left, top, right, bottom;
};

// QRect::right() gives the last pixel itself, so the far edges come from position plus width: x 10
// and width 100 give a right edge of 110, where right() would give 109.
Edges ToEdges(const QRect& r)
{
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

QRect FromEdges(const Edges& e)
{
    return QRect(e.left, e.top, e.right - e.left, e.bottom - e.top);
}
} // namespace

void CWidgetPositioner::SetGroup(int group)
{
    m_group = group;
    // The bare subscript is the whole step: std::map inserts an empty group when the number is new
    // and leaves an existing one alone.
    m_groups[group];
}

void CWidgetPositioner::AddWidget(QWidget* child, int horzMode, int vertMode)
{
    Group& group = m_groups[m_group];
    for (const Entry& entry : group.widgets)
        if (entry.key == child)
            return;
    // The rectangle stays empty until SaveLayout fills it, so a child added after a snapshot needs
    // a new one before Reposition.
    group.widgets.push_back(Entry{child, child, horzMode, vertMode, QRect()});
}

QRect CWidgetPositioner::ScreenRect(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

bool CWidgetPositioner::SaveLayout()
{
    Group& group = m_groups[m_group];
    for (Entry& entry : group.widgets)
    {
        if (!entry.widget)
            return false;
        entry.rect = ScreenRect(*entry.widget);
    }
    if (m_parent)
        group.parentRect = ScreenRect(*m_parent);
    return true;
}

QRect CWidgetPositioner::PlaceWidget(const QRect& childThen, const QRect& parentThen, const QRect& parentNow,
                                     int horzMode, int vertMode)
{
    const Edges c = ToEdges(childThen);
    const Edges p = ToEdges(parentThen);
    const Edges n = ToEdges(parentNow);
    // Starting from the old edges means an axis with an unknown mode stays where the snapshot had
    // it. Example: a child at 10..60 in a parent 0..100 that grows to 0..150 becomes 10..110 when
    // stretched, stays 10..60 with kKeepLeft and moves to 60..110 with kKeepRight.
    Edges r = c;
    switch (horzMode)
    {
    case kStretchHorz:
        r.left = c.left + n.left - p.left;
        r.right = n.right - (p.right - c.right);
        break;
    case kKeepLeft:
        r.left = c.left + n.left - p.left;
        r.right = c.right + n.left - p.left;
        break;
    case kKeepRight:
        r.left = c.left + n.right - p.right;
        r.right = c.right + n.right - p.right;
        break;
    default:
        break;
    }
    switch (vertMode)
    {
    case kStretchVert:
        r.top = c.top + n.top - p.top;
        r.bottom = c.bottom + n.bottom - p.bottom;
        break;
    case kKeepTop:
        r.top = c.top + n.top - p.top;
        r.bottom = c.bottom + n.top - p.top;
        break;
    case kKeepBottom:
        r.top = c.top + n.bottom - p.bottom;
        r.bottom = c.bottom + n.bottom - p.bottom;
        break;
    default:
        break;
    }
    return FromEdges(r);
}

void CWidgetPositioner::Reposition()
{
    Group& group = m_groups[m_group];
    if (group.widgets.empty() || !m_parent)
        return;
    const QRect parentNow = ScreenRect(*m_parent);
    for (const Entry& entry : group.widgets)
    {
        QWidget* widget = entry.widget;
        // QPointer turns null when its widget is deleted; such an entry is passed over and the
        // others are still placed.
        if (!widget)
            continue;
        const QRect screen =
            PlaceWidget(entry.rect, group.parentRect, parentNow, entry.horzMode, entry.vertMode);
        QWidget* holder = widget->parentWidget();
        // setGeometry expects coordinates relative to the widget's direct parent, which need not
        // be m_parent. A widget without a parent is positioned in screen coordinates as it is.
        const QPoint topLeft = holder ? holder->mapFromGlobal(screen.topLeft()) : screen.topLeft();
        widget->setGeometry(QRect(topLeft, screen.size()));
    }
}
