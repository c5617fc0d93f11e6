// The result page of one search.
#include "playback/ui/CWndSearchedMKV.h"

#include "base/StringUtils.h"
#include "playback/PlaybackTexts.h"

#include <QKeyEvent>

namespace
{
std::string Text(const char* english)
{
    return PlaybackText(english).toStdString();
}

// Replaces one occurrence only, so repeated tokens can be filled one after the other. A text
// without the token comes back unchanged.
QString ReplaceFirst(QString text, const QString& token, const QString& value)
{
    const qsizetype at = text.indexOf(token);
    if (at >= 0)
        text.replace(at, token.size(), value);
    return text;
}
} // namespace

// The first "%u" takes the found count and the second the examined count, so a translation has to
// keep that order. 3 and 120 give "Searching 3 from 120".
QString SearchingText(uint32_t found, uint32_t examined)
{
    QString text = PlaybackText("%s %u from %u");
    text = ReplaceFirst(text, QStringLiteral("%s"), PlaybackText("Searching"));
    text = ReplaceFirst(text, QStringLiteral("%u"), QString::number(found));
    return ReplaceFirst(text, QStringLiteral("%u"), QString::number(examined));
}

CWndSearchedMKV::CWndSearchedMKV(QWidget* parent, std::shared_ptr<CSearchMKV::ProgressSinkIfc> sink)
    : CTreeList(parent), m_pool(CSearchMKV::GetInstance()), m_sink(std::move(sink))
{
    CreateFrame();
    InsertColumn(kColumnFiles, Text("Files"), true, kColumnLeft, 200);
    InsertColumn(kColumnCameraName, Text("Camera name"), true, kColumnLeft, 100);
    InsertColumn(kColumnCameraId, Text("Camera id"), true, kColumnLeft, 50);
    InsertColumn(kColumnStart, "Start time", true, kColumnLeft, 120);
    InsertColumn(kColumnEnd, Text("End time"), true, kColumnLeft, 120);
    InsertColumn(kColumnDuration, Text("Duration"), true, kColumnLeft, 80);
    connect(this, &CTreeList::beginDrag, this,
            [this](HTreeItem item, const QPoint&)
            {
                // Folder and status rows have no resource item, so no drag starts from them.
                if (std::optional<S_RESOURCE_ITEM> resource = DragItemOf(item))
                    m_drag.BeginDrag(this, *resource);
            });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index)
            {
                if (std::optional<S_RESOURCE_ITEM> resource = DragItemOf(Model().ItemOf(index)))
                    emit openResult(*resource);
            });
}

void CWndSearchedMKV::keyPressEvent(QKeyEvent* event)
{
    // Enter is used up only on a file row; on other rows it goes to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        if (std::optional<S_RESOURCE_ITEM> resource = DragItemOf(GetSelectedItem()))
        {
            emit openResult(*resource);
            return;
        }
    CTreeList::keyPressEvent(event);
}

CWndSearchedMKV::~CWndSearchedMKV()
{
    m_pool->ReleaseSearch(m_taskId);
}

