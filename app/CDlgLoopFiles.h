// The loop-file browser as a view the main window docks: walks the
// volumes and folders, lists a loop directory's tags, recordings and break
// segments, and asks for the chosen row's recording ("loop
// directory\name") and time range to be opened. Behaviour is in
// `CLoopBrowserModel`; this widget turns keys and clicks into its calls.
// GUI thread only.
#pragma once

#include <QWidget>

#include <string>

class CLoopBrowserModel;
class QComboBox;
class QAbstractItemView;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

class CDlgLoopFiles : public QWidget
{
    Q_OBJECT

public:
    // Starts on `startPath` (empty: the volumes).
    explicit CDlgLoopFiles(const std::string& startPath, QWidget* parent = nullptr);
    ~CDlgLoopFiles() override;

    CLoopBrowserModel& Model() { return *m_model; }
    QAbstractItemView& List();
    QPushButton& OkButton() { return *m_ok; }
    QPushButton& BackButton() { return *m_back; }
    QComboBox& FolderBox() { return *m_folder; }
    // Opens the selected row, as OK, Enter and a double click do.
    void OpenSelected();

signals:
    // Open this recording in a display: "loop directory\name" and the row's
    // time range (100 ns since 1601).
    void openRecording(const QString& path, quint64 start, quint64 end);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnPathChanged(const QString& path);
    void OnModeChanged(bool isLoop);
    void GoToTypedPath(const QString& text);

    CLoopBrowserModel* m_model;
    QTableView* m_list;
    QComboBox* m_folder;
    QPushButton* m_back;
    QPushButton* m_ok;
    QProgressBar* m_busy;
};
