// The resource tree's items, folder listings and menu commands.
#include "app/CResourceTreeModel.h"

#include "app/CTranslator.h"
#include "app/FolderListing.h"
#include "db/CDBRecord.h"

#include <QMimeData>

namespace
{
// Holds the resource tree: a hidden root, the "Recordings" item, the folders under it and their
// recordings. Rebuild takes the folders from the program folder and the T_FOLDER_SOURCE table;
// AddFolder gives each a serial and ListFolder queues its listing on the worker. The names come
// back in pages that customEvent delivers, so nodes change only on the model's thread. A page
// finds its folder by serial, not by pointer, and a folder may therefore be removed or listed
// again while its listing still runs.
std::string Tr(const char* text)
{
    return CTranslator::Instance().TranslateUtf8(text);
}

// "/rec" becomes "/rec/" and "/rec/" stays as it is, so a file name can simply be appended. An
// empty path would become "/", which is why AddFolder turns it away first.
std::string WithSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path : path + "/";
}
} // namespace

CResourceTreeModel::CResourceTreeModel(CDBLink* link, std::string programFolder, QObject* parent)
    : QAbstractItemModel(parent), m_link(link), m_programFolder(std::move(programFolder)), m_worker(this)
{
}

CResourceTreeModel::~CResourceTreeModel() = default;

// Throws the whole tree away and makes it anew; every node pointer and index held from before is
// invalid afterwards.
void CResourceTreeModel::Rebuild()
{
    beginResetModel();
    // Ends the running listings and also disarms pages already posted. Serials are not started
    // afresh, so an old page cannot match a new folder either.
    for (auto& [serial, stop] : m_listing)
        *stop = true;
    m_listing.clear();
    m_bySerial.clear();
    m_root.children.clear();
    m_recordingsRoot = nullptr;
    auto root = std::make_unique<Node>();
    root->item = {kResourceRecordingsRoot, 0, {}};
    root->text = Tr("Recordings");
    root->image = kImageFolder;
    root->parent = &m_root;
    m_recordingsRoot = root.get();
    m_root.children.push_back(std::move(root));
    endResetModel();
    emit listingChanged(false);

    // Only after the reset has ended, since AddFolder announces its own row insertions. Id 0 marks
    // the program folder, which has no row in the table and cannot be deleted from the view.
    AddFolder(m_programFolder, 0);
    CDBRecord record(m_link);
    // Without a database link the tree shows just the program folder.
    if (m_link && record.Query("SELECT FOLDER_SOURCE_ID,FOLDER_NAME FROM T_FOLDER_SOURCE;") == kDBOk)
        for (; !record.IsEmpty(); record.Next())
            AddFolder(record.GetField("FOLDER_NAME").AsString(), record.GetField("FOLDER_SOURCE_ID").AsInt());
}

// Appends a folder and starts its listing. Returns null, with nothing changed, for an empty path
// or before Rebuild has made the "Recordings" item.
CResourceTreeModel::Node* CResourceTreeModel::AddFolder(const std::string& path, int32_t id)
{
    if (path.empty() || !m_recordingsRoot)
        return nullptr;
    const std::string folder = WithSlash(path);
    const int row = static_cast<int>(m_recordingsRoot->children.size());
    beginInsertRows(IndexOf(m_recordingsRoot), row, row);
    auto node = std::make_unique<Node>();
    node->item = {kResourceFolder, id, folder};
    node->text = folder;
    node->image = kImageFolder;
    node->parent = m_recordingsRoot;
    node->serial = m_nextSerial++;
    Node* raw = node.get();
    // Registered before the listing starts, because its pages look the folder up here.
    m_bySerial[raw->serial] = raw;
    m_recordingsRoot->children.push_back(std::move(node));
    endInsertRows();
    ListFolder(raw);
    return raw;
}

// Signals only when the last listing ends: with two folders busy, the first to finish emits
// nothing and the second emits listingChanged(false). The start is signalled by ListFolder, which
// enters the stop flag itself.
void CResourceTreeModel::SetListing(uint64_t serial, bool listing)
{
    const bool before = !m_listing.empty();
    if (!listing)
        m_listing.erase(serial);
    if (before != !m_listing.empty())
        emit listingChanged(!m_listing.empty());
}

