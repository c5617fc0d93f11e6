// The two dialogs of a file-fragment export: CExportParamDlg asks whether
// the fragment is encrypted and under which password; CExtractFileDlg runs
// the extraction on its worker "CExtractFileDlg::ProcessingLoop" while it
// shows the progress, and closes itself when the extraction returns.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CExportParamDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CExportParamDlg(QWidget* parent, QString (*translate)(const char*) = nullptr);

    // The values the dialog starts with (the ones entered before, when it
    // is shown again).
    void SetValues(const QString& password, const QString& confirmation, bool encrypt);
    QString Password() const;
    QString Confirmation() const;
    bool Encrypt() const;

    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* ConfirmationEdit() const { return m_confirmation; }
    QCheckBox* EncryptBox() const { return m_encrypt; }

private:
    void UpdateEdits();

    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    QCheckBox* m_encrypt;
};

class CExtractFileDlg : public QDialog
{
    Q_OBJECT
public:
    // The library's progress callback: (context, start, end, current);
    // answers 1 to go on, 0 to stop.
    using Progress = int (*)(void* context, uint64_t start, uint64_t end, uint64_t current);
    // Runs the extraction with the callback and its context; its result
    // code (0 to 8).
    using Runner = std::function<int32_t(Progress progress, void* context)>;

    static constexpr int32_t kNoRunner = 8;

    // Without a runner the dialog closes at once with result code 8.
    CExtractFileDlg(QWidget* parent, Runner runner, QString (*translate)(const char*) = nullptr);
    ~CExtractFileDlg() override;

    int32_t ResultCode() const { return m_result; }
    QProgressBar* ProgressBar() const { return m_progress; }

    // The callback the library calls on the worker.
    static int OnExtractProgress(void* dialog, uint64_t start, uint64_t end, uint64_t current);

public slots:
    // Asks the extraction to stop; the dialog closes when it has.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Finished();

    Runner m_runner;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_result{kNoRunner};
    bool m_started = false;
    bool m_finished = false;
};
