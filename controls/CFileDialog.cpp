// The program's locked-down file dialog.
#include "controls/CFileDialog.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ZORERODIDAZI
{
namespace CustomFileDlgRules
{
// Runs Qt's file dialog with editing keys, drags and context menus held back, and turns the
// operator's choice into the path handed out. The constructor parses the filter text into pairs
// and gives Qt one name filter per pair in the same order, so an index into one list serves the
// other. LockDown then puts eventFilter on the widgets. accept completes a typed name before Qt
// checks it; DoModalEx reads the selection after exec and applies the same extension rule. The
// results stay in members until the next DoModalEx clears them.
QList<FilterPair> ParseFilter(const QString& filter)
{
    QList<FilterPair> pairs;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    {
        // The "||" that closes a filter leaves empty parts, and the first empty description ends
        // the list: "A|*.a||" splits into four parts and gives one pair.
        if (parts[i].isEmpty())
            break;
        pairs.push_back({parts[i], parts[i + 1]});
    }
    return pairs;
}

QString SelectedExt(const QString& path)
{
    const qsizetype point = path.lastIndexOf(QLatin1Char('.'));
    if (point < 0 || point + 1 >= path.size())
        return {};
    const QString after = path.mid(point + 1);
    // A point in a folder name is no extension: "/data.old/clip" leaves "old/clip" after the last
    // point, which the slash rules out.
    if (after.contains(QLatin1Char('/')) || after.contains(QLatin1Char('\\')))
        return {};
    return after;
}

QString FilterExt(const QString& pattern)
{
    // The first usable wildcard wins: "*.rec;*.mkv" gives "rec", and "*.*;*.mkv" passes over the
    // first and gives "mkv".
    for (const QString& raw : pattern.split(QLatin1Char(';')))
    {
        const QString wildcard = raw.trimmed();
        if (!wildcard.startsWith(QLatin1String("*.")))
            continue;
        const QString ext = wildcard.mid(2);
        if (!ext.isEmpty() && !ext.contains(QLatin1Char('*')) && !ext.contains(QLatin1Char('?')) &&
            !ext.contains(QLatin1Char('[')))
            return ext;
    }
    return {};
}

QString AppendFilterExt(const QString& path, const QString& filterExt, bool append)
{
    // Any text after a last point counts as an extension, so "clip.v2" stays as it is even under a
    // "*.rec" filter.
    if (!append || filterExt.isEmpty() || !SelectedExt(path).isEmpty())
        return path;
    // A name that ends in a point gets no second one.
    if (path.endsWith(QLatin1Char('.')))
        return path + filterExt;
    return path + QLatin1Char('.') + filterExt;
}
} // namespace CustomFileDlgRules

namespace
{
// Qt's name filter for a pair: the description with the pattern's
// wildcards in parentheses at its end, where Qt reads them.
QString QtNameFilter(const CustomFileDlgRules::FilterPair& pair)
{
    // Qt separates wildcards by spaces, so "*.rec;*.mkv" becomes "(*.rec *.mkv)".
    QString wildcards = pair.pattern;
    wildcards.replace(QLatin1Char(';'), QLatin1Char(' '));
    return pair.description + QLatin1String(" (") + wildcards.simplified() + QLatin1Char(')');
}

bool IsSwallowedKey(const QKeyEvent* key)
{
    const int k = key->key();
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return true;
    if (k == Qt::Key_Delete)
        return true;
    // Only the Control bit is tested, so Ctrl+Shift+V is caught as well as Ctrl+V.
    return (key->modifiers() & Qt::ControlModifier) && (k == Qt::Key_X || k == Qt::Key_V);
}
} // namespace

CCustomFileDlg::CCustomFileDlg(bool open, const QString& defaultExt, const QString& fileName, uint32_t flags,
                               const QString& filter, QWidget* parent)
    : QFileDialog(parent), m_flags(flags), m_filter(filter), m_pairs(CustomFileDlgRules::ParseFilter(filter)),
      m_startDirectory(QDir::currentPath())
{
    (void)defaultExt;
    // LockDown works on the child widgets of Qt's own dialog, so the desktop's dialog must be
    // ruled out first.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // This binds Qt's own file model; CreateNewFolder goes through QDir and can still make a
    // folder.
    setOption(QFileDialog::ReadOnly, true);
    setOption(QFileDialog::DontConfirmOverwrite, (flags & kOverwritePrompt) == 0);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Multiple selection takes precedence over kFileMustExist and has no effect on a save dialog,
    // which always gets AnyFile.
    if (open && (flags & kAllowMultiSelect))
        setFileMode(QFileDialog::ExistingFiles);
    else if (open && (flags & kFileMustExist))
        setFileMode(QFileDialog::ExistingFile);
    else
        setFileMode(QFileDialog::AnyFile);
    QStringList nameFilters;
    for (const auto& pair : m_pairs)
        nameFilters.push_back(QtNameFilter(pair));
    if (!nameFilters.isEmpty())
        setNameFilters(nameFilters);
    setDirectory(m_startDirectory);
    // Selected after the start directory is set, because a full path may move the dialog to its
    // own folder, which a later setDirectory would undo.
    if (!fileName.isEmpty())
        selectFile(fileName);
    LockDown();
}

CCustomFileDlg::~CCustomFileDlg() = default;

void CCustomFileDlg::LockDown()
{
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
    {
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->setDragEnabled(false);
        view->setDragDropMode(QAbstractItemView::NoDragDrop);
        view->setAcceptDrops(false);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Drops on an item view arrive at its viewport, so refusing them on the view alone is not
        // enough.
        if (view->viewport() != nullptr)
            view->viewport()->setAcceptDrops(false);
    }
    // Keys go to whichever widget has the focus, so the filter sits on each child and not just on
    // the dialog.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    installEventFilter(this);

    // Folders are made only through the program's own small dialog: its
    // button takes the place of Qt's.
    auto* newFolder = new QToolButton(this);
    newFolder->setObjectName(QStringLiteral("createNewFolderButton"));
    newFolder->setToolTip(QStringLiteral("Create New Folder"));
    newFolder->setText(QStringLiteral("Create New Folder"));
    newFolder->setAutoRaise(true);
    connect(newFolder, &QToolButton::clicked, this, &CCustomFileDlg::CreateNewFolder);
    auto* qtButton = findChild<QToolButton*>(QStringLiteral("newFolderButton"));
    bool placed = false;
    if (qtButton != nullptr)
    {
        newFolder->setIcon(qtButton->icon());
        newFolder->setToolButtonStyle(Qt::ToolButtonIconOnly);
        qtButton->hide();
        // The layout that directly holds Qt's button is the one where indexOf is not -1. Qt's
        // button is hidden, so the new one right after it appears in its place.
        for (QBoxLayout* box : findChildren<QBoxLayout*>())
        {
            const int at = box->indexOf(qtButton);
            if (at >= 0)
            {
                box->insertWidget(at + 1, newFolder);
                placed = true;
                break;
            }
        }
    }
    // Without Qt's button, or a box layout holding it, the new button still gets a place in the
    // dialog's main layout.
    if (!placed && layout() != nullptr)
        layout()->addWidget(newFolder);
}

bool CCustomFileDlg::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    // Qt sends ShortcutOverride before the key press to ask whether the focused widget claims the
    // key. Accepting it keeps a shortcut from firing, and the key press that follows is swallowed
    // here in its turn.
    case QEvent::ShortcutOverride:
        if (IsSwallowedKey(static_cast<QKeyEvent*>(event)))
        {
            event->accept();
            return true;
        }
        break;
    case QEvent::ContextMenu:
        return true;
    case QEvent::ChildAdded:
        // Widgets made after LockDown get the filter here, including the dialog of
        // AskNewFolderName when it opens over this one, and in turn the widgets added to it.
        if (auto* added = dynamic_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            added->installEventFilter(this);
        break;
    default:
        break;
    }
    return QFileDialog::eventFilter(watched, event);
}

