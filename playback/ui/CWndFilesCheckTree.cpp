// Folder listing, placeholders of a restored selection and the collection
// of checked folders.
#include "playback/ui/CWndFilesCheckTree.h"

#include "controls/RunOffGui.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace
{
// The keys are also used as header section numbers in resizeEvent, so the folder column has to
// stay the first one.
constexpr int kFolderColumn = 0;
constexpr int kSelectColumn = 1;

// Puts exactly one slash between the parts when the base ends in at most one: "/" and "mnt" give
// "/mnt", "/mnt" and "a" give "/mnt/a". An empty base gives the name alone.
std::string JoinPath(const std::string& base, const std::string& name)
{
    if (base.empty())
        return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}
} // namespace

// A press in the folder column and an expansion by other means both end in PopulateFolder. One
// action may trigger both, which is harmless because the loaded flag lets only the first call
// list.
CWndFilesCheckTree::CWndFilesCheckTree(QWidget* parent) : CTreeList(parent), m_aid(*this, kSelectColumn)
{
    connect(this, &CTreeList::cellNotified, this,
            [this](const TreeListCellNotify& n)
            {
                if (n.code != kTreeListButtonDown || n.item == nullptr)
                    return;
                if (n.columnKey == kFolderColumn)
                    PopulateFolder(n.item);
                else if (n.columnKey == kSelectColumn)
                    Toggle(n.item);
            });
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index)
            {
                if (HTreeItem item = Model().ItemOf(index))
                    PopulateFolder(item);
            });
}

void CWndFilesCheckTree::Init(uint32_t attributeMask, const std::string& firstTitle,
                              const std::string& secondTitle)
{
    m_mask = attributeMask;
    CreateFrame();
    ShowHeader(true);
    // The folder column leaves 70 pixels for the check column and never gets narrower than 100: a
    // viewport of 400 gives 330, one of 120 gives 100.
    InsertColumn(kFolderColumn, firstTitle, true, kColumnLeft, std::max(100, viewport()->width() - 70));
    InsertColumn(kSelectColumn, secondTitle, true, kColumnCentre, 50);
}

// State bits in `flags` are ignored; the state is worked out here. A placeholder stands for a
// wanted folder and starts checked, another item is checked only below a checked parent. Below a
// mixed parent it starts unchecked.
HTreeItem CWndFilesCheckTree::InsertFolderItem(const std::string& text, HTreeItem parent, uint32_t flags)
{
    HTreeItem item = InsertItem(text, parent);
    const uint32_t parentState = parent ? m_aid.State(parent) : kCheckUnchecked;
    uint32_t state = kCheckUnchecked;
    if (flags & kCheckPlaceholder)
        state = kCheckChecked;
    else if (parentState == kCheckChecked)
        state = kCheckChecked;
    SetItemContent(new CCheckBase((flags & ~kCheckStateMask) | state), item, kSelectColumn);
    // Only the direct parent turns mixed. SetFolders builds a path from the top down, so each new
    // level corrects the one above: for "/mnt/a" under "/", "mnt" is first checked, then mixed
    // once "a" is added, and "a" stays checked.
    if ((flags & kCheckPlaceholder) && parent)
        m_aid.SetCheck(parent, kCheckMixed);
    return item;
}

// Every HTreeItem held from before is invalid after this call. With no roots given the provider is
// asked, and if it has none either the tree stays empty.
void CWndFilesCheckTree::SetFolders(std::vector<std::string> roots, std::vector<std::string> wanted)
{
    DeleteAllItems();
    m_listing.clear(); // listings still under way are for items gone
    if (roots.empty())
        roots = m_roots ? m_roots() : std::vector<std::string>{"/"};
    if (roots.empty())
        return;
    std::vector<HTreeItem> rootItems;
    for (const std::string& root : roots)
        rootItems.push_back(InsertFolderItem(root, nullptr, kCheckFolder));
    std::sort(wanted.begin(), wanted.end());
    for (const std::string& folder : wanted)
    {
        // The deepest root holding the folder.
        size_t best = roots.size();
        for (size_t i = 0; i < roots.size(); ++i)
        {
            const std::string& r = roots[i];
            // The character after the root must be a slash, so "/mnt/disk" holds "/mnt/disk/a" but
            // not "/mnt/disk2". The size test comes first, so that index is read only when the
            // folder is longer than the root.
            const bool holds = folder.compare(0, r.size(), r) == 0 &&
                               (folder.size() == r.size() || r.back() == '/' || folder[r.size()] == '/');
            if (holds && (best == roots.size() || r.size() > roots[best].size()))
                best = i;
        }
        // A wanted folder under none of the roots, such as one on a volume no longer mounted, is
        // dropped.
        if (best == roots.size())
            continue;
        HTreeItem parent = rootItems[best];
        // The wanted folder is the root itself, so there is no path below it to build.
        if (folder.size() == roots[best].size())
        {
            m_aid.SetCheck(parent, kCheckChecked);
            continue;
        }
        size_t at = roots[best].size();
        while (at < folder.size())
        {
            // Skips the slash left by a root without one at its end, and repeated slashes. If only
            // slashes remain, the name below is empty and the walk stops.
            while (at < folder.size() && folder[at] == '/')
                ++at;
            const size_t end = std::min(folder.find('/', at), folder.size());
            if (end == at)
                break;
            const std::string name = folder.substr(at, end - at);
            at = end;
            HTreeItem existing = nullptr;
            for (const auto& child : parent->Children())
            {
                std::string text;
                GetItemText(child.get(), kFolderColumn, text);
                if (text == name)
                    existing = child.get();
            }
            parent = existing ? existing : InsertFolderItem(name, parent, kCheckPlaceholder | kCheckFolder);
            // InsertFolderItem checks new items only, so a last level that already exists, as when
            // a folder is wanted twice, is checked here.
            if (existing && at >= folder.size())
                m_aid.SetCheck(existing, kCheckChecked);
        }
    }
}

