// "Analog output": plays the current recording, or its marked range, out
// through the video-server device, showing the time reached, the end time
// and a progress bar, with Play, Pause and Cancel. The feeding runs on the
// window's worker ("CExportAnalogOutDlg::ThreadLoop"); the window never
// waits for the device. When it closes it posts WM_USER+128 to the main
// frame, which then allows another one.
#pragma once

#include "base/CLCThread.h"
#include "export/AnalogOutJob.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

class CExportAnalogOutDlg : public QDialog, private AnalogOutListener
{
public:
    using Translate = std::function<QString(const char*)>;

    struct Options
    {
        std::string libraryPath; // absolute path of the device library
        std::string lockFolder;  // empty: the user's runtime folder
        OverlaySettings overlay;
        // The setting that names the library, for the message when it is
        // missing.
        std::string librarySetting;
    };

    // Loads the device library (or learns why it cannot). `mainFrame` gets
    // WM_USER+128 when the window closes; it may be null.
    CExportAnalogOutDlg(const Options& options, QObject* mainFrame, QWidget* parent, Translate translate);
    ~CExportAnalogOutDlg() override;

    // The recording and its range (100 ns since 1601, 0 for its own
    // bounds): 0, E_ACCESSDENIED, E_FAIL or the seek's error.
    HRESULT OpenRecording(const std::string& path, std::string_view password, int64_t start, int64_t end);
    // Checks the device and starts the export; false when the window
    // refused (its message shown) and closed.
    bool StartExport();

    // Whether messages are shown in boxes (off for tests).
    void SetShowMessages(bool on) { m_showMessages = on; }
    // The last message for the operator, translated.
    QString LastMessage() const { return m_lastMessage; }
    AnalogOutJob& Job() { return *m_job; }
    QToolButton* PlayButton() const { return m_play; }
    QToolButton* PauseButton() const { return m_pause; }
    QPushButton* CancelButton() const { return m_cancel; }
    QLabel* CurrentTimeLabel() const { return m_current; }
    QLabel* EndTimeLabel() const { return m_endTime; }
    QProgressBar* Progress() const { return m_progress; }

    // Cancel, Done and the window's close.
    void reject() override;

protected:
    bool event(QEvent* event) override;

private:
    void OnProgress() override;
    void OnFinished() override;
    void ShowError(const QString& text);
    void SetPlaying(bool playing);
    void ShowProgress();
    // Stops the worker, gives the device back and tells the main frame; once.
    void Finish();
    QString Tr(const char* english) const { return m_translate ? m_translate(english) : QString(english); }

    Translate m_translate;
    Options m_options;
    QPointer<QObject> m_mainFrame;
    std::shared_ptr<AnalogOutJob> m_job; // shared with the worker's body
    std::shared_ptr<AnalogOutWaitIfc> m_stop; // the worker's stop request, shared with its body
    CLCThread m_thread;
    std::atomic<bool> m_progressPending{false};
    bool m_showMessages = true;
    bool m_finished = false;
    QString m_lastMessage;
    QProgressBar* m_progress = nullptr;
    QLabel* m_current = nullptr;
    QLabel* m_endTime = nullptr;
    QToolButton* m_play = nullptr;
    QToolButton* m_pause = nullptr;
    QPushButton* m_cancel = nullptr;
};
