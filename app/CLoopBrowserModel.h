// What the loop-file browser shows, as a Qt model, and how it walks: the
// mounted volumes ("My Computer"), the subfolders of a folder with their
// loop-directory mark and a last "[..]" row, or, in a loop directory, the
// loop's tags (one row per continuous fragment), recordings and break
// segments as the loop lists them. Listing runs off the GUI thread in pages;
// every navigation stops the listing under way. The loops are opened
// through the browser's own registry, whose idle loops a 60-second timer
// closes. GUI thread only.
#pragma once

#include "app/CListingWorker.h"
#include "base/SPtr.h"
#include "storage/LoopFileListEntry.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CMFCRecordings;
class CMetaFileSystem2;

// The browser's path arithmetic: paths end in "/", the empty path is "My
// Computer".
namespace LoopBrowserPath
{
std::string Enter(const std::string& path, const std::string& name);
std::string Up(const std::string& path);
// The path itself when it can be read, else its nearest readable parent,
// else empty.
std::string NearestExisting(const std::string& path);
// The first `levels` levels of a path (0: empty).
std::string Level(const std::string& path, int levels);
int LevelCount(const std::string& path);
} // namespace LoopBrowserPath

class CLoopBrowserModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum EColumn
    {
        kColNo,
        kColName,
        kColDescription,
        kColStart,
        kColEnd,
        kColDuration,
        kColumnCount
    };
    // Image indices: folder list and loop list.
    enum EImage
    {
        kImageFolder = 0,
        kImageLoopDir = 1,
        kImageUp = 2,
        kImageSegment = 100,
        kImageEntry = 101,
        kImageTag = 102,
    };
    static constexpr size_t kFirstPage = 64;
    static constexpr size_t kPage = 256;
    static constexpr int kPurgeMs = 60000;

    explicit CLoopBrowserModel(QObject* parent = nullptr);
    ~CLoopBrowserModel() override;

    // Shows `path` (empty: the volumes).
    void SetPath(const std::string& path);
    const std::string& Path() const { return m_path; }
    bool IsLoop() const { return m_isLoop; }
    bool Listing() const { return m_listing; }
    void GoUp();
    // Opens row `row`: a loop row asks for its recording to be opened, a
    // folder row enters the folder, "[..]" goes up.
    void OpenRow(int row);
    // A click on a column header of the loop list.
    void SortByColumnClick(int column);
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }
    void SetImages(std::map<int, QIcon> images) { m_images = std::move(images); }
    // Closes the registry's idle loops on the worker (the 60-second timer).
    void PurgeIdleLoops();
    const QTimer& PurgeTimer() const { return m_purge; }
    // Blocks until the worker has nothing queued or running, housekeeping included.
    void WaitForWorker() const;
    // The registry the browser opens loops through.
    CMFCRecordings& Registry() { return *m_registry; }
    // The listing entry and times of a loop row.
    const LoopFileListEntry* EntryAt(int row) const;
    void RangeAt(int row, uint64_t& start, uint64_t& end) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Rows of a loop are dragged onto a display as recordings with their time range.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

signals:
    void pathChanged(const QString& path);
    // The view switches between folders ("System folders", "Browse") and a loop ("Tav files", "Play").
    void modeChanged(bool isLoop);
    void listingChanged(bool listing);
    // A loop row was opened: its recording and time range (100 ns since 1601).
    void openRecording(const QString& path, quint64 start, quint64 end);
    // The loop directory could not be opened; the browser went up one level.
    void loopOpenFailed(const QString& path);

protected:
    void customEvent(QEvent* event) override;

private:
    struct Row
    {
        std::shared_ptr<const LoopFileListEntry> entry; // loop rows only
        uint64_t start = 0;
        uint64_t end = 0;
        int order = 0; // place in the listing
        int image = 0;
        QString texts[kColumnCount];
        // What the row opens inside the loop: the entry's own name; for a
        // tag, which is no recording of its own, the loop's video (named by
        // the loop) over the tag's fragment.
        std::string openName;
    };

    void Fill();
    // The worker has told whether `path` is a loop directory: list it.
    void StartListing(const std::string& path, bool isLoop);
    void ListFolders(const std::string& path);
    void ListLoop(const std::string& path);
    void AppendRows(std::vector<Row>&& rows);
    void SortRows();
    void FinishListing();
    void ReleaseLoop();
    // "loop directory\name" of a loop row.
    std::string RecordingPath(const Row& row) const;

    std::shared_ptr<CMFCRecordings> m_registry;
    std::string m_path;
    bool m_isLoop = false;
    bool m_listing = false;
    SPtr<CMetaFileSystem2> m_loop; // the loop open at present, one use of the registry
    std::deque<Row> m_rows;        // grows page by page without moving what it holds
    int m_sortColumn = -1;
    bool m_ascending = true;
    std::map<int, QIcon> m_images;
    QTimer m_purge;
    CListingWorker m_worker; // last: stopped before the rest goes
};
