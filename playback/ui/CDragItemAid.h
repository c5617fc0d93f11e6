// Drags a resource item (a recording, a source or a sequence) from a tree
// onto a player window, which loads it. One drag at a time per aid. GUI
// thread only.
#pragma once

#include "playback/ResourceItem.h"

class QWidget;

class CDragItemAid
{
public:
    // Only recordings, sources and sequences may be dragged.
    static bool IsDraggable(const S_RESOURCE_ITEM& item);
    // Runs the drag from `source` until it ends (dropped or not); false
    // when it could not begin: another drag of this aid is under way or
    // the item may not be dragged.
    bool BeginDrag(QWidget* source, const S_RESOURCE_ITEM& item);
    bool Dragging() const { return m_dragging; }

private:
    bool m_dragging = false;
};
