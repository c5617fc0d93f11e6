// "Searching video files": the state of a search that still runs, shown
// modally before a new search is started. Closes itself with Rejected when
// the search ends; "Stop" closes with kStop, "Close" with kClose. GUI
// thread only.
#pragma once

#include "playback/CSearchMKV.h"

#include <QDialog>

class QLabel;

class CDlgSearchStatus : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kStop = 5137;
    static constexpr int kClose = 5135;

    CDlgSearchStatus(QWidget* parent, SPtr<CSearchMKV::ResultMKV> result);
    // Shows the result's counters and folder; closes when it has ended.
    void Refresh();

    QLabel* FoundLabel() const { return m_found; }
    QLabel* TotalLabel() const { return m_total; }
    QLabel* FolderLabel() const { return m_folder; }

private:
    SPtr<CSearchMKV::ResultMKV> m_result;
    QLabel* m_found = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_icon = nullptr;
    bool m_secondIcon = false;
};
