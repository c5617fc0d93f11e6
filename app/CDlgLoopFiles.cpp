// The loop-file browser view.
#include "app/CDlgLoopFiles.h"

#include "app/CLoopBrowserModel.h"
#include "app/CTranslator.h"
#include "app/FolderListing.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// Looks a text up in the translator and turns its UTF-8 result into a QString; the lookup runs on
// each call, so nothing is cached here.
QString Tr(const char* text)
{
    return QString::fromStdString(CTranslator::Instance().TranslateUtf8(text));
}

// The list of the browser. Rows arrive page by page at the end; a page that
// lands below the rows shown changes nothing on screen but the scroll bar,
// so its layout pass repaints nothing else: repainting the shown rows (their
// texts shaped again) was the longest step of the GUI thread in a listing.
class CPagedTable : public QTableView
{
public:
    using QTableView::QTableView;

    // Row insertion is not among the signals connected here, because the rowsInserted override
    // decides for itself which kind of layout an insertion needs. The connections come on top of
    // the ones the base class makes.
    void setModel(QAbstractItemModel* model) override
    {
        QTableView::setModel(model);
        // Whatever else changes the rows asks for the whole layout.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { m_wholeLayout = true; });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_wholeLayout = true; });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { m_wholeLayout = true; });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { m_wholeLayout = true; });
    }

    // Several changes can share one layout pass, so a single cause for a whole layout outweighs
    // any number of pages appended below. With neither flag set, as after a plain resize, the
    // whole layout runs too; only appended pages alone take the short way, which just brings the
    // scroll bars up to date.
    void doItemsLayout() override
    {
        const bool onlyBelow = m_appendedBelow && !m_wholeLayout;
        // Both flags are cleared before the layout, so changes that come later count towards the
        // next pass.
        m_appendedBelow = m_wholeLayout = false;
        if (onlyBelow)
            updateGeometries();
        else
            QTableView::doItemsLayout();
    }

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override
    {
        // Below the view: appended after the last row while the viewport's
        // bottom edge lies on a row before them (rowAt answers -1 past the
        // last row, that is when the rows do not fill the view).
        const int shownLast = rowAt(viewport()->height() - 1);
        // The model's row count already includes the new rows here. With rows 0 to 19 in view and
        // 100 rows present, a page 100 to 199 has end 199 = 200 - 1 and start 100 > 19, so it is
        // below. With only 5 rows in a tall view rowAt gives -1, and the new rows need the whole
        // layout.
        const bool below =
            !parent.isValid() && end == model()->rowCount(parent) - 1 && shownLast >= 0 && start > shownLast;
        if (below)
            m_appendedBelow = true;
        else
            m_wholeLayout = true;
        // The base class comes last, so that a layout it brings about finds the flag already set.
        QTableView::rowsInserted(parent, start, end);
    }

private:
    bool m_appendedBelow = false; // rows arrived below the view since the last layout
    bool m_wholeLayout = false;   // something else changed since the last layout
};
} // namespace