// The item serves only as a map key and is not dereferenced, so null is allowed and gives no
// result.
std::optional<S_RESOURCE_ITEM> CWndSearchedMKV::DragItemOf(HTreeItem item) const
{
    auto it = m_files.find(item);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

// Drops the page's previous search, running or not, and its rows. Once m_taskId holds the new id,
// late messages of the old search no longer match and are ignored.
void CWndSearchedMKV::StartSearch(const CSearchMKV::TaskMKV& task)
{
    SPtr<CSearchMKV::ResultMKV> result(new CSearchMKV::ResultMKV);
    // Set before AddSearch, because the search may report progress as soon as it is queued.
    result->sink = m_sink;
    m_task = task;
    m_result = result;
    DeleteAllItems();
    // DeleteAllItems has freed the rows, so the status pointer and the m_files keys must be
    // dropped with them.
    m_status = nullptr;
    m_groupsShown = 0;
    m_files.clear();
    m_pool->CancelSearch(m_taskId);
    m_pool->ReleaseSearch(m_taskId);
    m_taskId = m_pool->AddSearch(*m_task, m_result);
    m_status = InsertItem(Text("Waiting"));
    SetRowSpanning(m_status, false);
}

// Rows and m_taskId stay as they are. OnSearchProgress tidies up when a message finds the result
// stopped.
void CWndSearchedMKV::Stop()
{
    m_pool->CancelSearch(m_taskId);
}

void CWndSearchedMKV::SetStatusText(const QString& text)
{
    // There is no row when new groups have just been added; inserting it now puts it last again.
    if (m_status == nullptr)
    {
        m_status = InsertItem(text.toStdString());
        SetRowSpanning(m_status, false);
    }
    else
        SetItemText(text.toStdString(), m_status, kColumnFiles);
    RedrawItemRow(m_status);
}

void CWndSearchedMKV::OnSearchProgress(uint32_t taskId)
{
    // An id of 0 means the page has no search under way.
    if (taskId == 0 || taskId != m_taskId)
        return;
    SPtr<CSearchMKV::ResultMKV> result = m_pool->GetProgress(taskId);
    if (!result)
        return;
    // Takes only the groups not shown yet: with 2 shown and 5 in the result, 3 are copied and
    // m_groupsShown becomes 5.
    const auto groups = result->CopyGroups(m_groupsShown);
    // New groups go last; the status row follows them again below.
    if (!groups.empty() && m_status != nullptr)
    {
        DeleteItem(m_status);
        m_status = nullptr;
    }
    for (const auto& group : groups)
    {
        HTreeItem folder = InsertItem(group->folder);
        for (const SearchResultRecord& record : group->records)
        {
            HTreeItem file = InsertItem(record.fileName, folder);
            SetItemText(record.cameraName, file, kColumnCameraName);
            SetItemText(std::to_string(record.cameraId), file, kColumnCameraId);
            SetItemText(LocaleDateTimeText(record.start).toStdString(), file, kColumnStart);
            SetItemText(LocaleDateTimeText(record.end).toStdString(), file, kColumnEnd);
            SetItemText(DurationToText(record.end - record.start), file, kColumnDuration);
            S_RESOURCE_ITEM item;
            item.kind = kResourceRecording;
            // Adds a slash only where the folder lacks one: "/rec" gives "/rec/a.mkv" and "/"
            // gives "/a.mkv".
            item.path = group->folder + (group->folder.size() > 0 && group->folder.back() == '/' ? "" : "/") +
                        record.fileName;
            item.begin = static_cast<uint64_t>(record.start);
            m_files[file] = item;
        }
        Expand(folder, true);
    }
    m_groupsShown += groups.size();
    bool finished = false, stopped = false;
    uint32_t found = 0, examined = 0;
    {
        // The four values are read under one lock so that they belong together. The lock is
        // released before the rows are changed.
        std::scoped_lock lock(CTaskExecutor::GetLock());
        finished = result->finished;
        stopped = result->stopped;
        found = result->found;
        examined = result->examined;
    }
    if (!finished && !stopped)
    {
        SetStatusText(SearchingText(found, examined));
        return;
    }
    if (m_status != nullptr)
        DeleteItem(m_status);
    // Must be null before ShowSkipped, which keeps its own row in m_status if files were skipped.
    m_status = nullptr;
    ShowSkipped();
    m_pool->ReleaseSearch(taskId);
    // Further messages for this id are now ignored. m_result is kept, so Result() still answers
    // for the ended search.
    m_taskId = 0;
}

void CWndSearchedMKV::ShowSkipped()
{
    std::vector<SearchSkippedFile> skipped;
    uint32_t count = 0;
    {
        // Copied under the lock, so the rows can be built without holding it.
        std::scoped_lock lock(CTaskExecutor::GetLock());
        skipped = m_result->skippedFiles;
        count = m_result->skipped;
    }
    if (count == 0)
        return;
    // The number comes from the result's counter, not from the length of the list. The row stays
    // until StartSearch clears the page.
    m_status = InsertItem(
        ReplaceFirst(PlaybackText("Not searched: %u"), QStringLiteral("%u"), QString::number(count))
            .toStdString());
    SetRowSpanning(m_status, false);
    for (const SearchSkippedFile& file : skipped)
    {
        HTreeItem row = InsertItem(file.path + " - " + Text(file.reason.c_str()), m_status);
        SetRowSpanning(row, false);
    }
}
