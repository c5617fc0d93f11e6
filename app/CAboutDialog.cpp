// The about box.
#include "app/CAboutDialog.h"

#include "app/CBrandManager.h"
#include "app/CTranslator.h"
#include "app/CVersionInfo.h"
#include "app/ShellBitmaps.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// One library in the credits: its title and up to two notice lines. A null notice is an unused
// slot, which LibraryCredits skips.
struct SCredit
{
    const char* title;
    const char* notice[2];
};

// Titles in the order the about box lists them; notices after the
// published notices of each library.
constexpr SCredit kCredits[] = {
    {"MFC Grid Control", {"Copyright (c) 1998-2005 Chris Maunder. All rights reserved.", nullptr}},
    {"The Independent JPEG Group's JPEG library (libjpeg), by Thomas G. Lane and the IJG",
     {"This software is based in part on the work of the Independent JPEG Group.", nullptr}},
    {"Regexp regular expression parsing library",
     {"Copyright (c) 1986, 1993, 1995 by University of Toronto. Written by Henry Spencer.", nullptr}},
    {"zlib compression library", {"Copyright (C) 1995-2005 Jean-loup Gailly and Mark Adler.", nullptr}},
    {"DES encryption library", {"Copyright (C) 1995-1997 Eric Young (eay@cryptsoft.com). All rights reserved.", nullptr}},
    {"Expat XML parser library",
     {"Copyright (c) 1998, 1999, 2000 Thai Open Source Software Center Ltd and Clark Cooper.",
      "Copyright (c) 2001-2022 Expat maintainers."}},
    {"SQLite", {"The author disclaims copyright to this source code: SQLite is in the public domain.", nullptr}},
};

QString Wide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}
} // namespace

// Each title and notice ends its own line, and every entry but the first is preceded by one more
// line break, so a blank line separates the libraries. The two breaks at the start do the same
// between the introduction and the first title: the text begins with an empty line, then "MFC Grid
// Control", its notice, an empty line and the next title.
std::string CAboutDialog::LibraryCredits()
{
    std::string text = "\n\n";
    bool first = true;
    for (const auto& credit : kCredits)
    {
        if (!first)
            text += "\n";
        first = false;
        text += credit.title;
        text += "\n";
        for (const char* line : credit.notice)
            if (line)
                text += std::string(line) + "\n";
    }
    return text;
}

CAboutDialog::CAboutDialog(QWidget* parent)
    : CAboutDialog(parent, CBrandManager::Instance(), CVersionInfo::Instance(), CTranslator::Instance())
{
}

// Every widget has the dialog as its parent and is deleted with it. The brand manager must have
// been loaded before, as its application name is empty until then and would be missing from the
// title and the headline.
CAboutDialog::CAboutDialog(QWidget* parent, CBrandManager& brand, const CVersionInfo& version,
                           const CTranslator& translator)
    : QDialog(parent)
{
    const QString appName = QString::fromStdString(brand.GetAppName());
    setWindowTitle(Wide(translator.Translate(L"About")) + " " + appName);

    m_headline = new QLabel(appName + " Application " + QString::fromStdString(version.ShortVersion()) + " ", this);
    m_headline->setAlignment(Qt::AlignCenter);

    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    // A name without a picture gives a null image. The label then stays in the layout without a
    // pixmap, and HasPicture reports false.
    QImage picture = FlattenOnColourKey(brand.GetBitmap("BigInfoBitmap"));
    if (!picture.isNull())
        m_picture->setPixmap(QPixmap::fromImage(picture));

    m_credits = new QPlainTextEdit(this);
    m_credits->setReadOnly(true);
    // Only the introduction goes through the translator; the notices are appended in their own
    // wording.
    m_credits->setPlainText(Wide(translator.Translate(L"This software uses the following code:")) +
                            QString::fromStdString(LibraryCredits()));

    m_ok = new QPushButton(Wide(translator.Translate(L"OK")), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_headline);
    layout->addWidget(m_picture);
    // The stretch of 1 gives the credits box the spare height when the dialog grows.
    layout->addWidget(m_credits, 1);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
}

QString CAboutDialog::HeadlineText() const
{
    return m_headline->text();
}

QString CAboutDialog::CreditsText() const
{
    return m_credits->toPlainText();
}

// Tells whether the constructor found a picture, since nothing else sets the label's pixmap.
bool CAboutDialog::HasPicture() const
{
    return !m_picture->pixmap().isNull();
}
