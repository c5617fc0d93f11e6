// The splash window shown while the program starts: a borderless picture
// placed near the top of the desktop that the user may drag but not close.
// Qt keeps every widget on the GUI thread, so the splash lives there and the
// start-up waits with a running event loop instead of sleeping.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

class CBrandManager;

class CSplashWnd : public QWidget
{
public:
    explicit CSplashWnd(QImage bitmap);

    // Sizes the window to the picture, places it and shows it without
    // activating it. False when there is no picture to show.
    bool Create();
    // Lets the next close request close the window.
    void AllowClose() { m_allowClose = true; }
    const QImage& Bitmap() const { return m_bitmap; }

    // Top-left corner of a window of `size` on a desktop whose client area
    // is `desktop`: centred across, its middle at a quarter of the height,
    // no coordinate below 0.
    static QPoint PlaceOnDesktop(const QRect& desktop, const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage m_bitmap;
    bool m_allowDrag = true;
    bool m_allowClose = false;
    bool m_dragging = false;
    QPoint m_dragOffset; // press position relative to the window
};

// The splash with the product's big picture.
class CMySplashWnd : public CSplashWnd
{
public:
    explicit CMySplashWnd(CBrandManager& brand);
};

// The start-up's handle on the splash.
class SplashHolder
{
public:
    SplashHolder() = default;
    ~SplashHolder() { Close(nullptr); }
    SplashHolder(const SplashHolder&) = delete;
    SplashHolder& operator=(const SplashHolder&) = delete;

    // Shows `window` (taking it over). False when it could not be shown.
    bool Show(std::unique_ptr<CSplashWnd> window);
    // Gives the focus to `activate` (else the application's active window),
    // then closes the splash. Does nothing when no splash is shown.
    void Close(QWidget* activate);
    CSplashWnd* Window() const { return m_window.get(); }

    // Runs the event loop for `milliseconds` so windows keep painting.
    static void WaitProcessingEvents(int milliseconds);

private:
    std::unique_ptr<CSplashWnd> m_window;
};
