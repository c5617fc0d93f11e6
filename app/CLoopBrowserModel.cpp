// The loop-file browser's rows, listings, navigation and sorting.
#include "app/CLoopBrowserModel.h"

#include "app/CTranslator.h"
#include "app/FolderListing.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "playback/ResourceItem.h"
#include "storage/CMFCRecordings.h"
#include "storage/CMetaFileSystem2.h"

#include <algorithm>
#include <dirent.h>
#include <list>

namespace
{
// Goes through the program's own translator, not Qt's tr(), so the English text passed in doubles
// as the lookup key. The result is converted from UTF-8.
QString Tr(const char* text)
{
    return QString::fromStdString(CTranslator::Instance().TranslateUtf8(text));
}

// The rows keep their raw UTC values for sorting and opening. Only the text made here is shifted
// to local time, so a change of format never affects what openRecording hands out.
QString TimeText(uint64_t fileTime)
{
    return QString::fromStdString(FileTimeToLocaleText(FileTimeUtcToLocal(static_cast<int64_t>(fileTime))));
}

// The time of the picture a tag marks (its start sector's); 0 when the
// loop cannot tell.
uint64_t TagSectorTime(CMetaFileSystem2& loop, const std::string& tagName)
{
    // A zero result from GetRecordingInfo means success. A failed call, an absent entry and an
    // entry without streams all end as 0, which the caller then shows as the start time.
    std::unique_ptr<LoopFileListEntry> info;
    if (loop.GetRecordingInfo(tagName, info, true, false) != 0 || !info || info->streams.empty())
        return 0;
    return info->streams.front().m_time;
}

// Opens the directory instead of asking for its attributes: this fails for a plain file and for a
// folder without read permission too, and in both cases a listing would have nothing to show.
bool Readable(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    closedir(dir);
    return true;
}
} // namespace

