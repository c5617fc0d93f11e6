// How the shell tells the user something during start-up and shut-down.
// The running program shows a message box; tests record the messages.
// Main thread only.
#pragma once

#include <string>

// The application's title, the caption of a message given no caption.
constexpr const char* kAppTitle = "Tav Viewer";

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
};

// Shows each message in a modal message box.
class CMessageBoxNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowWarning(const std::string& text, const std::string& caption) override;
};
