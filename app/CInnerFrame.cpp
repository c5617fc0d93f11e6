// The client area and full screen.
#include "app/CInnerFrame.h"

#include "playback/CDisplayFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

// The filter on the display frame lets this window see Escape even while the frame is a top-level
// window with the focus.
CInnerFrame::CInnerFrame(DisplayEngineIfc* engine, QObject* mainWindow, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("innerFrame"));
    m_displayFrame = new CDisplayFrame(engine, mainWindow, this);
    m_displayFrame->installEventFilter(this);
}

// In full screen the display frame has no parent, so Qt's deletion of children would miss it;
// otherwise it goes with this window.
CInnerFrame::~CInnerFrame()
{
    if (m_fullScreen)
        delete m_displayFrame; // a top-level window of its own
}

void CInnerFrame::SetFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    // Set before the frame is moved, because Reposition chooses the geometry by this flag and may
    // be called by a resize on the way.
    m_fullScreen = on;
    if (on)
    {
        // Changing the parent hides a widget, which is why both branches call show afterwards.
        m_displayFrame->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        QScreen* screen = QGuiApplication::primaryScreen();
        m_displayFrame->setGeometry(screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768));
        m_displayFrame->show();
        m_displayFrame->activateWindow();
    }
    else
    {
        m_displayFrame->setParent(this);
        m_displayFrame->show();
        // The keys go to the main window again.
        window()->activateWindow();
    }
    // The signal goes out last, when the frame already has its new place and layout.
    Reposition();
    emit fullScreenChanged(on);
}

// Safe to repeat: it derives the geometry afresh from the current state. Without a primary screen
// the full-screen geometry stays as it is, but the layout is still recalculated.
void CInnerFrame::Reposition()
{
    if (m_fullScreen)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen != nullptr)
            m_displayFrame->setGeometry(screen->geometry());
    }
    else
    {
        m_displayFrame->setGeometry(rect());
    }
    m_displayFrame->RecalcLayout();
}

void CInnerFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Reposition();
}

bool CInnerFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Escape leaves full screen, as players do.
    if (watched == m_displayFrame && m_fullScreen && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
    {
        SetFullScreen(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
