/*
 * Puts a window round an integrity check that runs on its own worker. Showing the window starts
 * the check and a one-second timer; the worker reports through the host callbacks, which only
 * queue work for the GUI thread and return. That is why Stop can wait for the worker on the GUI
 * thread without a deadlock. Closing by reject or accept, and destruction, stop the check first,
 * and its results are meant to be read after that.
 */
#include "audit/ui/CFileIntegrityCheckDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The check receives this object as its host before the widgets exist. That works because the
// worker starts only in showEvent, when construction is complete.
CFileIntegrityCheckDlg::CFileIntegrityCheckDlg(QWidget* parent, const std::string& path,
                                               std::string_view password, AskPassword askPassword,
                                               Translate translate)
    : CDialogWithTooltips(parent), m_askPassword(std::move(askPassword)),
      m_translate(translate ? std::move(translate) : [](const std::string& t) { return t; }),
      m_check(std::make_unique<CFileIntegrityCheck>(path, password, static_cast<IntegrityCheckHost&>(*this)))
{
    auto tr = [this](const char* t) { return QString::fromStdString(m_translate(t)); };
    setWindowTitle(tr("Integrity verification"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("File to verify:"), this));
    m_path = new QLineEdit(QString::fromStdString(path), this);
    m_path->setReadOnly(true);
    m_path->setMinimumWidth(420);
    layout->addWidget(m_path);
    layout->addWidget(new QLabel(tr("Verify progress:"), this));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFileIntegrityCheckDlg::reject);
    layout->addWidget(buttons);
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        const int percent = m_check->PollRecProgress();
        // A negative answer means that no \".rec\" check is giving figures; the bar then keeps
        // what OnCheckProgress last set.
        if (percent >= 0)
            m_progress->setValue(percent);
    });
}

CFileIntegrityCheckDlg::~CFileIntegrityCheckDlg()
{
    // The worker calls back into this object, so it has to end while the dialog's members and
    // overrides still exist.
    m_check->Stop();
}

void CFileIntegrityCheckDlg::showEvent(QShowEvent* event)
{
    CDialogWithTooltips::showEvent(event);
    // A window can be shown more than once, for example after being hidden; the check must start
    // only the first time.
    if (m_started)
        return;
    m_started = true;
    m_timer->start();
    m_check->Start();
}

void CFileIntegrityCheckDlg::reject()
{
    // Stopping never waits on this window: a pending password question
    // counts as refused.
    m_timer->stop();
    m_check->Stop();
    CDialogWithTooltips::reject();
}

void CFileIntegrityCheckDlg::accept()
{
    m_timer->stop();
    m_check->Stop();
    CDialogWithTooltips::accept();
}

void CFileIntegrityCheckDlg::OnCheckProgress(int percent)
{
    // Runs on the worker, and widgets may be touched only on the GUI thread, hence the queued
    // call.
    QMetaObject::invokeMethod(m_progress, [bar = QPointer<QProgressBar>(m_progress), percent] {
        if (bar)
            bar->setValue(percent);
    }, Qt::QueuedConnection);
}

void CFileIntegrityCheckDlg::OnPasswordNeeded(const std::string& fileName)
{
    // The worker goes on to wait in AskPassword while the question runs on the GUI thread. Without
    // a callback the answer is a refusal, which still has to be delivered or the worker would wait
    // until Stop.
    QMetaObject::invokeMethod(this, [this, fileName] {
        CSecret password;
        const bool ok = m_askPassword && m_askPassword(fileName, password);
        m_check->AnswerPassword(ok, password.View());
    }, Qt::QueuedConnection);
}

void CFileIntegrityCheckDlg::OnCheckFinished()
{
    QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
}

void CFileIntegrityCheckDlg::Finish()
{
    // The queued call may arrive after the operator has already cancelled; a closed window is not
    // rejected twice. A finished check also closes through reject, so the dialog code is Rejected
    // even on success and callers must ask Succeeded or GetVerdict.
    if (isVisible())
        reject();
}

// The verdict and the stage matter only on failure. For example, a failure with Modified and stage
// 14 gives the MODIFIED headline, a blank line, \"Verification failed!\" and the last stage as
// aFinalSignatureFailure. NotChecked keeps the headline that claims nothing about the file.
std::string CFileIntegrityCheckDlg::ResultText(bool success, int stage, const Translate& translate,
                                               bool signerTrusted, CFileIntegrityCheck::Verdict verdict)
{
    if (success && signerTrusted)
        return translate("Verification succeeded.");
    if (success)
        return translate("Verification succeeded.") + "\n" +
               translate("The file is intact, but its signer is not trusted.");
    const char* headline = "The check did not finish: nothing is known about the file.";
    if (verdict == CFileIntegrityCheck::Verdict::Modified)
        headline = "MODIFIED: the file was changed after it was sealed or signed. It is not the original.";
    else if (verdict == CFileIntegrityCheck::Verdict::CannotBeChecked)
        headline = "CANNOT BE CHECKED: the file carries no seal or signature that can be checked, so whether "
                   "it was changed cannot be told.";
    return translate(headline) + "\n\n" + translate("Verification failed!") + "\n" +
           translate("Last verification stage:") + " " + translate(CFileIntegrityCheck::StageName(stage));
}