// Builds the widgets, connects them to the model and only then sets the start path, so that
// whatever the model signals for it finds the slots ready. The OK button gets no text here;
// OnModeChanged supplies it.
CDlgLoopFiles::CDlgLoopFiles(const std::string& startPath, QWidget* parent)
    : QWidget(parent), m_model(new CLoopBrowserModel(this)), m_list(new CPagedTable(this)),
      m_folder(new QComboBox(this)), m_back(new QPushButton(Tr("Back"), this)), m_ok(new QPushButton(this)),
      m_busy(new QProgressBar(this))
{
    QStyle* s = style();
    const QIcon drive = s->standardIcon(QStyle::SP_DriveHDIcon);
    m_model->SetImages({{CLoopBrowserModel::kImageFolder, s->standardIcon(QStyle::SP_DirIcon)},
                        {CLoopBrowserModel::kImageLoopDir, s->standardIcon(QStyle::SP_DirLinkIcon)},
                        {CLoopBrowserModel::kImageUp, s->standardIcon(QStyle::SP_FileDialogToParent)},
                        {kDriveFixed, drive},
                        {kDriveCdRom, s->standardIcon(QStyle::SP_DriveCDIcon)},
                        {kDriveNetwork, s->standardIcon(QStyle::SP_DriveNetIcon)},
                        {kDriveRemovable, s->standardIcon(QStyle::SP_DriveFDIcon)},
                        {CLoopBrowserModel::kImageSegment, s->standardIcon(QStyle::SP_MediaSeekForward)},
                        {CLoopBrowserModel::kImageEntry, s->standardIcon(QStyle::SP_MediaPlay)},
                        {CLoopBrowserModel::kImageTag, s->standardIcon(QStyle::SP_FileDialogInfoView)}});
    m_list->setModel(m_model);
    // A table of fixed-height rows: rows added page by page cost no
    // layout of the rows already shown, however many there are.
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows do not grow with their contents, so the height must fit both text and icon: a
    // font 17 high and icons of 16 give max(21, 18) = 21.
    m_list->verticalHeader()->setDefaultSectionSize(
        std::max(fontMetrics().height() + 4, style()->pixelMetric(QStyle::PM_SmallIconSize) + 2));
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setDragEnabled(true);
    // Rows can be dragged out of the list, but nothing can be dropped on it.
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->horizontalHeader()->setSectionsClickable(true);
    // The sort arrow stays hidden until a header click in a loop directory.
    m_list->horizontalHeader()->setSortIndicatorShown(false);
    m_list->installEventFilter(this);
    m_folder->setEditable(true);
    // An item's index in the box stands for its path level, so typed text must not be added as an
    // item of its own.
    m_folder->setInsertPolicy(QComboBox::NoInsert);
    m_folder->setMinimumContentsLength(24);
    // Typed keys reach the box, which hands them to its edit field without
    // passing that field's filters; a key sent to the field itself comes
    // through the field.
    m_folder->installEventFilter(this);
    m_folder->lineEdit()->installEventFilter(this);
    // An empty range makes the bar show endless activity, as the length of a listing is not known
    // beforehand.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumHeight(6);
    m_busy->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_folder, 1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_busy);
    layout->addLayout(buttons);

    connect(m_model, &CLoopBrowserModel::pathChanged, this, &CDlgLoopFiles::OnPathChanged);
    connect(m_model, &CLoopBrowserModel::modeChanged, this, &CDlgLoopFiles::OnModeChanged);
    connect(m_model, &CLoopBrowserModel::listingChanged, m_busy, &QWidget::setVisible);
    connect(m_model, &CLoopBrowserModel::openRecording, this, &CDlgLoopFiles::openRecording);
    connect(m_model, &CLoopBrowserModel::loopOpenFailed, this,
            [this] { QMessageBox::warning(this, {}, Tr("Cannot open loop data")); });
    connect(m_list, &QTableView::doubleClicked, this, [this](const QModelIndex&) { OpenSelected(); });
    // The model does the sorting and the header only draws the arrow. Column and direction are
    // read back from the model after the click, so the arrow shows what the model settled on
    // rather than what was clicked.
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section)
            {
                m_model->SortByColumnClick(section);
                if (m_model->IsLoop())
                {
                    m_list->horizontalHeader()->setSortIndicatorShown(true);
                    m_list->horizontalHeader()->setSortIndicator(
                        m_model->SortColumn(),
                        m_model->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
                }
            });
    connect(m_back, &QPushButton::clicked, m_model, &CLoopBrowserModel::GoUp);
    connect(m_ok, &QPushButton::clicked, this, &CDlgLoopFiles::OpenSelected);
    // The signal comes only from a choice by the user, not from setCurrentIndex. Item 0 is the
    // computer and item n is level n of the current path, so the index serves directly as the
    // level.
    connect(m_folder, &QComboBox::activated, this,
            [this](int level) {
                m_model->SetPath(
                    LoopBrowserPath::NearestExisting(LoopBrowserPath::Level(m_model->Path(), level)));
            });
    m_model->SetPath(startPath);
}

