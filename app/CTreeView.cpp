// The "Resources" view.
#include "app/CTreeView.h"

#include "app/CTranslator.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace
{
// Shows the resource tree with its popup menu and busy bar, and gives the model a way to ask the
// user. The view passes a chosen command to the model's RunCommand together with this prompts
// object, whose boxes open over the view. Signals from the model expand nodes and switch the busy
// bar, and a double click on a recording is sent out as openRecording.
class CDialogPrompts : public CResourcePrompts
{
public:
    explicit CDialogPrompts(QWidget* parent) : m_parent(parent) {}
    // Only Yes counts as consent; closing the box by Escape is a refusal.
    bool Confirm(const std::string& caption, const std::string& text) override
    {
        return QMessageBox::question(m_parent, QString::fromStdString(caption), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void Inform(const std::string& caption, const std::string& text) override
    {
        QMessageBox::information(m_parent, QString::fromStdString(caption), QString::fromStdString(text));
    }
    // A cancelled dialog gives an empty string, which the caller must take as no choice.
    std::string ChooseFolder() override
    {
        const QString title = QString::fromStdString(CTranslator::Instance().TranslateUtf8("Folders"));
        return QFileDialog::getExistingDirectory(m_parent, title, {}, QFileDialog::ShowDirsOnly)
            .toStdString();
    }

private:
    // Not owned: it is the view that holds this object in m_prompts and so outlives it.
    QWidget* m_parent;
};
} // namespace

// The model, tree and bar are Qt children of the view, which deletes them; only m_prompts is owned
// through a smart pointer.
CTreeView::CTreeView(CDBLink* link, const std::string& programFolder, QWidget* parent)
    : QWidget(parent), m_prompts(std::make_unique<CDialogPrompts>(this)),
      m_model(new CResourceTreeModel(link, programFolder, this)), m_tree(new QTreeView(this)),
      m_busy(new QProgressBar(this))
{
    m_model->SetImages({{CResourceTreeModel::kImageFolder, style()->standardIcon(QStyle::SP_DirIcon)},
                        {CResourceTreeModel::kImageRecording, style()->standardIcon(QStyle::SP_FileIcon)}});
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // An empty range makes the bar a moving busy mark without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumHeight(6);
    m_busy->setTextVisible(false);
    m_busy->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tree);
    layout->addWidget(m_busy);

    connect(m_tree, &QWidget::customContextMenuRequested, this, &CTreeView::ShowPopup);
    connect(m_model, &CResourceTreeModel::expandRequested, m_tree, &QTreeView::expand);
    // The signal's flag goes straight to setVisible, and the layout gives a hidden bar no space.
    connect(m_model, &CResourceTreeModel::listingChanged, m_busy, &QWidget::setVisible);
    connect(m_tree, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index)
            {
                const S_RESOURCE_ITEM* item = m_model->ItemAt(index);
                // A double click on any other kind of item opens nothing here.
                if (item && item->kind == kResourceRecording)
                    emit openRecording(QString::fromStdString(item->path));
            });
    // The first build comes after the connections, so signals sent during it are not lost.
    Rebuild();
}

CTreeView::~CTreeView() = default;

void CTreeView::Rebuild()
{
    m_model->Rebuild();
    // The root is asked for after the rebuild, because an index taken earlier need not be valid
    // any more.
    m_tree->expand(m_model->RecordingsRoot());
}

void CTreeView::ShowPopup(const QPoint& pos)
{
    // For a scroll area such as the tree, Qt gives this position in viewport coordinates. It
    // therefore fits indexAt directly and is mapped to the screen through the viewport below.
    const QModelIndex index = m_tree->indexAt(pos);
    const S_RESOURCE_ITEM* item = m_model->ItemAt(index);
    if (!item)
        return;
    QMenu menu(this);
    for (int command : CResourceTreeModel::CommandsFor(item->kind))
    {
        // Zero in the list stands for a separator, so no command may have that number.
        if (command == 0)
            menu.addSeparator();
        else
            menu.addAction(QString::fromStdString(CResourceTreeModel::CommandText(command)))
                ->setData(command);
    }
    QAction* chosen = menu.exec(m_tree->viewport()->mapToGlobal(pos));
    // A menu closed without a choice gives null, and nothing is run.
    if (chosen)
        m_model->RunCommand(index, chosen->data().toInt(), *m_prompts);
}