void CCustomFileDlg::accept()
{
    // A folder takes no extension, and the names of a multiple selection are left as picked.
    if (m_folderMode != 1 && fileMode() != QFileDialog::ExistingFiles)
    {
        // The extension goes on before Qt checks the name, so an existing
        // file of the full name is the one confirmed or required.
        const QStringList files = selectedFiles();
        // The position of the chosen name filter is also that of its pair; the bound on m_pairs
        // covers a name filter that has no pair.
        const qsizetype index = nameFilters().indexOf(selectedNameFilter());
        const QString ext = index >= 0 && index < m_pairs.size() ? CustomFileDlgRules::FilterExt(m_pairs[index].pattern)
                                                                 : QString();
        if (!files.isEmpty())
        {
            // With "*.rec" chosen, a typed "report" is put back as "report.rec". Qt may refuse the
            // name and keep the dialog open, but a second pass finds the extension there and adds
            // nothing.
            const QString full = CustomFileDlgRules::AppendFilterExt(files.front(), ext, m_appendExtension);
            if (full != files.front())
                selectFile(full);
        }
    }
    if (m_flags & kNoChangeDir)
        RestoreCurrentDirectory();
    QFileDialog::accept();
}

int CCustomFileDlg::DoModalEx()
{
    // Cleared before the dialog runs, so that after Cancel the getters give empty results and not
    // those of an earlier run.
    m_selectedPath.clear();
    m_filterExt.clear();
    m_selection.clear();
    // Applied here and not in the constructor because SetFolderMode can be called only once the
    // object exists. It replaces the file mode chosen there.
    if (m_folderMode == 1)
    {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
    }
    const int result = exec();
    // Repeated after exec because Cancel does not pass through accept.
    if (m_flags & kNoChangeDir)
        RestoreCurrentDirectory();
    if (result != QDialog::Accepted)
        return kIdCancel;
    m_selection = selectedFiles();
    if (m_folderMode == 1)
    {
        // With nothing selected, the folder being shown is the answer.
        m_selectedPath = m_selection.isEmpty() ? directory().absolutePath() : m_selection.front();
        return kIdOk;
    }
    const qsizetype index = nameFilters().indexOf(selectedNameFilter());
    if (index >= 0 && index < m_pairs.size())
        m_filterExt = CustomFileDlgRules::FilterExt(m_pairs[index].pattern);
    if (m_selection.isEmpty())
        return kIdOk;
    // After a multiple selection m_selectedPath stays empty; the caller collects the files with
    // GetNextPathName.
    if (fileMode() == QFileDialog::ExistingFiles)
        return kIdOk;
    // A name that accept has already completed passes through unchanged. The first entry of
    // m_selection is kept equal to the path, so GetNextPathName and GetSelectedPath agree.
    m_selectedPath = CustomFileDlgRules::AppendFilterExt(m_selection.front(), m_filterExt, m_appendExtension);
    m_selection.front() = m_selectedPath;
    return kIdOk;
}

