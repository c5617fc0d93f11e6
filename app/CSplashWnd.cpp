// The splash window.
#include "app/CSplashWnd.h"

#include "app/CBrandManager.h"
#include "app/ShellBitmaps.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

// Shows a bitmap as a frameless window of the same size and takes it down again. SplashHolder owns
// the window: its Show() calls Create(), which places and shows it, and its Close() permits
// closing before it destroys the window. Painting needs events to be processed in between, which
// WaitProcessingEvents() does for a given time.
CSplashWnd::CSplashWnd(QImage bitmap) : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), m_bitmap(std::move(bitmap))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
}

QPoint CSplashWnd::PlaceOnDesktop(const QRect& desktop, const QSize& size)
{
    // A 400x300 bitmap on a 1920x1040 desktop at 0,0 lands at x = 760 and y = 260 - 150 = 110, its
    // centre a quarter of the way down.
    int x = desktop.left() + (desktop.width() - size.width()) / 2;
    int y = desktop.top() + desktop.height() / 4 - size.height() / 2;
    return {std::max(0, x), std::max(0, y)};
}

bool CSplashWnd::Create()
{
    if (m_bitmap.isNull())
        return false;
    setFixedSize(m_bitmap.size());
    QRect desktop;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        desktop = screen->availableGeometry();
    move(PlaceOnDesktop(desktop, m_bitmap.size()));
    show();
    return true;
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}

void CSplashWnd::mousePressEvent(QMouseEvent* event)
{
    if (m_allowDrag && event->button() == Qt::LeftButton)
    {
        m_dragging = true;
        // The grabbed point inside the window; mouseMoveEvent() subtracts it from the global
        // cursor position, so that point stays under the cursor.
        m_dragOffset = event->position().toPoint();
    }
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void CSplashWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void CSplashWnd::closeEvent(QCloseEvent* event)
{
    if (m_allowClose)
        event->accept();
    else
        event->ignore();
}

CMySplashWnd::CMySplashWnd(CBrandManager& brand) : CSplashWnd(FlattenOnColourKey(brand.GetBitmap("BigInfoBitmap")))
{
}

bool SplashHolder::Show(std::unique_ptr<CSplashWnd> window)
{
    // The previous window goes first, even when the new one then fails to be created.
    Close(nullptr);
    if (!window || !window->Create())
        return false;
    m_window = std::move(window);
    return true;
}

void SplashHolder::Close(QWidget* activate)
{
    if (!m_window)
        return;
    QWidget* target = activate ? activate : QApplication::activeWindow();
    if (target && target != m_window.get())
    {
        target->raise();
        target->activateWindow();
        target->setFocus();
    }
    // Must precede close(), because closeEvent() ignores the request while m_allowClose is false.
    m_window->AllowClose();
    m_window->close();
    m_window.reset();
}

void SplashHolder::WaitProcessingEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