// Lists a folder from scratch, for a new folder as well as for a refresh. Refreshing the only busy
// folder emits listingChanged(false) and then true.
void CResourceTreeModel::ListFolder(Node* folder)
{
    StopListing(folder);
    ClearChildren(folder);
    // Each listing gets its own flag. A refreshed folder keeps its serial, so the flag alone tells
    // late pages of the old listing from those of the new one.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const bool before = !m_listing.empty();
    m_listing[folder->serial] = stop;
    if (!before)
        emit listingChanged(true);
    // Copied here because the node may be gone by the time the worker runs.
    const uint64_t serial = folder->serial;
    const std::string path = folder->item.path;
    m_worker.Queue(
        [this, serial, path, stop](const CListingWorker::Context& context)
        {
            // Runs on the worker: touches only its copies and posts pages.
            auto apply = [this, serial, stop](std::vector<std::string> names, bool last)
            {
                // The outer lambda runs on the worker and only packs the names; this inner one
                // runs on delivery and may touch the tree.
                return [this, serial, stop, names = std::move(names), last]()
                {
                    // Tested again on delivery, as the listing may have been stopped after the
                    // page was posted.
                    if (*stop)
                        return;
                    auto it = m_bySerial.find(serial);
                    if (it == m_bySerial.end())
                        return;
                    Node* folderNode = it->second;
                    // The closing page has no names, and beginInsertRows must not get a last row
                    // before the first: with 5 children it would be 5 to 4.
                    if (!names.empty())
                    {
                        // Pages are appended in the order they arrive: after 100 rows, a page of
                        // 40 fills rows 100 to 139.
                        const int first = static_cast<int>(folderNode->children.size());
                        beginInsertRows(IndexOf(folderNode), first,
                                        first + static_cast<int>(names.size()) - 1);
                        for (const std::string& name : names)
                        {
                            auto file = std::make_unique<Node>();
                            file->item = {kResourceRecording, 0, folderNode->item.path + name};
                            file->text = name;
                            file->image = kImageRecording;
                            file->parent = folderNode;
                            folderNode->children.push_back(std::move(file));
                        }
                        endInsertRows();
                    }
                    if (last)
                        SetListing(serial, false);
                };
            };
            ListRecordingFiles(path, kPageSize,
                               [&](std::vector<std::string>&& page)
                               {
                                   if (*stop || context.Cancelled())
                                       return false;
                                   return context.Post(apply(std::move(page), false));
                               });
            // Posted even when no recording was found, since this closing page is what takes an
            // undisturbed listing out of m_listing.
            if (!*stop)
                context.Post(apply({}, true));
        });
}

void CResourceTreeModel::StopListing(Node* folder)
{
    auto it = m_listing.find(folder->serial);
    if (it == m_listing.end())
        return;
    *it->second = true;
    // Last, because it erases the entry and makes the iterator invalid. The flag itself lives on
    // in the worker's copy of the pointer.
    SetListing(folder->serial, false);
}

// Meant for a folder, whose recordings have no serials. A node with folders below it needs
// ForgetSerials first, or m_bySerial would keep pointers to freed nodes.
void CResourceTreeModel::ClearChildren(Node* node)
{
    if (node->children.empty())
        return;
    beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->children.size()) - 1);
    node->children.clear();
    endRemoveRows();
}

// Stops the listings of a node and of all below it and drops their serials; it has to run while
// the nodes still exist. Serial 0 means an item that is never listed.
void CResourceTreeModel::ForgetSerials(Node* node)
{
    if (node->serial)
    {
        StopListing(node);
        m_bySerial.erase(node->serial);
    }
    for (auto& child : node->children)
        ForgetSerials(child.get());
}

// The node must be in the tree and have a parent: the search for its row ends only when it is
// found.
void CResourceTreeModel::RemoveNode(Node* node)
{
    Node* owner = node->parent;
    int row = 0;
    while (owner->children[static_cast<size_t>(row)].get() != node)
        ++row;
    ForgetSerials(node);
    beginRemoveRows(IndexOf(owner), row, row);
    owner->children.erase(owner->children.begin() + row);
    endRemoveRows();
}

// The 0 between two entries is not a command: CommandText has no text for it and RunCommand
// refuses it.
std::vector<int> CResourceTreeModel::CommandsFor(int32_t kind)
{
    switch (kind)
    {
    case kResourceRecordingsRoot:
        return {kCmdAddFolder, 0, kCmdRefresh};
    case kResourceFolder:
        return {kCmdDeleteFolder, 0, kCmdRefresh};
    default:
        return {kCmdRefresh};
    }
}

std::string CResourceTreeModel::CommandText(int command)
{
    switch (command)
    {
    case kCmdRefresh:
        return Tr("Refresh");
    case kCmdAddFolder:
        return Tr("Add new folder");
    case kCmdDeleteFolder:
        return Tr("Delete folder");
    default:
        return {};
    }
}

