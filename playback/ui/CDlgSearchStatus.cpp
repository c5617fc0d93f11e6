// The status of a running search.
#include "playback/ui/CDlgSearchStatus.h"

#include "controls/ProgramIcons.h"
#include "playback/PlaybackTexts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Shows the progress of a search that runs elsewhere and shares its ResultMKV with this dialog.
// Refresh copies the state under the executor's lock, then either closes the dialog or updates the
// labels. The constructor calls it once and there is no timer here, so the owner must call it
// repeatedly. `result` must not be null.
CDlgSearchStatus::CDlgSearchStatus(QWidget* parent, SPtr<CSearchMKV::ResultMKV> result)
    : QDialog(parent), m_result(std::move(result))
{
    setWindowTitle(PlaybackText("Searching video files"));
    auto* layout = new QHBoxLayout(this);
    m_icon = new QLabel(this);
    m_icon->setPixmap(ProgramIcon(QStringLiteral("search-video")).pixmap(32, 32));
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    auto* form = new QFormLayout;
    m_found = new QLabel(this);
    m_total = new QLabel(this);
    m_folder = new QLabel(this);
    m_folder->setMinimumWidth(240);
    form->addRow(PlaybackText("Found files:"), m_found);
    form->addRow(PlaybackText("Total files:"), m_total);
    form->addRow(PlaybackText("Current folder:"), m_folder);
    right->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* stop = new QPushButton(PlaybackText("Stop"), this);
    auto* close = new QPushButton(PlaybackText("Close"), this);
    buttons->addWidget(stop);
    buttons->addWidget(close);
    right->addLayout(buttons);
    layout->addLayout(right);
    connect(stop, &QPushButton::clicked, this, [this] { done(kStop); });
    connect(close, &QPushButton::clicked, this, [this] { done(kClose); });
    Refresh();
}

void CDlgSearchStatus::Refresh()
{
    bool ended = false;
    uint32_t found = 0, examined = 0;
    std::string folder;
    {
        // Held only for the copy, so the counters and the folder belong together and the search
        // does not wait for the widgets.
        std::scoped_lock lock(CTaskExecutor::GetLock());
        ended = m_result->finished || m_result->stopped;
        found = m_result->found;
        examined = m_result->examined;
        folder = m_result->currentFolder;
    }
    if (ended)
    {
        // `done` also ends a modal exec(), with a code distinct from kStop and kClose.
        done(QDialog::Rejected);
        return;
    }
    m_total->setText(QString::number(examined));
    m_found->setText(QString::number(found));
    // Shows the last part of the path only: "/video/cam1" becomes "cam1"; a text without a slash
    // is shown whole.
    const size_t slash = folder.find_last_of('/');
    m_folder->setText(QString::fromStdString(slash == std::string::npos ? folder : folder.substr(slash + 1)));
    // Swapping the icon on each call shows that the search is alive.
    m_secondIcon = !m_secondIcon;
    m_icon->setPixmap(
        ProgramIcon(QString::fromLatin1(m_secondIcon ? "search-results" : "search-video")).pixmap(32, 32));
}
