// The "Enter password" dialog that asks for a protected recording's
// password, and the two questions of the display frame's password loop
// (CDisplayFrame::SetPasswordPrompts): the dialog itself and "Password is
// incorrect". GUI thread only.
#pragma once

#include "base/CSecret.h"

#include <QDialog>
#include <QString>

#include <string>

class QLineEdit;

class CPasswordDlg : public QDialog
{
public:
    // `text`, usually the recording's file name, is shown read-only.
    CPasswordDlg(QWidget* parent, const QString& text);

    // After OK: the text typed (UTF-8, possibly empty); the edit is
    // emptied then. Empty until OK and after Cancel.
    const CSecret& GetPassword() const { return m_password; }
    CSecret TakePassword() { return std::move(m_password); }

    // The read-only edit (6060) and the hidden password edit (6061).
    QLineEdit* TextEdit() const { return m_text; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }

    // Keeps the typed password, then closes.
    void accept() override;

private:
    QLineEdit* m_text;
    QLineEdit* m_passwordEdit;
    CSecret m_password;
};

// The questions of the password loop, modal over `parent`.
namespace PasswordPrompts
{
// Shows CPasswordDlg for `file`: true with the text typed (UTF-8, possibly
// empty) after OK, false after Cancel.
bool AskPassword(QWidget* parent, const std::string& file, CSecret& password);
// "Password is incorrect. Please enter correct password." with OK and
// Cancel under the application's name: true for OK (ask again).
bool AskRetry(QWidget* parent);

QString RetryText();
QString RetryCaption();
} // namespace PasswordPrompts
