// The recording-information page: its two layouts and its texts.
#include "app/CRecInfoDlg.h"

#include "app/CTranslator.h"
#include "app/RecordingPages.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>

#include <algorithm>

namespace
{
// Shows the times, description and file of what the followed display plays, in a wide or a narrow
// arrangement. The constructor places the controls by hand from font metrics, then BuildLayouts
// hands both arrangements to the positioner as groups 0 and 1. From then on resizeEvent picks the
// group by the page's width. Refresh fills the texts from the playback status, and OnPlayerChanged
// empties them when there is no recording to describe.
QString Tr(const char* english)
{
    return QString::fromStdString(CTranslator::Instance().TranslateUtf8(english));
}

QLabel* Text(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // Read-only rather than disabled, so a long text can still be scrolled, selected and copied.
    edit->setReadOnly(true);
    return edit;
}

// Writes only a changed text, so the caret and selection of an edit the
// operator is reading stay.
void SetIfChanged(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}
} // namespace

CRecInfoDlg::CRecInfoDlg(QWidget* parent) : CDialogWithTooltips(parent)
{
    MakePage();
    setObjectName(QStringLiteral("recordingInformation"));
    m_frameBox = new QGroupBox(this);
    m_fromLabel = new QLabel(Tr("From:"), this);
    auto* toLabel = new QLabel(Tr("To:"), this);
    auto* durationLabel = new QLabel(Tr("Duration:"), this);
    m_from = Text(this, "from");
    m_to = Text(this, "to");
    m_duration = Text(this, "duration");
    m_descriptionLabel = new QLabel(Tr("Description:"), this);
    m_description = Edit(this, "description");
    m_fileLabel = new QLabel(Tr("File:"), this);
    m_file = Edit(this, "file");

    // The page as it is made: the times and the description on one row,
    // the file under them.
    const QFontMetrics fm(font());
    // One height for labels and edits alike: with a font height of 16 and an edit hint of 22 it is
    // max(24, 22) = 24.
    const int row = std::max(fm.height() + 8, m_description->sizeHint().height());
    const int gap = 6, margin = 10;
    // The labels are still empty here, so long sample texts give their widths.
    const int timeWidth = fm.horizontalAdvance(QStringLiteral("Wed Sep 30 23:59:59 2099")) + 12;
    const int spanWidth = fm.horizontalAdvance(QStringLiteral("99999 day(s) 23:59:59")) + 12;
    const int top = margin, second = top + row + gap;
    int x = margin;
    // Puts a control at x and moves x past it: from x = 10, a width of 40 leaves x at 56. Each row
    // must therefore start by setting x back to the margin.
    auto place = [&](QWidget* w, int width, int y)
    {
        w->setGeometry(x, y, width, row);
        x += width + gap;
    };
    place(m_fromLabel, fm.horizontalAdvance(m_fromLabel->text()) + 4, top);
    place(m_from, timeWidth, top);
    place(toLabel, fm.horizontalAdvance(toLabel->text()) + 4, top);
    place(m_to, timeWidth, top);
    place(durationLabel, fm.horizontalAdvance(durationLabel->text()) + 4, top);
    place(m_duration, spanWidth, top);
    place(m_descriptionLabel, fm.horizontalAdvance(m_descriptionLabel->text()) + 4, top);
    const int descriptionLeft = x;
    // The page's width follows from the first row, so that the description comes out exactly 240
    // wide.
    const int width = descriptionLeft + 240 + margin;
    m_description->setGeometry(descriptionLeft, top, width - margin - descriptionLeft, row);
    x = margin;
    // Takes the description label's width because the narrow layout puts that label in this place,
    // with the edits lined up beside it.
    place(m_fileLabel, m_descriptionLabel->width(), second);
    m_file->setGeometry(x, second, width - margin - x, row);
    m_frameBox->setGeometry(2, 0, width - 4, second + row + margin - 2);
    // The frame spans the whole page and would cover its sibling controls if it were not at the
    // bottom of the stacking order.
    m_frameBox->lower();
    resize(width, second + row + margin);
    // Needs the final size and positions: it takes the current width as the limit between the
    // layouts.
    BuildLayouts();

    // Control ids of the page's template.
    const std::pair<QWidget*, int> ids[] = {
        {m_fromLabel, 6112}, {toLabel, 6113},    {durationLabel, 6114},      {m_from, 6080},
        {m_to, 6081},        {m_duration, 6082}, {m_descriptionLabel, 6115}, {m_description, 6083},
        {m_fileLabel, 6116}, {m_file, 6060},     {m_frameBox, 6111},
    };
    for (const auto& [control, id] : ids)
        SetControlId(control, id);
    CreateToolTips();
}