// `position` is the index of the next file and moves on only when one is given. At the end, or for
// a negative position, `path` is left untouched.
bool CCustomFileDlg::GetNextPathName(QString& path, int& position) const
{
    if (position < 0 || position >= m_selection.size())
        return false;
    path = m_selection[position++];
    return true;
}

QString CCustomFileDlg::AskNewFolderName(QWidget* parent, const QString& proposed)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Create New Folder"));
    auto* edit = new QLineEdit(proposed, &dialog);
    edit->setObjectName(QStringLiteral("folderName"));
    edit->setMaxLength(259);
    // With the proposed name selected, the first key typed replaces it.
    edit->selectAll();
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // OK on an emptied field also gives an empty string, which CreateNewFolder treats like Cancel.
    return edit->text();
}

void CCustomFileDlg::CreateNewFolder()
{
    const QString name = AskNewFolderName(this, QStringLiteral("New Folder"));
    if (name.isEmpty())
        return;
    // One new folder inside the folder shown: a name that would reach
    // elsewhere is refused like any other failure.
    const bool plain = !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..");
    QDir folder = directory();
    // A refused name never reaches mkdir. mkdir also fails when the folder already exists, which
    // leads to the same message.
    if (!plain || !folder.mkdir(name))
    {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Folder creation fault"), QMessageBox::Ok);
        return;
    }
    // The dialog moves into the new folder, so the next file name is taken there.
    setDirectory(folder.absoluteFilePath(name));
}

// The current directory belongs to the whole process, so it goes back to the value recorded at
// construction, not at the start of DoModalEx.
void CCustomFileDlg::RestoreCurrentDirectory() const
{
    if (QDir::currentPath() != m_startDirectory)
        QDir::setCurrent(m_startDirectory);
}
} // namespace ZORERODIDAZI