namespace LoopBrowserPath
{
// A name that begins with "/" replaces the path, which is how a volume root is entered from the
// empty path. Enter("/mnt/", "cam") gives "/mnt/cam/", and Enter("", "/media/x") gives
// "/media/x/". The result ends in "/", as the other path functions expect.
std::string Enter(const std::string& path, const std::string& name)
{
    std::string out = !name.empty() && name.front() == '/' ? name : path + name;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

// The closing slash is dropped first, or the search for the last slash would find that one and the
// path would stay where it is. "/mnt/cam/" becomes "/mnt/", and "/" becomes the empty path, the
// list of volumes.
std::string Up(const std::string& path)
{
    std::string out = path;
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    const size_t slash = out.rfind('/');
    return slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
}

std::string NearestExisting(const std::string& pathIn)
{
    std::string path = pathIn;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Up() shortens a path that ends in "/" at every turn, so the loop ends at the latest with the
    // empty path. With "/mnt/a/b/" gone and "/mnt/" readable, "/mnt/a/" is tried in between.
    while (!path.empty() && !Readable(path))
        path = Up(path);
    return path;
}

// Cuts behind the slash number `levels`, so the root is a level of its own: of "/mnt/cam/", level
// 1 is "/", level 2 is "/mnt/" and level 3 the whole path. A path with fewer levels comes back
// unchanged.
std::string Level(const std::string& path, int levels)
{
    size_t end = 0;
    for (int i = 0; i < levels; ++i)
    {
        const size_t slash = path.find('/', end);
        if (slash == std::string::npos)
            return path;
        end = slash + 1;
    }
    return path.substr(0, end);
}

// Counts slashes, so it fits Level() only for paths with their closing slash: "/mnt/cam/" has 3
// levels, and Level(path, 3) is the path itself.
int LevelCount(const std::string& path)
{
    return static_cast<int>(std::count(path.begin(), path.end(), '/'));
}
} // namespace LoopBrowserPath

CLoopBrowserModel::CLoopBrowserModel(QObject* parent)
    : QAbstractTableModel(parent), m_registry(std::make_shared<CMFCRecordings>()), m_worker(this)
{
    // The worker gets this object as the receiver of its results, which come back as events
    // through customEvent. The registry is shared so that a queued job can hold it on its own.
    m_purge.setInterval(kPurgeMs);
    connect(&m_purge, &QTimer::timeout, this, &CLoopBrowserModel::PurgeIdleLoops);
    m_purge.start();
}

void CLoopBrowserModel::PurgeIdleLoops()
{
    // The job takes its own reference to the registry and does not touch the model. It is queued
    // as uncancellable because Fill cancels the pending work at every navigation, and housekeeping
    // must not get lost with it.
    std::shared_ptr<CMFCRecordings> registry = m_registry;
    m_worker.QueueUncancellable([registry] { registry->PurgeIdleLoops(); });
}

void CLoopBrowserModel::WaitForWorker() const
{
    m_worker.WaitIdle();
}

CLoopBrowserModel::~CLoopBrowserModel()
{
    // The timer stops before the registry is moved out below, since PurgeIdleLoops would otherwise
    // hand an empty pointer to the worker.
    m_purge.stop();
    // The loop is given back, and the registry closes what it opened, on the
    // worker: both may wait for a loop's own threads.
    m_worker.QueueUncancellable([registry = std::move(m_registry), loop = std::move(m_loop)]() mutable {
        if (loop)
            registry->ReleaseLoop(loop.Get());
        // Order matters: the use is given back, then the reference to the loop is dropped, and the
        // registry that opened it goes last. The lambda is mutable because it empties its own
        // captures.
        loop = nullptr;
        registry.reset();
    });
}

// Establishes the closing slash that Enter, Up and the path comparison by levels rely on. Setting
// the path already shown is no shortcut: it lists the folder again.
void CLoopBrowserModel::SetPath(const std::string& path)
{
    m_path = path;
    if (!m_path.empty() && m_path.back() != '/')
        m_path += '/';
    Fill();
}

void CLoopBrowserModel::GoUp()
{
    // The empty path is the top. ListLoop also comes here when a loop directory cannot be opened.
    if (m_path.empty())
        return;
    SetPath(LoopBrowserPath::Up(m_path));
}

// Gives back the one use of the registry that m_loop stands for. The member is emptied at once
// while the release itself is queued, so a second call finds nothing and the use is not given back
// twice.
void CLoopBrowserModel::ReleaseLoop()
{
    if (!m_loop)
        return;
    // The registry lock may be held by an opening on the worker: release there.
    std::shared_ptr<CMFCRecordings> registry = m_registry;
    SPtr<CMetaFileSystem2> loop = m_loop;
    m_loop = nullptr;
    m_worker.QueueUncancellable([registry, loop] { registry->ReleaseLoop(loop.Get()); });
}

// Starts every navigation: the old listing is cancelled, the view emptied, and the worker asked
// what kind of folder this is. The answer continues in StartListing. The loop held so far stays
// open until StartListing or ListLoop decides about it.
void CLoopBrowserModel::Fill()
{
    // Comes before the rows are cleared, so pages of the previous folder are not appended to the
    // new one.
    m_worker.CancelPending();
    beginResetModel();
    m_rows.clear();
    endResetModel();
    emit pathChanged(QString::fromStdString(m_path));
    m_listing = true;
    emit listingChanged(true);
    // Whether the folder is a loop directory is asked on the worker too: a
    // network folder may take its time to answer.
    m_worker.Queue(
        [this, path = m_path](const CListingWorker::Context& context)
        {
            const bool isLoop = CMFCRecordings::IsLoopDirectory(path);
            context.Post([this, path, isLoop] { StartListing(path, isLoop); });
        });
}

// Runs on the GUI thread. columnCount depends on m_isLoop (six columns or one), so the flag may
// change only between beginResetModel and endResetModel, or the view would work with a stale
// column count.
void CLoopBrowserModel::StartListing(const std::string& path, bool isLoop)
{
    beginResetModel();
    m_rows.clear();
    // Going from one loop directly to another keeps the chosen sorting; a change between folders
    // and loop drops it. Folder rows must not be sorted, because SortRows reads their entry, which
    // is null.
    if (m_isLoop != isLoop)
        m_sortColumn = -1, m_ascending = true;
    m_isLoop = isLoop;
    endResetModel();
    emit modeChanged(m_isLoop);
    if (m_isLoop)
        ListLoop(path);
    else
    {
        // Only the folder branch releases here. For a loop, ListLoop exchanges the old use for the
        // new one after the opening, so reopening the same loop does not leave it idle in between.
        ReleaseLoop();
        ListFolders(path);
    }
}

void CLoopBrowserModel::FinishListing()
{
    m_listing = false;
    emit listingChanged(false);
}

void CLoopBrowserModel::ListFolders(const std::string& path)
{
    m_worker.Queue(
        [this, path](const CListingWorker::Context& context)
        {
            // Carries rows to the GUI thread. The lambda is mutable so that the rows can be moved
            // on into the model. The flag `last` ends the listing in the same event as the final
            // rows.
            auto post = [&](std::vector<Row>&& rows, bool last)
            {
                return context.Post(
                    [this, rows = std::move(rows), last]() mutable
                    {
                        AppendRows(std::move(rows));
                        if (last)
                            FinishListing();
                    });
            };
            // The volumes come in one batch and get no "[..]" row, as nothing lies above them.
            if (path.empty())
            {
                std::vector<Row> rows;
                for (const DriveEntry& drive : ListDrives())
                {
                    Row row;
                    // The drive type is used as the image index as it is, so the map given to
                    // SetImages needs keys for these values beside those of EImage.
                    row.image = drive.type;
                    row.texts[0] = QString::fromStdString(drive.root);
                    rows.push_back(std::move(row));
                }
                post(std::move(rows), true);
                return;
            }
            ListSubfolders(path, kPage,
                           [&](std::vector<SubfolderEntry>&& page)
                           {
                               std::vector<Row> rows;
                               rows.reserve(page.size());
                               for (SubfolderEntry& entry : page)
                               {
                                   Row row;
                                   row.image = entry.isLoop ? kImageLoopDir : kImageFolder;
                                   row.texts[0] = QString::fromStdString(entry.name);
                                   rows.push_back(std::move(row));
                               }
                               // The outcome of the post is the callback's answer to
                               // ListSubfolders; false means that the listing was cancelled.
                               return post(std::move(rows), false);
                           });
            // Posted after all pages, also when the folder gave no subfolder, so there is a way
            // back out of an empty one. OpenRow relies on this row being the last.
            Row up;
            up.image = kImageUp;
            up.texts[0] = QStringLiteral("[..]");
            std::vector<Row> last;
            last.push_back(std::move(up));
            post(std::move(last), true);
        });
}

void CLoopBrowserModel::ListLoop(const std::string& path)
{
    std::shared_ptr<CMFCRecordings> registry = m_registry;
    m_worker.Queue(
        [this, registry, path](const CListingWorker::Context& context)
        {
            // OpenLoop takes a use of the registry that has to be given back once. From here it
            // ends up in m_loop, in giveBack or in the direct release below.
            SPtr<CMetaFileSystem2> loop = registry->OpenLoop(path);
            if (!loop)
            {
                context.Post(
                    [this, path]
                    {
                        // The listing ends before GoUp starts the next one. The other way round,
                        // FinishListing would clear the flag that the new listing has just set.
                        FinishListing();
                        emit loopOpenFailed(QString::fromStdString(path));
                        GoUp();
                    });
                return;
            }
            // The use just taken replaces the one held so far.
            auto giveBack = [this, registry, loop]
            { m_worker.QueueUncancellable([registry, loop] { registry->ReleaseLoop(loop.Get()); }); };
            // giveBack covers a result that was posted but is dropped before delivery; it may run
            // off the worker and therefore queues the release. When the post itself is refused,
            // this code is already on the worker and releases directly.
            if (!context.Post(
                    [this, loop]
                    {
                        ReleaseLoop();
                        m_loop = loop;
                    },
                    giveBack))
            {
                registry->ReleaseLoop(loop.Get());
                return;
            }
            std::string loopName, loopDescription;
            int loopId = 0;
            loop->GetLoopInfo(loopName, loopDescription, loopId);
            RecordingListRequest request;
            request.filter = &FileListAnyFilter::Shared();
            // Counts on across the pages, so each row of the listing has its own number. SortRows
            // uses it as the identity of a row.
            int order = 0;
            // The first page is short (64) so that the list fills quickly; the following ones take
            // 256 entries.
            size_t pageSize = kFirstPage;
            bool failed = false;
            while (request.phase != RecordingListRequest::kFinished && !context.Cancelled())
            {
                std::vector<std::unique_ptr<LoopFileListEntry>> entries;
                // The count goes in as the page size and is changed by the call, so it is set anew
                // for each page. A zero afterwards marks the last page.
                request.count = static_cast<uint32_t>(pageSize);
                if (loop->EnumRecordings(entries, request) != 0)
                {
                    failed = true;
                    break;
                }
                std::vector<Row> rows;
                rows.reserve(entries.size());
                for (auto& owned : entries)
                {
                    // Shared, because a tag can become several rows that all refer to the same
                    // entry.
                    std::shared_ptr<const LoopFileListEntry> entry(owned.release());
                    auto add = [&](uint64_t start, uint64_t end)
                    {
                        Row row;
                        row.entry = entry;
                        row.start = start;
                        row.end = end;
                        row.order = order++;
                        row.openName = entry->kind == LoopFileListEntry::kTag ? loopName : entry->name;
                        row.image = entry->kind == LoopFileListEntry::kSegment ? kImageSegment
                                    : entry->kind == LoopFileListEntry::kTag   ? kImageTag
                                                                               : kImageEntry;
                        // The number counts from 1 and belongs to the row: it moves along when the
                        // list is sorted.
                        row.texts[kColNo] = QString::number(row.order + 1);
                        row.texts[kColName] = QString::fromStdString(entry->name);
                        row.texts[kColDescription] = QString::fromStdString(entry->description);
                        row.texts[kColStart] = TimeText(start);
                        // An open end (a tag without times) shows no end and no duration.
                        const bool openEnd = end == 0 && entry->kind == LoopFileListEntry::kTag;
                        row.texts[kColEnd] = openEnd ? QString() : TimeText(end);
                        row.texts[kColDuration] =
                            openEnd ? QString()
                                    : QString::fromStdString(DurationToText(
                                          end >= start ? static_cast<int64_t>(end - start) : 0));
                        rows.push_back(std::move(row));
                    };
                    if (entry->kind == LoopFileListEntry::kTag && entry->startTime == 0 &&
                        entry->endTime == 0)
                    {
                        // A tag without times marks no stretch of the loop:
                        // asked for the fragments of its window, the loop
                        // would give every stretch it holds, one row each. It
                        // is one row, open-ended from the picture it marks.
                        add(TagSectorTime(*loop, entry->name), 0);
                    }
                    else if (entry->kind == LoopFileListEntry::kTag)
                    {
                        std::list<VideoFragmentSpan> spans;
                        // A tag whose window spans a gap yields one row per continuous stretch,
                        // and a tag whose window yields no spans gets no row.
                        loop->GetVideoFragments(spans, entry->startTime, entry->endTime);
                        for (const VideoFragmentSpan& span : spans)
                            add(span.start, span.end);
                    }
                    else
                    {
                        add(entry->startTime, entry->endTime);
                    }
                }
                // Read before the post. The last page may be empty; it is posted all the same, and
                // AppendRows ignores it.
                const bool finished = request.count == 0;
                if (!context.Post([this, rows = std::move(rows)]() mutable { AppendRows(std::move(rows)); }))
                    return;
                if (finished)
                    break;
                pageSize = kPage;
            }
            context.Post(
                [this, failed]
                {
                    // The pages shown before the failure are taken away again, so a partial list
                    // does not pass for the whole loop.
                    if (failed)
                    {
                        beginResetModel();
                        m_rows.clear();
                        endResetModel();
                    }
                    FinishListing();
                });
        });
}

void CLoopBrowserModel::AppendRows(std::vector<Row>&& rows)
{
    // Qt expects an inserted range to hold at least one row, so an empty page must not reach
    // beginInsertRows.
    if (rows.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (Row& row : rows)
        m_rows.push_back(std::move(row));
    endInsertRows();
    // A page arriving while a sorting is active is sorted in at once, over all rows held so far.
    if (m_sortColumn >= 0)
        SortRows();
}

void CLoopBrowserModel::SortByColumnClick(int column)
{
    if (!m_isLoop || column < 0 || column >= kColumnCount)
        return;
    // A second click on the same column turns the direction round; another column starts
    // ascending.
    if (column == m_sortColumn)
        m_ascending = !m_ascending;
    else
    {
        m_sortColumn = column;
        m_ascending = true;
    }
    SortRows();
}

void CLoopBrowserModel::SortRows()
{
    const int column = m_sortColumn;
    auto compare = [column](const Row& a, const Row& b) -> int
    {
        // Compares instead of subtracting, because the times are unsigned 64-bit values whose
        // difference would not fit the int result.
        auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (column)
        {
        case kColName:
            return cmp(a.entry->name, b.entry->name);
        case kColDescription:
            return cmp(a.entry->description, b.entry->description);
        case kColStart:
            return cmp(a.start, b.start);
        case kColEnd:
            return cmp(a.end, b.end);
        case kColDuration:
            return cmp(a.end - a.start, b.end - b.start);
        default:
            return cmp(a.order, b.order);
        }
    };
    const bool ascending = m_ascending;
    // Has to be sent before a row moves, so that views can note their persistent indexes
    // (selection, current row) by the old places.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> before(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        before[i] = m_rows[i].order;
    // A stable sort keeps rows with equal keys in their previous order: sorted by name and then by
    // start, rows of the same start stay in name order. Descending turns the comparison round, not
    // the list, so this holds there too.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&](const Row& a, const Row& b)
                     {
                         const int r = compare(a, b);
                         return ascending ? r < 0 : r > 0;
                     });
    // Persistent indexes follow their rows.
    std::map<int, int> newPlace;
    for (size_t i = 0; i < m_rows.size(); ++i)
        newPlace[m_rows[i].order] = static_cast<int>(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex& index : from)
    {
        // Old row to listing number to new row. If the numbers 0, 1, 2 become 2, 0, 1, an index on
        // row 1 carries number 1 and moves to row 2.
        const int order = before[static_cast<size_t>(index.row())];
        to.push_back(index.sibling(newPlace[order], index.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CLoopBrowserModel::OpenRow(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    const Row& chosen = m_rows[static_cast<size_t>(row)];
    if (m_isLoop)
    {
        if (!chosen.entry)
            return;
        emit openRecording(QString::fromStdString(RecordingPath(chosen)), chosen.start, chosen.end);
        return;
    }
    // The image is checked beside the position, because a plain folder can be the last row while
    // pages are still arriving. In the other branch Enter builds its string before SetPath clears
    // the rows that `chosen` refers to.
    if (!m_path.empty() && row == static_cast<int>(m_rows.size()) - 1 && chosen.image == kImageUp)
        GoUp();
    else
        SetPath(LoopBrowserPath::Enter(m_path, chosen.texts[0].toStdString()));
}

// The backslash separates the directory from the name inside the loop: "/mnt/loop/" and "Cam1"
// give "/mnt/loop\Cam1". Needs a loop row, since the fallback reads the entry.
std::string CLoopBrowserModel::RecordingPath(const Row& row) const
{
    std::string loopDir = m_path;
    if (!loopDir.empty() && loopDir.back() == '/')
        loopDir.pop_back();
    return loopDir + "\\" + (row.openName.empty() ? row.entry->name : row.openName);
}

Qt::ItemFlags CLoopBrowserModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && m_isLoop && index.row() < static_cast<int>(m_rows.size()) &&
        m_rows[static_cast<size_t>(index.row())].entry)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList CLoopBrowserModel::mimeTypes() const
{
    return {QString::fromLatin1(kResourceItemMimeType), QString::fromLatin1(kResourceRangeMimeType)};
}

QMimeData* CLoopBrowserModel::mimeData(const QModelIndexList& indexes) const
{
    // A selected row arrives as one index per column, and a drag carries one recording: the first
    // index that can be dragged decides. Qt takes over the returned object, and null means that
    // there is nothing to drag.
    for (const QModelIndex& index : indexes)
        if (flags(index) & Qt::ItemIsDragEnabled)
        {
            const Row& row = m_rows[static_cast<size_t>(index.row())];
            S_RESOURCE_ITEM item;
            item.kind = kResourceRecording;
            item.path = RecordingPath(row);
            item.begin = row.start;
            item.end = row.end;
            auto* data = new QMimeData;
            PutResourceItem(*data, item);
            return data;
        }
    return nullptr;
}

// The entry belongs to the row, so the pointer must not be kept across a navigation. Folder rows
// give null as well.
const LoopFileListEntry* CLoopBrowserModel::EntryAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    return m_rows[static_cast<size_t>(row)].entry.get();
}

void CLoopBrowserModel::RangeAt(int row, uint64_t& start, uint64_t& end) const
{
    // Both outputs are set in any case. A row out of range gives 0 and 0, and an open-ended tag
    // has a start but an end of 0.
    start = end = 0;
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    start = m_rows[static_cast<size_t>(row)].start;
    end = m_rows[static_cast<size_t>(row)].end;
}

int CLoopBrowserModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table: Qt asks with a valid parent for the children of a cell, and there
    // are none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CLoopBrowserModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_isLoop ? kColumnCount : 1);
}

QVariant CLoopBrowserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole && index.column() < kColumnCount)
        return row.texts[index.column()];
    // The picture belongs to the name, which is column 1 in a loop and column 0 among folders. An
    // index without an icon in the map shows none.
    if (role == Qt::DecorationRole && index.column() == (m_isLoop ? kColName : 0))
    {
        auto it = m_images.find(row.image);
        return it == m_images.end() ? QVariant() : QVariant(it->second);
    }
    return {};
}

QVariant CLoopBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (!m_isLoop)
        return section == 0 ? Tr("Name") : QVariant();
    static const char* const kHeadings[kColumnCount] = {"No",         "Name",     "Description",
                                                        "Start time", "End time", "Duration"};
    return section >= 0 && section < kColumnCount ? Tr(kHeadings[section]) : QVariant();
}

// The second half of every worker job: Deliver takes the posted result here on the GUI thread,
// where the rows may be changed.
void CLoopBrowserModel::customEvent(QEvent* event)
{
    if (event->type() == CListingResultEvent::EventType())
        m_worker.Deliver(static_cast<CListingResultEvent&>(*event));
}