// Moves the controls into the narrow arrangement just long enough to save it, then puts them back,
// so the page leaves here as the constructor placed it.
void CRecInfoDlg::BuildLayouts()
{
    m_initialWidth = width();
    m_positioner.SetParentWnd(this);
    // Both groups hold the same five controls with the same anchors; they differ only in where the
    // controls stand when SaveLayout is called. The time labels are in neither group and stay
    // where they were made.
    auto addAll = [this]
    {
        m_positioner.AddWidget(m_frameBox, CWidgetPositioner::kStretchHorz, CWidgetPositioner::kKeepTop);
        m_positioner.AddWidget(m_description, CWidgetPositioner::kStretchHorz, CWidgetPositioner::kKeepTop);
        m_positioner.AddWidget(m_file, CWidgetPositioner::kStretchHorz, CWidgetPositioner::kKeepTop);
        m_positioner.AddWidget(m_descriptionLabel, CWidgetPositioner::kKeepLeft, CWidgetPositioner::kKeepTop);
        m_positioner.AddWidget(m_fileLabel, CWidgetPositioner::kKeepLeft, CWidgetPositioner::kKeepTop);
    };
    m_positioner.SetGroup(0);
    addAll();
    m_positioner.SaveLayout();

    // The narrow layout: the description takes the file's row, the file
    // goes one row lower and the frame grows by as much.
    const QRect descriptionLabel = m_descriptionLabel->geometry(), description = m_description->geometry();
    const QRect fileLabel = m_fileLabel->geometry(), file = m_file->geometry(), box = m_frameBox->geometry();
    // The distance between the rows. With a margin of 10, a row of 24 and a gap of 6, the file row
    // is at 40, d is 30 and the file moves down to 70.
    const int d = fileLabel.top() - m_fromLabel->geometry().top();
    m_descriptionLabel->setGeometry(fileLabel);
    m_description->setGeometry(file);
    m_fileLabel->setGeometry(fileLabel.translated(0, d));
    m_file->setGeometry(file.translated(0, d));
    m_frameBox->setGeometry(box.adjusted(0, 0, 0, d));
    // The bar keeps room for the narrow layout's rows.
    setMinimumHeight(m_frameBox->geometry().bottom() + 3);
    m_positioner.SetGroup(1);
    addAll();
    m_positioner.SaveLayout();

    m_descriptionLabel->setGeometry(descriptionLabel);
    m_description->setGeometry(description);
    m_fileLabel->setGeometry(fileLabel);
    m_file->setGeometry(file);
    m_frameBox->setGeometry(box);
    m_positioner.SetGroup(0);
    m_layout = 0;
}

void CRecInfoDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At exactly the width it was made with, the page keeps the wide layout; one pixel less
    // switches it. The group has to be set before Reposition, which works on the current one.
    m_layout = event->size().width() < m_initialWidth ? 1 : 0;
    m_positioner.SetGroup(m_layout);
    m_positioner.Reposition();
}

// Joining a group or reloading leaves the texts alone; the next Refresh replaces them.
void CRecInfoDlg::OnSyncGroupJoined(int) {}

void CRecInfoDlg::OnDisplayReloading(int) {}

void CRecInfoDlg::OnPlayerChanged(CPlayerWnd* player)
{
    // Null is tested first, so a missing player is never asked for its state and falls through to
    // the clearing.
    if (player != nullptr && player->ConnectionState() != ConnectionNone &&
        player->ConnectionState() != ConnectionLive)
        return;
    for (QLabel* text : {m_from, m_to, m_duration})
        text->clear();
    m_description->clear();
    m_file->clear();
}

void CRecInfoDlg::Refresh()
{
    const PlaybackStatus* status = GetPlaybackStatus();
    if (status == nullptr)
        return;
    const SRecInfoTexts texts = RecInfoTexts(*status);
    m_from->setText(QString::fromStdString(texts.from));
    m_to->setText(QString::fromStdString(texts.to));
    m_duration->setText(QString::fromStdString(texts.duration));
    SetIfChanged(m_description, QString::fromStdString(texts.description));
    SetIfChanged(m_file, QString::fromStdString(texts.file));
}