// False means that the command does not fit the item. A cancelled question or a failed insert
// still returns true, with the tree unchanged.
bool CResourceTreeModel::RunCommand(const QModelIndex& index, int command, CResourcePrompts& prompts)
{
    Node* node = NodeOf(index);
    if (!node)
        return false;
    switch (command)
    {
    case kCmdRefresh:
        // A folder is listed again by itself; from any other item, a recording included, the whole
        // tree is rebuilt and `node` no longer exists afterwards.
        if (node->item.kind == kResourceFolder)
            ListFolder(node);
        else
            Rebuild();
        return true;
    case kCmdAddFolder:
    {
        if (node->item.kind != kResourceRecordingsRoot)
            return false;
        const std::string path = prompts.ChooseFolder();
        if (path.empty())
            return true;
        CDBRecord record(m_link);
        // %Q puts the name in quotes and doubles those inside it, so a folder name with an
        // apostrophe stays one SQL string.
        if (record.Query("INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES(%Q)", path.c_str()) != kDBOk)
            return true;
        int id = 0;
        // Asked right after the insert, before another one on this link can change the answer. The
        // folder needs this id so that "Delete folder" finds its row.
        record.QueryInt(id, "SELECT last_insert_rowid()");
        if (Node* folder = AddFolder(path, id))
        {
            emit expandRequested(IndexOf(folder));
            emit expandRequested(IndexOf(m_recordingsRoot));
        }
        return true;
    }
    case kCmdDeleteFolder:
        if (node->item.kind != kResourceFolder)
            return false;
        if (node->item.id == 0)
        {
            prompts.Inform(Tr("Delete folder!"), Tr("This folder cannot be deleted from resources view."));
            return true;
        }
        if (!prompts.Confirm(Tr("Delete folder!"),
                             Tr("Do you really want to remove this folder from resources view?")))
            return true;
        {
            CDBRecord record(m_link);
            // Only the table row goes; the folder and its recordings stay on disk.
            record.Query("DELETE FROM T_FOLDER_SOURCE WHERE FOLDER_SOURCE_ID=%u",
                         static_cast<unsigned>(node->item.id));
        }
        RemoveNode(node);
        return true;
    default:
        return false;
    }
}

const S_RESOURCE_ITEM* CResourceTreeModel::ItemAt(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node ? &node->item : nullptr;
}

QModelIndex CResourceTreeModel::RecordingsRoot() const
{
    return IndexOf(m_recordingsRoot);
}

CResourceTreeModel::Node* CResourceTreeModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

// Finds the row by searching the siblings, so the time grows with their number. The hidden root
// gives the invalid index, which is how Qt names the parent of top-level items.
QModelIndex CResourceTreeModel::IndexOf(const Node* node) const
{
    if (!node || node == &m_root)
        return {};
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return createIndex(static_cast<int>(i), 0, const_cast<Node*>(node));
    return {};
}

// An invalid parent stands for the hidden root. A row or column out of range gives an invalid
// index, so views may probe freely.
QModelIndex CResourceTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* owner = parent.isValid() ? NodeOf(parent) : &m_root;
    if (column != 0 || row < 0 || row >= static_cast<int>(owner->children.size()))
        return {};
    return createIndex(row, 0, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex CResourceTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = NodeOf(child);
    return node ? IndexOf(node->parent) : QModelIndex();
}

int CResourceTreeModel::rowCount(const QModelIndex& parent) const
{
    const Node* owner = parent.isValid() ? NodeOf(parent) : &m_root;
    return static_cast<int>(owner->children.size());
}

int CResourceTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant CResourceTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = NodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(node->text);
    if (role == Qt::DecorationRole)
    {
        auto it = m_images.find(node->image);
        return it == m_images.end() ? QVariant() : QVariant(it->second);
    }
    // The tip exists only while the folder's serial is in m_listing, and disappears with the
    // closing page.
    if (role == Qt::ToolTipRole && node->item.kind == kResourceFolder && m_listing.count(node->serial))
        return QString::fromStdString(Tr("Listing..."));
    return {};
}

Qt::ItemFlags CResourceTreeModel::flags(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // mimeData goes by this flag, so a kind added here must also be one that PutResourceItem can
    // carry.
    if (node->item.kind == kResourceRecording || node->item.kind == kResourceSource ||
        node->item.kind == kResourceSequence)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

void CResourceTreeModel::customEvent(QEvent* event)
{
    if (event->type() == CListingResultEvent::EventType())
        m_worker.Deliver(static_cast<CListingResultEvent&>(*event));
}

QStringList CResourceTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(kResourceItemMimeType)};
}

// Carries only the first draggable item of the selection and ignores the rest. Null, when there is
// none, makes the view start no drag; otherwise the caller owns the data.
QMimeData* CResourceTreeModel::mimeData(const QModelIndexList& indexes) const
{
    for (const QModelIndex& index : indexes)
        if (flags(index) & Qt::ItemIsDragEnabled)
        {
            auto* data = new QMimeData;
            PutResourceItem(*data, NodeOf(index)->item);
            return data;
        }
    return nullptr;
}
