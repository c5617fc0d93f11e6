// The "Resources" view: the resource tree as the main window docks it. It
// shows `CResourceTreeModel`, offers its popup menu, shows a busy mark while
// folders are listed, drags recordings as resource items and asks for a
// recording to be opened on a double click. GUI thread only.
#pragma once

#include "app/CResourceTreeModel.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QTreeView;

class CTreeView : public QWidget
{
    Q_OBJECT

public:
    CTreeView(CDBLink* link, const std::string& programFolder, QWidget* parent = nullptr);
    ~CTreeView() override;

    CResourceTreeModel& Model() { return *m_model; }
    QTreeView& Tree() { return *m_tree; }
    // Builds the tree again.
    void Rebuild();

signals:
    // A recording file of the tree was double-clicked: open it in a display.
    void openRecording(const QString& path);

private:
    void ShowPopup(const QPoint& pos);

    std::unique_ptr<CResourcePrompts> m_prompts;
    CResourceTreeModel* m_model;
    QTreeView* m_tree;
    QProgressBar* m_busy;
};
