// "Search video files": edits the criteria of a search of Matroska
// recordings, with saved searches kept in the settings database. The
// dialog works on its own copy of the task; the caller takes it after OK.
// GUI thread only.
#pragma once

#include "playback/CSearchMKV.h"
#include "playback/ui/CWndFilesCheckTree.h"

#include <QDialog>

#include <cstdint>

class CDBLink;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

class CDlgSearchMKV : public QDialog
{
    Q_OBJECT

public:
    // `link` holds the saved searches (none: saving is not offered);
    // `task` is the search to start from (none: the defaults).
    CDlgSearchMKV(QWidget* parent, CDBLink* link, const CSearchMKV::TaskMKV* task,
                  CWndFilesCheckTree::RootsProvider roots = {});

    void ShowTask(const CSearchMKV::TaskMKV& task);
    void ReadTask(CSearchMKV::TaskMKV& task) const;
    const CSearchMKV::TaskMKV& Task() const { return m_task; }
    bool NewPane() const { return m_newPaneChecked; }

    // The controls, for the window's own use and for tests.
    CWndFilesCheckTree* FolderTree() const { return m_tree; }
    QComboBox* SavedSearches() const { return m_saved; }

    void OnSave();
    void OnDelete();
    void OnSavedSelected();
    void accept() override;

private:
    CDBLink* m_link;
    CSearchMKV::TaskMKV m_task;
    bool m_newPaneChecked = false;
    QLineEdit* m_id = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_startOn = nullptr;
    QDateEdit* m_startDate = nullptr;
    QTimeEdit* m_startTime = nullptr;
    QCheckBox* m_endOn = nullptr;
    QDateEdit* m_endDate = nullptr;
    QTimeEdit* m_endTime = nullptr;
    CWndFilesCheckTree* m_tree = nullptr;
    QLineEdit* m_pattern = nullptr;
    QComboBox* m_saved = nullptr;
    QCheckBox* m_newPane = nullptr;
};

// The camera id an identifier text stands for: its leading decimal digits,
// 0 when it does not begin with one.
uint32_t ParseCameraId(const QString& text);
// The local date and time the two pickers show, as 100 ns since 1601 (UTC).
uint64_t PickersToFileTime(const QDateEdit& date, const QTimeEdit& time);
// Shows a time (100 ns since 1601, UTC) in local time; 0 or all bits set
// stand for now.
void FileTimeToPickers(QDateEdit& date, QTimeEdit& time, uint64_t fileTime);
