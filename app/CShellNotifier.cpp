// Message boxes of the shell.
#include "app/CShellNotifier.h"

#include <QMessageBox>

void CMessageBoxNotifier::ShowMessage(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption.empty() ? kAppTitle : caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void CMessageBoxNotifier::ShowWarning(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption.empty() ? kAppTitle : caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}