CDlgLoopFiles::~CDlgLoopFiles() = default;

// Defined here because the header only forward-declares QTableView, and the conversion to its base
// class needs the full type.
QAbstractItemView& CDlgLoopFiles::List()
{
    return *m_list;
}

// Goes by the current row and does nothing when there is none, as in an empty list.
void CDlgLoopFiles::OpenSelected()
{
    const QModelIndex current = m_list->currentIndex();
    if (current.isValid())
        m_model->OpenRow(current.row());
}

// Blanks around the typed text are cut off, and the path goes through NearestExisting before the
// model gets it.
void CDlgLoopFiles::GoToTypedPath(const QString& text)
{
    m_model->SetPath(LoopBrowserPath::NearestExisting(text.trimmed().toStdString()));
}

// Rebuilds the folder box from the path the model reports, one item per level below the computer,
// so the box follows the model however the path was changed.
void CDlgLoopFiles::OnPathChanged(const QString& path)
{
    const std::string p = path.toStdString();
    const int levels = LoopBrowserPath::LevelCount(p);
    // Clearing and refilling would otherwise send index and text changes for half-built contents.
    m_folder->blockSignals(true);
    m_folder->clear();
    m_folder->addItem(style()->standardIcon(QStyle::SP_ComputerIcon), Tr("My Computer"));
    // Each item shows only what its level adds, indented by two blanks per level. If level 1 is
    // "C:\" and level 2 is "C:\Data", the second item reads four blanks and "Data". This relies on
    // each level's text beginning with the one before; substr throws if the shorter level is the
    // longer text.
    for (int level = 1; level <= levels; ++level)
    {
        const std::string upTo = LoopBrowserPath::Level(p, level);
        const std::string before = LoopBrowserPath::Level(p, level - 1);
        const QString text =
            QString(2 * level, QLatin1Char(' ')) + QString::fromStdString(upTo.substr(before.size()));
        m_folder->addItem(style()->standardIcon(level == 1 ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon),
                          text);
    }
    // The last item is the current folder; for a path without levels this is item 0, the computer.
    m_folder->setCurrentIndex(levels);
    // Must follow setCurrentIndex, which puts the item's indented fragment into the edit field;
    // the full path replaces it.
    m_folder->setEditText(path);
    m_folder->blockSignals(false);
    // An empty path is the top, with nothing above to go back to.
    m_back->setEnabled(!p.empty());
    m_list->horizontalHeader()->setSortIndicatorShown(false);
}

void CDlgLoopFiles::OnModeChanged(bool isLoop)
{
    setWindowTitle(isLoop ? Tr("Tav files") : Tr("System folders"));
    m_ok->setText(isLoop ? Tr("Play") : Tr("Browse"));
    m_list->horizontalHeader()->setVisible(isLoop); // folders show as a plain list
    if (isLoop)
    {
        // The loop reads one width per model column, so the table needs at least kColumnCount
        // entries. The widths are set again on each report of loop mode, replacing those the user
        // dragged; the last column stretches beyond its width when there is room.
        static const int kWidths[] = {40, 150, 150, 130, 130, 100};
        for (int i = 0; i < CLoopBrowserModel::kColumnCount; ++i)
            m_list->setColumnWidth(i, kWidths[i]);
    }
}

// Handles Enter and Backspace for the watched widgets. Returning true ends the key's way, so the
// list and the box do not act on it a second time; other keys go on as usual.
bool CDlgLoopFiles::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // The text is taken from the edit field whichever of the two received the key.
    if ((watched == m_folder || watched == m_folder->lineEdit()) && enter)
    {
        GoToTypedPath(m_folder->lineEdit()->text());
        return true;
    }
    if (watched == m_list && enter)
    {
        OpenSelected();
        return true;
    }
    if (watched == m_list && key == Qt::Key_Backspace)
    {
        m_model->GoUp();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
