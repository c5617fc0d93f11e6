// The main frame's client area: the window that holds the display frame and
// lays it over itself, or over the whole primary screen in full screen.
// Main thread.
#pragma once

#include <QWidget>

class CDisplayFrame;
class DisplayEngineIfc;

class CInnerFrame : public QWidget
{
    Q_OBJECT
public:
    CInnerFrame(DisplayEngineIfc* engine, QObject* mainWindow, QWidget* parent);
    ~CInnerFrame() override;

    CDisplayFrame& DisplayFrame() { return *m_displayFrame; }
    bool IsFullScreen() const { return m_fullScreen; }
    // Full screen lifts the display frame into a window of its own that
    // covers the primary screen; off, it lies over the client area again.
    void SetFullScreen(bool on);
    void Reposition();

signals:
    void fullScreenChanged(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDisplayFrame* m_displayFrame; // child, or a top-level window in full screen
    bool m_fullScreen = false;
};
