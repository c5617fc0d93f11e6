// The program's open and save dialog: Qt's own (not the desktop's) file
// dialog, locked down so that the operator cannot change the file system
// from inside it (no renaming, deleting, cutting, pasting, dragging, context
// menus or function keys; folders are made only through the small "Create
// New Folder" dialog). It can pick a folder instead of a file, hand back
// every file of a multiple selection and append the chosen filter's
// extension to a name typed without one.
//
// GUI thread only. The rules that decide the returned path are plain
// functions (CustomFileDlgRules) that tests call without a dialog.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <cstdint>

class QWidget;

namespace ZORERODIDAZI
{
// The rules of the returned path, apart from any widget.
namespace CustomFileDlgRules
{
// The (description, pattern) pairs of an MFC-style filter
// ("Recordings (*.rec)|*.rec;*.mkv|All files (*.*)|*.*||"). A pattern may
// hold several wildcards separated by ';'.
struct FilterPair
{
    QString description;
    QString pattern;
};
QList<FilterPair> ParseFilter(const QString& filter);

// The extension of `path`: the text after its last point; empty when there
// is no point, when a slash or backslash follows the last point, or when
// the point is the last character.
QString SelectedExt(const QString& path);

// The extension a name typed without one gets from the filter pattern the
// operator chose: the first wildcard of the pattern of the form "*.ext"
// whose extension holds no wildcard character, so "*.*" and "*" give none.
QString FilterExt(const QString& pattern);

// `path` with "." + `filterExt` appended when `append` is set, the path has
// no extension and the filter extension is not empty; else unchanged.
QString AppendFilterExt(const QString& path, const QString& filterExt, bool append);
} // namespace CustomFileDlgRules

class CCustomFileDlg : public QFileDialog
{
    Q_OBJECT

public:
    // The open-file-name flags the program uses.
    enum Flag : uint32_t
    {
        kOverwritePrompt = 0x00000002,
        kHideReadOnly = 0x00000004,
        kNoChangeDir = 0x00000008,
        kAllowMultiSelect = 0x00000200,
        kPathMustExist = 0x00000800,
        kFileMustExist = 0x00001000,
    };
    enum Result
    {
        kIdOk = 1,
        kIdCancel = 2
    };

    // `open` true: an open dialog, else a save dialog. `defaultExt` is kept
    // for callers; the extension rule uses the chosen filter. `filter` in
    // the MFC form ("desc|pattern|...||").
    CCustomFileDlg(bool open, const QString& defaultExt, const QString& fileName, uint32_t flags,
                   const QString& filter, QWidget* parent = nullptr);
    ~CCustomFileDlg() override;

    // 1: OK returns a folder instead of a file.
    void SetFolderMode(int mode) { m_folderMode = mode; }
    // Whether a name without extension gets the filter's (default on).
    void SetAppendExtension(bool on) { m_appendExtension = on; }

    // Runs the dialog modally: kIdOk or kIdCancel.
    int DoModalEx();

    QString GetSelectedPath() const { return m_selectedPath; }
    QString GetSelectedExt() const { return CustomFileDlgRules::SelectedExt(m_selectedPath); }
    QString GetFilterExt() const { return m_filterExt; }
    // Walks a multiple selection: start with an empty path and position 0;
    // each call gives the next full path and true, then false.
    bool GetNextPathName(QString& path, int& position) const;

    // The "Create New Folder" dialog over `parent`: the name typed after
    // OK (the proposed name to start with), empty after Cancel.
    static QString AskNewFolderName(QWidget* parent, const QString& proposed);

    // Puts the filter's extension on a typed name before Qt checks it.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LockDown();
    void CreateNewFolder();
    void RestoreCurrentDirectory() const;

    uint32_t m_flags;
    QString m_filter;
    QList<CustomFileDlgRules::FilterPair> m_pairs;
    QString m_startDirectory; // the process's current directory at construction
    int m_folderMode = 0;
    bool m_appendExtension = true;
    QString m_selectedPath;
    QString m_filterExt;
    QStringList m_selection; // every file of the last accepted selection
};
} // namespace ZORERODIDAZI
