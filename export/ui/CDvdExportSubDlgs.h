// The two modal dialogs of the DVD export window: CDvdExportMenuDlg edits
// the menu font, the menu background image and the titles of the intro and
// closing chapters; CDvdExportFileDlg edits the range and the description
// of one entry of the export list. GUI thread only.
#pragma once

#include "export/DvdExportSettings.h"

#include <QDateTime>
#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

class CDvdExportMenuDlg : public QDialog
{
public:
    using Translate = std::function<QString(const char*)>;
    CDvdExportMenuDlg(QWidget* parent, DvdExportSettings& settings, Translate translate, int dpi);

    // "%s %u": the face and the height in points.
    QString FontText() const;
    // Takes a font into the working copy, as the font dialog's OK does.
    void SetWorkingFont(const QString& face, int heightPixels, int weight);
    QLineEdit* BackgroundEdit() const { return m_background; }
    QLineEdit* IntroTitleEdit() const { return m_introTitle; }
    QLineEdit* ClosingTitleEdit() const { return m_closingTitle; }
    void accept() override;

private:
    void ChooseFont();
    void ChooseBackground();
    QString Tr(const char* s) const { return m_translate ? m_translate(s) : QString(s); }

    DvdExportSettings& m_settings;
    Translate m_translate;
    int m_dpi;
    QString m_face;
    int m_height = 0, m_weight = 0;
    QLineEdit* m_font = nullptr;
    QLineEdit* m_background = nullptr;
    QLineEdit* m_introTitle = nullptr;
    QLineEdit* m_closingTitle = nullptr;
};

// File times (100 ns since 1601) and the local date and time the pickers
// show; the pair combines in local time.
QDateTime FileTimeToLocal(int64_t fileTime);
int64_t LocalToFileTime(const QDate& date, const QTime& time);

class CDvdExportFileDlg : public QDialog
{
public:
    using Translate = std::function<QString(const char*)>;
    CDvdExportFileDlg(QWidget* parent, const QString& description, int64_t start, int64_t end,
                      Translate translate);

    QString Description() const { return m_description; }
    int64_t Start() const { return m_start; }
    int64_t End() const { return m_end; }

    QCheckBox* StartCheck() const { return m_startCheck; }
    QCheckBox* EndCheck() const { return m_endCheck; }
    QDateEdit* StartDate() const { return m_startDate; }
    QTimeEdit* StartTime() const { return m_startTime; }
    QDateEdit* EndDate() const { return m_endDate; }
    QTimeEdit* EndTime() const { return m_endTime; }
    QLineEdit* DescriptionEdit() const { return m_descriptionEdit; }
    void accept() override;

private:
    QString m_description;
    int64_t m_start, m_end;
    QCheckBox* m_startCheck = nullptr;
    QCheckBox* m_endCheck = nullptr;
    QDateEdit* m_startDate = nullptr;
    QTimeEdit* m_startTime = nullptr;
    QDateEdit* m_endDate = nullptr;
    QTimeEdit* m_endTime = nullptr;
    QLineEdit* m_descriptionEdit = nullptr;
};
