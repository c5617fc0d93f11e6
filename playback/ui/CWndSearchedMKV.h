// One result page: a tree list that owns one search at a time, starts it,
// adds the matching files folder by folder as progress arrives, keeps a
// status row last while the search runs, and lets the operator drag a
// found file onto a display, which plays it from the file's start. Files
// that could not be searched stay listed under the status row when the
// search ends. GUI thread only.
#pragma once

#include "controls/CTreeList.h"
#include "playback/CSearchMKV.h"
#include "playback/ui/CDragItemAid.h"

#include <map>
#include <memory>
#include <optional>

class CWndSearchedMKV : public CTreeList
{
    Q_OBJECT

public:
    enum EColumn
    {
        kColumnFiles = 0,
        kColumnCameraName = 1,
        kColumnCameraId = 2,
        kColumnStart = 3,
        kColumnEnd = 4,
        kColumnDuration = 5,
    };

    // Progress of this page's searches goes to `sink` (the container's).
    CWndSearchedMKV(QWidget* parent, std::shared_ptr<CSearchMKV::ProgressSinkIfc> sink);
    // Releases the search; one still running stops at its next entry.
    ~CWndSearchedMKV() override;

    void StartSearch(const CSearchMKV::TaskMKV& task);
    void Stop();
    // A progress message of search `taskId`; other searches are ignored.
    void OnSearchProgress(uint32_t taskId);

    uint32_t TaskId() const { return m_taskId; }
    const CSearchMKV::TaskMKV* Task() const { return m_task ? &*m_task : nullptr; }
    SPtr<CSearchMKV::ResultMKV> Result() const { return m_result; }
    HTreeItem StatusItem() const { return m_status; }
    // The resource item a drag of this row carries; none for folder and status rows.
    std::optional<S_RESOURCE_ITEM> DragItemOf(HTreeItem item) const;

signals:
    // Enter or a double click on a file row: play it in the active display.
    void openResult(const S_RESOURCE_ITEM& item);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetStatusText(const QString& text);
    void ShowSkipped();

    SPtr<CSearchMKV> m_pool;
    std::shared_ptr<CSearchMKV::ProgressSinkIfc> m_sink;
    uint32_t m_taskId = 0;
    HTreeItem m_status = nullptr;
    std::optional<CSearchMKV::TaskMKV> m_task;
    SPtr<CSearchMKV::ResultMKV> m_result;
    size_t m_groupsShown = 0;
    std::map<HTreeItem, S_RESOURCE_ITEM> m_files; // the file rows
    CDragItemAid m_drag;
};

// "%s %u from %u" with "Searching", the found and the examined counts.
QString SearchingText(uint32_t found, uint32_t examined);
