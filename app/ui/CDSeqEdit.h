// "Sequence properties": one camera sequence of T_SEQUENCE, or in step
// mode one step of T_SEQ_STEP, in a single grid. A new sequence or step
// exists only after a successful OK. Live editions; main thread.
#pragma once

#include <QDialog>

#include <functional>

class CDBLink;
class CSQLGrid;

class CDSeqEdit : public QDialog
{
    Q_OBJECT
public:
    static constexpr unsigned kSequenceGrid = 3;
    static constexpr unsigned kStepGrid = 4;
    static constexpr int kDwellRow = 3;
    static constexpr int kMinDwell = 5;
    static constexpr int kMaxDwell = 1000000;

    CDSeqEdit(CDBLink* link, QWidget* parent = nullptr);

    // Before the dialog is shown (see the resource tree for the four uses).
    void SetSequenceId(unsigned id) { m_sequenceId = id; }
    void SetStepId(unsigned id) { m_stepId = id; }
    void SetNew(bool isNew) { m_new = isNew; }
    void SetStepMode(bool step) { m_stepMode = step; }
    // After OK with the new flag: the id of the row created.
    unsigned SequenceId() const { return m_sequenceId; }
    unsigned StepId() const { return m_stepId; }

    // Loads the grid; run by the first show, callable before it by tests.
    bool Initialize();
    CSQLGrid* Grid() const { return m_grid; }
    // Where the dialog's and its grid's refusals are shown: caption, text.
    void SetMessageSink(std::function<void(const QString&, const QString&)> sink);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CDBLink* m_link; // not owned
    CSQLGrid* m_grid = nullptr;
    unsigned m_sequenceId = 0;
    unsigned m_stepId = 0;
    bool m_new = true;
    bool m_stepMode = false;
    bool m_initialized = false;
    std::function<void(const QString&, const QString&)> m_message;
};