// The walk stops at the model's invisible root, the only node without a parent. A top item's text
// is already a full path, so it starts the result unchanged: "/mnt/disk", "a" and "b" give
// "/mnt/disk/a/b".
std::string CWndFilesCheckTree::FullPath(HTreeItem item) const
{
    std::vector<std::string> parts;
    for (HTreeItem at = item; at != nullptr && at->Parent() != nullptr; at = at->Parent())
    {
        std::string text;
        GetItemText(at, kFolderColumn, text);
        parts.push_back(text);
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path = path.empty() ? *it : JoinPath(path, *it);
    return path;
}

void CWndFilesCheckTree::PopulateFolder(HTreeItem item)
{
    const uint32_t flags = m_aid.Flags(item);
    if (flags == kCheckNone || !(flags & kCheckFolder) || (flags & kCheckLoaded))
        return;
    // Set before the listing starts, so a second press while it is under way does not start
    // another. It is not cleared when the folder cannot be read; only a rebuilt tree lists that
    // folder again.
    m_aid.SetFlags(item, flags | kCheckLoaded);
    const std::string path = FullPath(item);
    m_listing.insert(item);
    // The work on the pool thread gets copies of the path and mask and touches no member or item.
    // The result step only passes the item pointer on, since the item may be gone by then.
    RunOffGui<std::vector<Entry>>(
        this,
        [path, mask = m_mask]
        {
            std::vector<Entry> entries;
            DIR* dir = opendir(path.c_str());
            if (dir == nullptr)
                return entries;
            std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
            while (dirent* entry = readdir(dir))
            {
                const std::string name = entry->d_name;
                // Leaves out hidden entries and with them "." and "..".
                if (name.empty() || name[0] == '.')
                    continue;
                struct stat st = {};
                // With flags 0 links are followed: a link to a folder counts as a folder, and a
                // broken link fails here and is skipped.
                if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0)
                    continue;
                // Folders carry 0x10 and regular files 0xA0, so the mask 16 lets folders through
                // and no files (0xA0 & 0x10 is 0). Devices, sockets and the like get 0 and match
                // no mask.
                const uint32_t attributes = S_ISDIR(st.st_mode) ? 0x10u : S_ISREG(st.st_mode) ? 0xA0u : 0u;
                if ((attributes & mask) != 0)
                    entries.push_back(Entry{name, S_ISDIR(st.st_mode)});
            }
            return entries;
        },
        [this, item, path](const std::vector<Entry>& entries) { AddListing(item, path, entries); });
}

// `item` may point to a deleted item, so it is only compared with the nodes found and must never
// be dereferenced here.
bool CWndFilesCheckTree::HoldsItemAt(const std::string& path, HTreeItem item) const
{
    // The item may have gone (its parent's listing replaced it, or the tree
    // was rebuilt): look for it by its path.
    HTreeItem root = const_cast<CWndFilesCheckTree*>(this)->Model().Root();
    for (const auto& top : root->Children())
    {
        std::string at;
        GetItemText(top.get(), kFolderColumn, at);
        HTreeItem node = top.get();
        if (path != at)
        {
            // The slash at the end keeps a top item "/mnt/disk" from matching a path in
            // "/mnt/disk2".
            const std::string prefix = !at.empty() && at.back() == '/' ? at : at + "/";
            if (path.compare(0, prefix.size(), prefix) != 0)
                continue;
            size_t from = prefix.size();
            while (node != nullptr && from < path.size())
            {
                const size_t end = std::min(path.find('/', from), path.size());
                const std::string name = path.substr(from, end - from);
                HTreeItem next = nullptr;
                for (const auto& child : node->Children())
                {
                    std::string text;
                    GetItemText(child.get(), kFolderColumn, text);
                    // If two children share the name, the item looked for wins over the other,
                    // whichever comes first.
                    if (child.get() == item && text == name)
                        next = child.get();
                    else if (next == nullptr && text == name)
                        next = child.get();
                }
                node = next;
                from = end + 1;
            }
        }
        if (node == item)
            return true;
    }
    return false;
}

