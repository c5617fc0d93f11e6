// The drag of a resource item, carried as the item's MIME data.
#include "playback/ui/CDragItemAid.h"

#include <QDrag>
#include <QMimeData>
#include <QWidget>

// Decides which resource items may be dragged and runs the drag with the item packed as MIME data.
bool CDragItemAid::IsDraggable(const S_RESOURCE_ITEM& item)
{
    return item.kind == kResourceSource || item.kind == kResourceSequence || item.kind == kResourceRecording;
}

bool CDragItemAid::BeginDrag(QWidget* source, const S_RESOURCE_ITEM& item)
{
    if (m_dragging || source == nullptr || !IsDraggable(item))
        return false;
    auto* data = new QMimeData;
    PutResourceItem(*data, item);
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    m_dragging = true;
    // Blocks until the drop while events still run; m_dragging, set before, turns away a nested
    // BeginDrag.
    drag->exec(Qt::CopyAction);
    m_dragging = false;
    return true;
}
