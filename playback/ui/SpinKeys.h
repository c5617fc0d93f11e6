// A number edit beside its up and down arrows steps from the keyboard too:
// Up and Down pressed in it step by +1 and -1, as the arrows do.
#pragma once

#include <QEvent>
#include <QKeyEvent>

// +1 for Up, -1 for Down pressed, else 0.
inline int SpinStepOfKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return 0;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Up ? 1 : key == Qt::Key_Down ? -1 : 0;
}
