// The about box: application name and version, the product picture and the
// credits of the libraries the program uses. Modal, main thread.
#pragma once

#include <QDialog>

#include <string>

class CBrandManager;
class CVersionInfo;
class CTranslator;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CAboutDialog : public QDialog
{
public:
    // Uses the process-wide brand manager, version information and translator.
    explicit CAboutDialog(QWidget* parent = nullptr);
    CAboutDialog(QWidget* parent, CBrandManager& brand, const CVersionInfo& version, const CTranslator& translator);

    // The centred line: "<name> Application <short version> ".
    QString HeadlineText() const;
    // The credits box.
    QString CreditsText() const;
    // True when the picture control shows a picture.
    bool HasPicture() const;

    // The credits that follow the translated introduction; not translated.
    static std::string LibraryCredits();

private:
    QLabel* m_headline;
    QLabel* m_picture;
    QPlainTextEdit* m_credits;
    QPushButton* m_ok;
};
