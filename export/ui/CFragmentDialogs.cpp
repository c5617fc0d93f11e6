/*
 * Two modal dialogs: one collects an encryption choice with a password and its confirmation, the
 * other runs an extraction on a thread and shows its progress. The thread starts when the second
 * dialog is first shown and reaches the widgets only through queued calls. Cancelling just raises
 * an atomic flag, which the progress callback hands to the runner as its return value. Once the
 * runner returns, Finished joins the thread and closes the dialog.
 */
#include "export/ui/CFragmentDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <pthread.h>

namespace
{
QString Tr(QString (*translate)(const char*), const char* text)
{
    return translate ? translate(text) : QString::fromUtf8(text);
}
} // namespace

CExportParamDlg::CExportParamDlg(QWidget* parent, QString (*translate)(const char*)) : QDialog(parent)
{
    setWindowTitle(Tr(translate, "File export parameters"));
    auto* layout = new QVBoxLayout(this);
    m_encrypt = new QCheckBox(Tr(translate, "Encrypt recording"), this);
    layout->addWidget(m_encrypt);
    auto* form = new QFormLayout;
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation = new QLineEdit(this);
    m_confirmation->setEchoMode(QLineEdit::Password);
    form->addRow(Tr(translate, "Password:"), m_password);
    form->addRow(Tr(translate, "Confirm password:"), m_confirmation);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_encrypt, &QCheckBox::toggled, this, [this] { UpdateEdits(); });
    // The toggled signal fires only on a change, so the initial unchecked state has to be applied
    // by hand.
    UpdateEdits();
}

void CExportParamDlg::SetValues(const QString& password, const QString& confirmation, bool encrypt)
{
    m_password->setText(password);
    m_confirmation->setText(confirmation);
    m_encrypt->setChecked(encrypt);
    UpdateEdits();
}

QString CExportParamDlg::Password() const
{
    return m_password->text();
}

QString CExportParamDlg::Confirmation() const
{
    return m_confirmation->text();
}

bool CExportParamDlg::Encrypt() const
{
    return m_encrypt->isChecked();
}

// Disabling keeps the typed text, so Password can return text while Encrypt is false; callers have
// to look at Encrypt first.
void CExportParamDlg::UpdateEdits()
{
    m_password->setEnabled(m_encrypt->isChecked());
    m_confirmation->setEnabled(m_encrypt->isChecked());
}

CExtractFileDlg::CExtractFileDlg(QWidget* parent, Runner runner, QString (*translate)(const char*))
    : QDialog(parent), m_runner(std::move(runner))
{
    setWindowTitle(Tr(translate, "Video extracting"));
    auto* layout = new QVBoxLayout(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setMinimumWidth(320);
    layout->addWidget(m_progress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExtractFileDlg::reject);
    layout->addWidget(buttons);
}

// Blocks until the runner returns, because the worker uses this object to the end.
CExtractFileDlg::~CExtractFileDlg()
{
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}

void CExtractFileDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog hidden and shown again gets another show event; the extraction must run only once.
    if (m_started)
        return;
    m_started = true;
    if (!m_runner)
    {
        // Queued rather than called directly, so the dialog closes after the show has completed.
        // The result keeps its initial kNoRunner.
        QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
        return;
    }
    m_worker = std::thread([this] {
        // Linux allows 15 characters for a thread name, and this one uses them all.
        pthread_setname_np(pthread_self(), "CExtractFileDlg");
        m_result = m_runner(&CExtractFileDlg::OnExtractProgress, this);
        // The dialog outlives its worker (the destructor joins it).
        QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
    });
}

// Runs on the worker, hence the queued setValue. With start 200, end 600 and current 300 the bar
// gets 100 * 100 / 400 = 25; an empty range skips the division.
int CExtractFileDlg::OnExtractProgress(void* context, uint64_t start, uint64_t end, uint64_t current)
{
    auto* dialog = static_cast<CExtractFileDlg*>(context);
    if (end != start)
    {
        const int percent = static_cast<int>((current - start) * 100 / (end - start));
        QMetaObject::invokeMethod(dialog->m_progress, "setValue", Qt::QueuedConnection, Q_ARG(int, percent));
    }
    return dialog->m_stop ? 0 : 1;
}

void CExtractFileDlg::reject()
{
    if (m_finished || !m_worker.joinable())
    {
        QDialog::reject();
        return;
    }
    // The library answers the stop at its next progress call; the dialog
    // closes when it has returned.
    m_stop = true;
    // Shows that the request was taken; the dialog stays open until Finished runs.
    m_cancel->setEnabled(false);
}

// Closes through QDialog::reject after success as well, so callers must judge by ResultCode, not
// by what exec returns. The bar jumps to 100 only for result 0 and otherwise stays where it
// stopped.
void CExtractFileDlg::Finished()
{
    if (m_worker.joinable())
        m_worker.join();
    m_finished = true;
    m_progress->setValue(m_result == 0 ? 100 : m_progress->value());
    QDialog::reject();
}
