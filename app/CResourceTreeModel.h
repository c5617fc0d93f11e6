// What the resource tree shows, as a Qt model: in the file-player edition
// one root "Recordings" with the program's own folder and the folders of
// T_FOLDER_SOURCE, each with the recording files it holds (".rec", then
// ".mkv", then ".mbf"). Folders are listed off the GUI thread page by page;
// listing a folder again, deleting it or rebuilding the tree stops its
// listing. The commands of the tree's popup menu are carried out here, the
// questions they ask go through `CResourcePrompts`. GUI thread only.
#pragma once

#include "app/CListingWorker.h"
#include "playback/ResourceItem.h"

#include <QAbstractItemModel>
#include <QIcon>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBLink;

// The questions of the resource tree's commands; the view shows dialogs,
// tests answer directly. Texts arrive translated.
class CResourcePrompts
{
public:
    virtual ~CResourcePrompts() = default;
    // Yes/No with the question icon; true for Yes.
    virtual bool Confirm(const std::string& caption, const std::string& text) = 0;
    // OK with the information icon.
    virtual void Inform(const std::string& caption, const std::string& text) = 0;
    // A folder chosen by the user; empty when cancelled.
    virtual std::string ChooseFolder() = 0;
};

class CResourceTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Menu commands of the tree's popup menu (menu 4002).
    enum ECommand
    {
        kCmdRefresh = 5012,
        kCmdAddFolder = 5118,
        kCmdDeleteFolder = 5119,
    };
    // Image indices of the tree's image list.
    enum EImage
    {
        kImageFolder = 11,
        kImageRecording = 12,
    };
    static constexpr size_t kPageSize = 256;

    // `link` is the settings database; `programFolder` the program's own.
    CResourceTreeModel(CDBLink* link, std::string programFolder, QObject* parent = nullptr);
    ~CResourceTreeModel() override;

    // Deletes every item and builds the recordings root again.
    void Rebuild();
    // The commands offered for an item, in menu order (a 0 stands for a separator).
    static std::vector<int> CommandsFor(int32_t kind);
    static std::string CommandText(int command);
    // Carries out a menu command on an item; false when it does not apply.
    bool RunCommand(const QModelIndex& index, int command, CResourcePrompts& prompts);

    const S_RESOURCE_ITEM* ItemAt(const QModelIndex& index) const;
    QModelIndex RecordingsRoot() const;
    // True while a folder of the tree is being listed.
    bool Listing() const { return !m_listing.empty(); }
    // Images the view shows, by the tree's image indices.
    void SetImages(std::map<int, QIcon> images) { m_images = std::move(images); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

signals:
    // An item to be expanded (a folder just added, and its root).
    void expandRequested(const QModelIndex& index);
    // Listing of every folder finished (the busy mark goes).
    void listingChanged(bool listing);

protected:
    void customEvent(QEvent* event) override;

private:
    struct Node
    {
        S_RESOURCE_ITEM item;
        std::string text;
        int image = 0;
        uint64_t serial = 0;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node) const;
    Node* AddFolder(const std::string& path, int32_t id);
    void ListFolder(Node* folder);
    void StopListing(Node* folder);
    void ClearChildren(Node* node);
    void RemoveNode(Node* node);
    void ForgetSerials(Node* node);
    void SetListing(uint64_t serial, bool listing);

    CDBLink* m_link;
    std::string m_programFolder;
    Node m_root;
    Node* m_recordingsRoot = nullptr;
    uint64_t m_nextSerial = 1;
    std::map<uint64_t, Node*> m_bySerial;                             // folders by serial
    std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> m_listing; // stop flags of running listings
    std::map<int, QIcon> m_images;
    CListingWorker m_worker; // last: stopped before the rest goes
};
