// How the shell tells the user something during start-up and shut-down.
// The running program shows a message box; tests record the messages.
// Main thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <string>

// The application's title, the caption of a message given no caption: the
// product's name, as the main window shows it.
std::string AppTitle();

class CShellNotifier
{
public:
    virtual ~CShellNotifier() = default;
    // Shows an already translated UTF-8 text with an OK button; an empty
    // caption stands for the application's title. Returns when the user
    // has seen it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // The same for something that went wrong: a warning. Without a warning
    // of its own a notifier shows it as a message.
    virtual void ShowWarning(const std::string& text, const std::string& caption) { ShowMessage(text, caption); }
    // The same for a command that failed: an error. Without one of its own a
    // notifier shows it as a warning.
    virtual void ShowError(const std::string& text, const std::string& caption) { ShowWarning(text, caption); }
};

// At most one message box at a time. A message that comes while the box is
// open (its modal loop runs on, so failures posted meanwhile arrive) does
// not open a second box over it: its text is added to the open box, below
// the others, a warning turns the box into a warning, and the line is
// logged. The user closes one box for all of them. Main thread.
class CSingleMessageBox
{
public:
    explicit CSingleMessageBox(QWidget* parent = nullptr) : m_parent(parent) {}
    // Returns when the user closed the box, or at once when one was open.
    void Show(QMessageBox::Icon icon, const QString& caption, const QString& text);
    bool IsOpen() const { return !m_open.isNull(); }

private:
    QWidget* m_parent;
    QPointer<QMessageBox> m_open;
};

// Shows each message in a modal message box, one box at a time.
class CMessageBoxNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowWarning(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text, const std::string& caption) override;

private:
    CSingleMessageBox m_box;
};
