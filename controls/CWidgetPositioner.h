// Keeps the children of a resizable dialog or page in place when the window
// changes size: each child is anchored to the parent's edges per axis, one
// snapshot of all rectangles is taken once the window is laid out, and every
// later resize places each child from that snapshot and the parent's new
// rectangle, so repeated resizes never accumulate rounding.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <vector>

class CWidgetPositioner
{
public:
    // Horizontal modes.
    static constexpr int kStretchHorz = 0; // keep both side distances
    static constexpr int kKeepLeft = 1;    // keep the left distance and the width
    static constexpr int kKeepRight = 2;   // keep the right distance and the width
    // Vertical modes.
    static constexpr int kStretchVert = 0; // keep both distances
    static constexpr int kKeepTop = 3;     // keep the top distance and the height
    static constexpr int kKeepBottom = 4;  // keep the bottom distance and the height

    virtual ~CWidgetPositioner() = default;

    // The window whose rectangle the children follow; not owned.
    void SetParentWnd(QWidget* parent) { m_parent = parent; }
    // Selects the group the following calls act on, made empty on first use.
    void SetGroup(int group);
    // Adds a child to the current group; a child already there keeps its entry.
    void AddWidget(QWidget* child, int horzMode, int vertMode);
    // Snapshot of the current group's screen rectangles, children first, then
    // the parent. False at the first child that is gone; the rest of the
    // group and the parent are then not recorded.
    bool SaveLayout();
    // Places every child of the current group from its snapshot. Nothing
    // happens without children or without a parent.
    void Reposition();

    // Where a child goes. All rectangles are in one coordinate system (the
    // screen's); `childThen` and `parentThen` come from the snapshot.
    static QRect PlaceWidget(const QRect& childThen, const QRect& parentThen, const QRect& parentNow,
                             int horzMode, int vertMode);

private:
    struct Entry
    {
        QPointer<QWidget> widget;
        const QWidget* key = nullptr; // identity even after the widget is gone
        int horzMode = 0;
        int vertMode = 0;
        QRect rect; // screen rectangle at the snapshot; empty before it
    };
    struct Group
    {
        std::vector<Entry> widgets; // in the order they were added
        QRect parentRect;           // screen rectangle at the snapshot
    };

    static QRect ScreenRect(const QWidget& widget);

    QPointer<QWidget> m_parent;
    std::map<int, Group> m_groups;
    int m_group = 0;
};
