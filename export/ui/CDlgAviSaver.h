// "Video exporting": exports a time range of one recording as an AVI file
// or a raw MPEG file. The export runs on the dialog's worker ("avi saver
// thread"); the dialog shows its progress and a Cancel button and reports
// a failure in one message box after it has closed. Texts pass through the
// translation the caller gives.
#pragma once

#include "base/CLCThread.h"
#include "export/AviExportJob.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <mutex>

class QProgressBar;

class CDlgAviSaver : public QDialog, public CLCThreadUser, private AviExportProgress
{
public:
    using Translate = std::function<QString(const char*)>;

    // Start and end in 100 ns since 1601, 0 for the recording's own.
    CDlgAviSaver(bool rawMpeg, int64_t start, int64_t end, bool fixedFrameRate, QWidget* parent,
                 Translate translate, AviExportOptions options = {});
    ~CDlgAviSaver() override;

    bool OpenSource(const std::string& path, std::string_view password);
    // 2 when nothing was exported (no recording, a warning answered No,
    // the file dialog cancelled, a compression this kind cannot take); 1
    // when the export ran (its failure, if any, already shown).
    int DoModal();

    // Skips the file dialog (tests and callers that know the name).
    void SetTargetName(const QString& name) { m_target = name; }
    // Whether failures show a message box (off for tests).
    void SetShowMessages(bool on) { m_showMessages = on; }
    // The last export's error text, translated; empty on success.
    QString ErrorText() const { return m_error; }
    // The progress bar's position (0 to 9999).
    int ProgressPosition() const;

    // The Cancel button and the worker's closing request.
    void reject() override;

private:
    int ThreadBody();
    bool OnProgress(uint64_t total, uint64_t done) override;
    bool AskContinue(const char* first, const char* second);
    QString Tr(const char* english) const { return m_translate ? m_translate(english) : QString(english); }

    Translate m_translate;
    AviExportJob m_job;
    AviExportOptions m_options;
    bool m_rawMpeg;
    int64_t m_start;
    int64_t m_end;
    bool m_showMessages = true;
    QString m_target;
    QString m_error;
    std::mutex m_resultLock;
    ExportMessage m_result; // guarded by m_resultLock; written by the worker
    std::atomic<bool> m_continue{false};
    QProgressBar* m_progress = nullptr;
    CLCThread m_thread;
};
