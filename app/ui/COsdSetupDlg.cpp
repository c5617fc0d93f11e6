/*
 * Edits the settings of the on-screen text through a set of controls. The constructor builds the
 * controls and then disables those that T_OVERLAY_EDITABLE locks. LoadSettings and SaveSettings
 * only convert between the controls and a record that the caller supplies; storing that record is
 * left to the caller. kContent ties each content box to its control id, its name in the table and
 * its field in the record, so the loops over it need no case for a single box.
 */
#include "app/ui/COsdSetupDlg.h"

#include "controls/CPosCtrl.h"
#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "media/OverlaySettings.h"
#include "playback/PlaybackTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace
{
// The order is part of the stored data: the record holds the place in this list counted from 1, so
// a name inserted in the middle would change what existing settings select. The same goes for the
// sizes below.
constexpr const char* kFonts[] = {"Arial", "Courier", "Sans", "Times",
                                  "Chinese font #1", "Chinese font #2", "Chinese font #3", "Chinese font #4"};
constexpr const char* kSizes[] = {"Small", "Medium", "Large", "Huge"};

// The last member points to a field of OverlaySettings, not to data, so one loop can read or write
// a different flag for each box in whichever record it is given.
struct SContent
{
    int id;
    const char* text;
    const char* param;
    uint8_t OverlaySettings::*field;
};
// Entry i belongs to m_content[i], and the order here is also the order on the page.
constexpr SContent kContent[7] = {
    {COsdSetupDlg::IDC_SOURCE_NAME, "Source name", "OVERLAY_SOURCE_NAME", &OverlaySettings::showSourceName},
    {COsdSetupDlg::IDC_SOURCE_OPERATOR, "Source operator", "OVERLAY_SOURCE_OPERATOR",
     &OverlaySettings::showSourceOperator},
    {COsdSetupDlg::IDC_SOURCE_POSITION, "Source position", "OVERLAY_SOURCE_POSITION",
     &OverlaySettings::showSourcePosition},
    {COsdSetupDlg::IDC_PRESET, "Source preset name", "OVERLAY_SOURCE_PRESETNAME", &OverlaySettings::showPreset},
    {COsdSetupDlg::IDC_DATE, "Date", "OVERLAY_SOURCE_DATE", &OverlaySettings::showDate},
    {COsdSetupDlg::IDC_TIME, "Time", "OVERLAY_SOURCE_TIME", &OverlaySettings::showTime},
    {COsdSetupDlg::IDC_USER_TEXT, "User text", "OVERLAY_SOURCE_USERTEXT", &OverlaySettings::showUserText},
};

constexpr const char* kEditableTable =
    "CREATE TABLE T_OVERLAY_EDITABLE (PARAM_NAME TEXT PRIMARY KEY,PARAM_VALUE INTEGER );";
} // namespace

COsdSetupDlg::COsdSetupDlg(CDBLink* link, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OsdSetup"));
    m_font = new QComboBox(this);
    for (const char* font : kFonts)
        m_font->addItem(PlaybackText(font));
    m_size = new QComboBox(this);
    for (const char* size : kSizes)
        m_size->addItem(PlaybackText(size));
    auto* fonts = new QFormLayout;
    fonts->addRow(PlaybackText("Overlay font:"), m_font);
    fonts->addRow(PlaybackText("Overlay font size:"), m_size);

    auto* contentBox = new QGroupBox(PlaybackText("Content"), this);
    auto* content = new QVBoxLayout(contentBox);
    for (int i = 0; i < 7; ++i)
    {
        m_content[i] = new QCheckBox(PlaybackText(kContent[i].text), contentBox);
        content->addWidget(m_content[i]);
    }
    auto* positionBox = new QGroupBox(PlaybackText("Position"), this);
    auto* position = new QVBoxLayout(positionBox);
    m_position = new CPosCtrl(positionBox);
    m_position->SetControlId(IDC_POSITION);
    m_position->setMinimumSize(200, 150);
    m_position->setFocusPolicy(Qt::StrongFocus);
    position->addWidget(m_position);
    m_singleLine = new QCheckBox(PlaybackText("Single line"), this);

    auto* columns = new QHBoxLayout;
    columns->addWidget(contentBox);
    columns->addWidget(positionBox, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fonts);
    layout->addLayout(columns);
    layout->addWidget(m_singleLine);
    layout->addStretch();

    // A 20 by 20 area over the whole control, a 5 by 3 block at (10, 10).
    m_position->setEnabled(true);
    m_position->SetArea(kGridColumns, kGridRows, 10, 10, 5, 3, CPosArea::kWhole);
    m_position->SetGrid(kGridColumns, kGridRows);
    m_font->setCurrentIndex(0);
    m_size->setCurrentIndex(0);
    // This has to come last: it needs the finished controls, and enabling the position control
    // after it would undo a lock on that control.
    ApplyEditableFlags(link);
}

