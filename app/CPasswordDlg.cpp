// The password dialog and the questions of the password loop.
#include "app/CPasswordDlg.h"

#include "app/CBrandManager.h"
#include "app/CTranslator.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Asks for a recording's password in a modal dialog and hands it on as a CSecret. AskPassword runs
// the dialog, accept moves the typed text from the edit into m_password, and TakePassword then
// moves it into the caller's secret. After Cancel the caller's secret keeps what it held. AskRetry
// only puts the question; asking again is left to the caller.
QString Tr(const wchar_t* text)
{
    return QString::fromStdWString(CTranslator::Instance().Translate(text));
}
} // namespace

CPasswordDlg::CPasswordDlg(QWidget* parent, const QString& text) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog4043"));
    setWindowTitle(Tr(L"Enter password"));
    m_text = new QLineEdit(text, this);
    m_text->setObjectName(QStringLiteral("edit6060"));
    m_text->setReadOnly(true);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("edit6061"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Tr(L"OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr(L"Cancel"));
    // The slot is virtual, so OK runs CPasswordDlg::accept and the password is kept before the
    // dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Tr(L"This file is password protected:"), this));
    layout->addWidget(m_text);
    layout->addWidget(new QLabel(Tr(L"Enter password:"), this));
    layout->addWidget(m_passwordEdit);
    layout->addWidget(buttons);
    // Without this the read-only edit, first in the tab order, would take the focus.
    m_passwordEdit->setFocus();
    setMinimumWidth(360);
}

void CPasswordDlg::accept()
{
    QString typed = m_passwordEdit->text();
    // Emptied first, so that the text read is the only copy left to wipe
    // (setText also drops the edit's undo history).
    m_passwordEdit->setText(QString());
    QByteArray utf8 = typed.toUtf8();
    m_password.Assign(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    WipeBytes(utf8.data(), static_cast<size_t>(utf8.size()));
    // QString holds UTF-16, so the size counts two-byte units: four letters typed wipe 8 bytes
    // here, but 4 in the UTF-8 copy if they are ASCII.
    WipeBytes(typed.data(), static_cast<size_t>(typed.size()) * sizeof(QChar));
    // Comes last because it ends exec(), after which AskPassword takes m_password.
    QDialog::accept();
}

namespace PasswordPrompts
{
bool AskPassword(QWidget* parent, const std::string& file, CSecret& password)
{
    CPasswordDlg dialog(parent, QString::fromStdString(file));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = dialog.TakePassword();
    return true;
}

QString RetryText()
{
    return Tr(L"Password is incorrect. Please enter correct password.");
}

QString RetryCaption()
{
    return QString::fromStdString(CBrandManager::Instance().GetAppName());
}

bool AskRetry(QWidget* parent)
{
    // OK is the default, so Enter asks again; closing the box with Esc counts as Cancel.
    return QMessageBox::question(parent, RetryCaption(), RetryText(), QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}
} // namespace PasswordPrompts