// Inserts the entries, sorts them together with the placeholders already there, then merges each
// placeholder with the entry of the same name. The sort has to come before the merge, which looks
// for the twin only next to the placeholder.
void CWndFilesCheckTree::AddListing(HTreeItem item, const std::string& path, const std::vector<Entry>& entries)
{
    // The erase comes first so that IsListing() ends even for a result that is dropped. The path
    // is checked as well because a new item can have the address of a deleted one.
    if (m_listing.erase(item) == 0 || !HoldsItemAt(path, item))
        return;
    for (const Entry& entry : entries)
        InsertFolderItem(entry.name, item, entry.folder ? static_cast<uint32_t>(kCheckFolder) : 0u);
    auto textOf = [this](HTreeItem i)
    {
        std::string t;
        GetItemText(i, kFolderColumn, t);
        return t;
    };
    Model().SortChildrenOf(item, [&](HTreeItem a, HTreeItem b) { return textOf(a) < textOf(b); });
    // Each placeholder takes over the listed folder of its name, or goes.
    std::vector<HTreeItem> placeholders;
    // Collected beforehand because the loop below deletes children while it works.
    for (const auto& child : item->Children())
        if (m_aid.Flags(child.get()) & kCheckPlaceholder)
            placeholders.push_back(child.get());
    for (HTreeItem placeholder : placeholders)
    {
        // The index is searched anew for each placeholder, as earlier deletions have shifted the
        // children.
        const auto& children = item->Children();
        size_t index = 0;
        while (index < children.size() && children[index].get() != placeholder)
            ++index;
        HTreeItem twin = nullptr;
        // For index 0, index - 1 wraps to the largest size_t and fails the range test, so no
        // separate check is needed.
        for (size_t n : {index - 1, index + 1})
            if (n < children.size() && !(m_aid.Flags(children[n].get()) & kCheckPlaceholder) &&
                textOf(children[n].get()) == textOf(placeholder))
                twin = children[n].get();
        const uint32_t own = m_aid.Flags(placeholder);
        const uint32_t twinFlags = twin ? m_aid.Flags(twin) : 0;
        // The placeholder is kept and the listed twin deleted, so its check state and the wanted
        // folders below it survive. If the twin is a file but the placeholder has children, the
        // placeholder goes instead.
        if (twin && (placeholder->Children().empty() || (twinFlags & kCheckFolder)))
        {
            m_aid.SetFlags(placeholder,
                           (own & ~(kCheckPlaceholder | kCheckFolder)) | (twinFlags & kCheckFolder));
            DeleteItem(twin);
        }
        else
            DeleteItem(placeholder);
    }
    // The merge may have removed checked placeholders, so the states above are brought up to date
    // only after it.
    if (!item->Children().empty())
        m_aid.UpdateParents(item->Children().front().get());
    else
        m_aid.UpdateParents(item);
    Expand(item, true);
}

// Walks the tree from the top. A checked item gives its path and its subtree is skipped, an
// unchecked one is skipped whole, and only a mixed one is entered. With "/" and "mnt" mixed and
// "a" checked the result is "/mnt/a" alone.
void CWndFilesCheckTree::GetCheckedFolders(std::vector<std::string>& out) const
{
    out.clear();
    HTreeItem root = const_cast<CWndFilesCheckTree*>(this)->Model().Root();
    if (root->Children().empty())
        return;
    for (HTreeItem at = root->Children().front().get(); at != nullptr;)
    {
        const uint32_t state = m_aid.State(at);
        if (state == kCheckChecked)
            out.push_back(FullPath(at));
        at = NextInTreeOrder(at, state != kCheckMixed);
    }
}

// A mixed item becomes checked, and the new state goes to the whole subtree. Items without a check
// box are left alone.
void CWndFilesCheckTree::Toggle(HTreeItem item)
{
    if (m_aid.State(item) == kCheckNone)
        return;
    m_aid.SetCheckRecursive(item, m_aid.HasCheck(item, kCheckChecked) ? kCheckUnchecked : kCheckChecked);
}

void CWndFilesCheckTree::keyPressEvent(QKeyEvent* event)
{
    HTreeItem item = GetSelectedItem();
    if (item != nullptr && event->modifiers() == Qt::NoModifier)
    {
        if (event->key() == Qt::Key_Space)
        {
            Toggle(item);
            return;
        }
        // The key still goes on to the base class, which does the expanding; Space above is used
        // up here.
        if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Plus)
            PopulateFolder(item);
    }
    CTreeList::keyPressEvent(event);
}

void CWndFilesCheckTree::resizeEvent(QResizeEvent* event)
{
    CTreeList::resizeEvent(event);
    // A resize can arrive before Init has inserted the columns.
    if (header()->count() > kFolderColumn)
        header()->resizeSection(kFolderColumn, std::max(100, viewport()->width() - 70));
}
