// "Source parameters": one live source of T_SOURCE on three grid tabs
// ("Stream parameters", "Camera control", "Control connection") and, for
// an announced source, its session description on a read-only "SDP" tab.
// A new source is written only by OK: the grids show the table's defaults,
// and OK inserts the row and saves the three grids in one transaction, so
// a refused cell or Cancel leaves T_SOURCE as it was. Live editions; main
// thread.
#pragma once

#include <QDialog>

class CDBLink;
class CSQLGrid;
class QPlainTextEdit;
class QTabWidget;

class CDStreamEdit : public QDialog
{
    Q_OBJECT
public:
    static constexpr unsigned kStreamGrid = 1;
    static constexpr unsigned kCameraGrid = 2;
    static constexpr unsigned kConnectionGrid = 22;

    CDStreamEdit(CDBLink* link, QWidget* parent = nullptr);

    // Before the dialog is shown: the source to edit and whether it is new.
    void SetSourceId(unsigned id) { m_sourceId = id; }
    void SetNew(bool isNew) { m_new = isNew; }
    // After OK: the source edited or created.
    unsigned SourceId() const { return m_sourceId; }

    // Loads the grids; run by the first show, callable before it by tests.
    bool Initialize();

    CSQLGrid* Grid(int tab) const { return m_grids[tab]; }
    QPlainTextEdit* SdpText() const { return m_sdp; }
    QTabWidget* Tabs() const { return m_tabs; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CDBLink* m_link; // not owned
    QTabWidget* m_tabs = nullptr;
    CSQLGrid* m_grids[3] = {};
    QPlainTextEdit* m_sdp = nullptr;
    unsigned m_sourceId = 0;
    bool m_new = true;
    bool m_initialized = false;
};
