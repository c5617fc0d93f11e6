// "OSD Setup": the page that edits an on-screen-text record -- font, size,
// position and content of the text the displays draw over the picture.
// Which controls may be changed is read from T_OVERLAY_EDITABLE, which the
// page creates and fills itself when it is missing. Main thread.
#pragma once

#include <QWidget>

class CDBLink;
class CPosCtrl;
class QCheckBox;
class QComboBox;
struct OverlaySettings;

class COsdSetupDlg : public QWidget
{
    Q_OBJECT
public:
    enum EControl
    {
        IDC_FONT = 6090,
        IDC_FONT_SIZE = 6091,
        IDC_SOURCE_NAME = 6000,
        IDC_SOURCE_OPERATOR = 6062,
        IDC_SOURCE_POSITION = 6063,
        IDC_PRESET = 6064,
        IDC_DATE = 6065,
        IDC_TIME = 6066,
        IDC_USER_TEXT = 6067,
        IDC_POSITION = 6068,
        IDC_SINGLE_LINE = 6129,
    };
    static constexpr int kGridColumns = 20;
    static constexpr int kGridRows = 20;

    // `link` (the settings database) may be null: every control is
    // editable then.
    COsdSetupDlg(CDBLink* link, QWidget* parent = nullptr);

    void LoadSettings(const OverlaySettings& settings);
    // False only without a record.
    bool SaveSettings(OverlaySettings* settings) const;

    // The control of an id in the table above; null for any other.
    QWidget* Control(int id) const;
    CPosCtrl* PositionPicker() const { return m_position; }

private:
    void ApplyEditableFlags(CDBLink* link);

    QComboBox* m_font = nullptr;
    QComboBox* m_size = nullptr;
    QCheckBox* m_content[7] = {};
    CPosCtrl* m_position = nullptr;
    QCheckBox* m_singleLine = nullptr;
};