QWidget* COsdSetupDlg::Control(int id) const
{
    switch (id)
    {
    case IDC_FONT:
        return m_font;
    case IDC_FONT_SIZE:
        return m_size;
    case IDC_POSITION:
        return m_position;
    case IDC_SINGLE_LINE:
        return m_singleLine;
    default:
        for (int i = 0; i < 7; ++i)
            if (kContent[i].id == id)
                return m_content[i];
        return nullptr;
    }
}

void COsdSetupDlg::ApplyEditableFlags(CDBLink* link)
{
    struct SFlag
    {
        const char* param;
        QWidget* control;
        bool editable;
    };
    // Everything starts as editable, so a null link, an unavailable table or a missing row locks
    // nothing.
    std::vector<SFlag> flags = {{"OVERLAY_FONT_NAME", m_font, true}, {"OVERLAY_FONT_SIZE", m_size, true}};
    for (int i = 0; i < 7; ++i)
        flags.push_back({kContent[i].param, m_content[i], true});
    flags.push_back({"OVERLAY_POSITION", m_position, true});

    bool changed = false;
    if (link != nullptr && link->EnsureObject(kEditableTable, true, &changed))
    {
        CDBRecord record(link);
        // When EnsureObject reports a change, the table is filled with 1 for the master entry and
        // for each control, which leaves all of them enabled.
        if (changed)
        {
            record.Query("INSERT INTO T_OVERLAY_EDITABLE(PARAM_NAME,PARAM_VALUE) VALUES(%Q,%d);",
                         "OVERLAY_PARAMS_DISABLE", 1);
            for (const SFlag& f : flags)
                record.Query("INSERT INTO T_OVERLAY_EDITABLE(PARAM_NAME,PARAM_VALUE) VALUES(%Q,%d);", f.param, 1);
        }
        // Despite its name, the master entry switches the single entries on when it is 0. With 0
        // there and 0 for OVERLAY_SOURCE_DATE the Date box is disabled; with 1 in the master entry
        // it stays enabled, whatever its own entry says.
        if (record.Query("SELECT PARAM_VALUE FROM T_OVERLAY_EDITABLE WHERE PARAM_NAME='OVERLAY_PARAMS_DISABLE';") ==
                kDBOk &&
            !record.IsEmpty() && !record.GetField("PARAM_VALUE").AsBool())
            for (SFlag& f : flags)
            {
                CDBRecord one(link);
                if (one.Query("SELECT PARAM_VALUE FROM T_OVERLAY_EDITABLE WHERE PARAM_NAME=%Q", f.param) == kDBOk &&
                    !one.IsEmpty())
                    f.editable = one.GetField("PARAM_VALUE").AsBool();
            }
    }
    for (const SFlag& f : flags)
        f.control->setEnabled(f.editable);
}

void COsdSetupDlg::LoadSettings(const OverlaySettings& s)
{
    // An index beyond the list selects nothing.
    m_font->setCurrentIndex(s.fontFace > 0 ? (s.fontFace - 1 < m_font->count() ? s.fontFace - 1 : -1) : 0);
    // Stored sizes count from 1: 2 selects index 1, "Medium". Zero or less selects the first
    // entry, and 5 would be index 4 in a list of four, so it selects nothing.
    m_size->setCurrentIndex(s.fontSize > 0 ? (s.fontSize - 1 < m_size->count() ? s.fontSize - 1 : -1) : 0);
    // Positions count thousandths of the picture: one grid step is 50.
    m_position->SetArea(kGridColumns, kGridRows, static_cast<int>(s.xPos * kGridColumns * 0.001),
                        static_cast<int>(s.yPos * kGridRows * 0.001), 5, 3, CPosArea::kWhole);
    for (int i = 0; i < 7; ++i)
        m_content[i]->setChecked(s.*kContent[i].field != 0);
    m_singleLine->setChecked(s.singleLine != 0);
}

bool COsdSetupDlg::SaveSettings(OverlaySettings* s) const
{
    if (s == nullptr)
        return false;
    // The reverse of loading: index 0 is stored as 1. With nothing selected the index is -1 and 0
    // is stored, which LoadSettings shows as the first entry.
    s->fontFace = m_font->currentIndex() + 1;
    s->fontSize = m_size->currentIndex() + 1;
    const QPoint at = m_position->GetPosition();
    // The factor 0.05 is one step of a 20-step grid and has to change with the grid size. Column
    // 10 is stored as 500, and 500 loads as column 10 again; a stored 530 is cut to column 10 when
    // loaded and so comes back as 500.
    s->xPos = static_cast<int32_t>(at.x() * 1000 * 0.05);
    s->yPos = static_cast<int32_t>(at.y() * 1000 * 0.05);
    // A flag that was loaded with another nonzero value is written back as 1.
    for (int i = 0; i < 7; ++i)
        s->*kContent[i].field = m_content[i]->isChecked() ? 1 : 0;
    s->singleLine = m_singleLine->isChecked() ? 1 : 0;
    return true;
}
