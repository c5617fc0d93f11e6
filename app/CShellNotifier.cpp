// Message boxes of the shell.
#include "app/CShellNotifier.h"

#include "app/CBrandManager.h"
#include "base/CLCLogger.h"

// Turns the three severities of shell messages into one modal box. Each notifier method only picks
// an icon and replaces an empty caption with the application title, then hands over to the shared
// m_box, which either opens a box or appends to the one whose loop is still running.
std::string AppTitle()
{
    std::string name = CBrandManager::Instance().GetAppName();
    return name.empty() ? CBrandManager::DefaultAppName(1) : name;
}

void CSingleMessageBox::Show(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    if (m_open)
    {
        AppLog().Log(LogLevel::Info, "Message added to the open box: %s", text.toUtf8().constData());
        m_open->setText(m_open->text() + QStringLiteral("\n\n") + text);
        if (icon == QMessageBox::Warning || icon == QMessageBox::Critical)
            m_open->setIcon(icon);
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, m_parent);
    // Set before exec(), whose nested event loop can bring another Show() call; that call then
    // finds the box and takes the append path above.
    m_open = &box;
    box.exec();
    m_open = nullptr;
}

void CMessageBoxNotifier::ShowMessage(const std::string& text, const std::string& caption)
{
    m_box.Show(QMessageBox::NoIcon, QString::fromStdString(caption.empty() ? AppTitle() : caption),
               QString::fromStdString(text));
}

void CMessageBoxNotifier::ShowWarning(const std::string& text, const std::string& caption)
{
    m_box.Show(QMessageBox::Warning, QString::fromStdString(caption.empty() ? AppTitle() : caption),
               QString::fromStdString(text));
}

void CMessageBoxNotifier::ShowError(const std::string& text, const std::string& caption)
{
    m_box.Show(QMessageBox::Critical, QString::fromStdString(caption.empty() ? AppTitle() : caption),
               QString::fromStdString(text));
}
