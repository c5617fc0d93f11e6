// The folder tree of the search dialog: the roots (mounted volumes) and
// their folders, listed when the operator opens a folder, each with a
// tri-state check box. A restored selection shows its folders as
// placeholders until their parents are opened. The tree lives on the GUI
// thread; a folder is listed on the shared thread pool and its items are
// added when the listing comes back.
#pragma once

#include "controls/CTreeList.h"
#include "playback/ui/CCheckTreeAid.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class CWndFilesCheckTree : public CTreeList
{
    Q_OBJECT

public:
    using RootsProvider = std::function<std::vector<std::string>()>;

    explicit CWndFilesCheckTree(QWidget* parent = nullptr);

    // The columns and the attribute mask (16: folders only).
    void Init(uint32_t attributeMask, const std::string& firstTitle, const std::string& secondTitle);
    // Where the roots come from when SetFolders gets none; "/" without one.
    void SetRootsProvider(RootsProvider provider) { m_roots = std::move(provider); }
    // Rebuilds the tree from the roots and checks the wanted folders.
    void SetFolders(std::vector<std::string> roots, std::vector<std::string> wanted);
    // The full paths of the topmost checked items.
    void GetCheckedFolders(std::vector<std::string>& out) const;
    // Lists a folder item's children once, off the GUI thread.
    void PopulateFolder(HTreeItem item);
    // True while a listing asked for has not been added yet.
    bool IsListing() const { return !m_listing.empty(); }
    std::string FullPath(HTreeItem item) const;
    CCheckTreeAid& Aid() { return m_aid; }
    // A check box press: a checked item becomes unchecked, any other checked.
    void Toggle(HTreeItem item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The folder column takes the width the check column leaves.
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry
    {
        std::string name;
        bool folder = false;
    };
    HTreeItem InsertFolderItem(const std::string& text, HTreeItem parent, uint32_t flags);
    // Adds a listing to the item it was asked for, if the item is still
    // in the tree at that path.
    void AddListing(HTreeItem item, const std::string& path, const std::vector<Entry>& entries);
    bool HoldsItemAt(const std::string& path, HTreeItem item) const;

    CCheckTreeAid m_aid;
    uint32_t m_mask = 16;
    RootsProvider m_roots;
    std::set<HTreeItem> m_listing; // items whose listing is under way
};
