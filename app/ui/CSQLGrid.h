// The database-driven grid: a two-column property grid (name, value) whose
// rows, value kinds and storage are rows of T_GRID_SPEC. Loading shows one
// row of one table; saving writes the edited values back with one UPDATE,
// or creates the row with one INSERT.
//
// A save is split in two so that several grids of one dialog write as one:
// Prepare checks every cell and builds the row (showing the grid's message
// and writing nothing when a cell is refused); Write runs the statement,
// inside the caller's transaction. Choice lists (SELECTIONS) are run by
// CDBReadOnlyQuery, never on the settings link.
//
// Main thread only.
#pragma once

#include "app/ui/SQLGridSpec.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDBLink;
class CDBReadOnlyQuery;
class CDBRecord;

// One grid's row, checked and ready to write.
struct SQLGridRow
{
    SQLGridRow();
    ~SQLGridRow();
    SQLGridRow(SQLGridRow&&) noexcept;
    SQLGridRow& operator=(SQLGridRow&&) noexcept;

    std::unique_ptr<CDBRecord> row; // the columns written, on the grid's link
    bool insert = false;            // INSERT (new row) or UPDATE by keyColumn
    std::string keyColumn;

    // Replaces the key value an UPDATE is made for.
    void SetKey(const std::string& value);
};

// The grid's rows: one per specification row, the value cell per kind.
class CSQLGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        long long specRowId = 0; // ROWID of the T_GRID_SPEC row
        QString name;
        GridCellAttr attr;
        QString text;         // E N I H K P: the text; L: the shown choice
        bool checked = false; // C
        QStringList choices;  // L
    };

    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Row> m_rows;
};

class CSQLGrid : public QTableView
{
    Q_OBJECT
public:
    using Variables = std::map<std::string, std::string>;
    // Shows a refusal to the operator: caption, text.
    using MessageSink = std::function<void(const QString& caption, const QString& text)>;

    explicit CSQLGrid(QWidget* parent = nullptr);
    ~CSQLGrid() override;

    // Fills the grid with specification `gridId` over `record`, positioned
    // on the row to edit (it may be empty or null with `newRow`). The
    // variables, when given, replace the grid's own. False, the grid as it
    // was, when T_GRID_SPEC cannot be read or there is no row to edit.
    bool Load(CDBLink* link, unsigned gridId, CDBRecord* record, bool newRow,
              const Variables* variables = nullptr);
    // Checks the cells and builds the row to write; false (after the
    // grid's message, if any) when a cell is refused, the T_GRID_SPEC rows
    // cannot be read again or there is nothing to write. Writes nothing.
    bool Prepare(SQLGridRow& out);
    // Takes the text of a cell being edited into the grid.
    void CommitEdit();
    // Runs the INSERT or UPDATE of a prepared row; true when it succeeded.
    static bool Write(SQLGridRow& row);
    // Prepare and Write in a transaction of their own.
    bool Save();

    void SetVariable(const std::string& name, const std::string& value) { m_variables[name] = value; }
    void SetMessageSink(MessageSink sink) { m_message = std::move(sink); }
    unsigned GridId() const { return m_gridId; }
    bool IsNewRow() const { return m_newRow; }
    CSQLGridModel* Model() const { return m_model; }
    // The value cell of a grid row.
    QModelIndex ValueIndex(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The rows of a SELECTIONS query (value, description), read only.
    bool Selections(const std::string& sql, std::vector<std::vector<std::string>>& rows);
    void Refuse(int row, const QString& text);
    void FitColumns();

    CSQLGridModel* m_model;
    CDBLink* m_link = nullptr; // not owned
    unsigned m_gridId = 0;
    bool m_newRow = false;
    Variables m_variables;
    MessageSink m_message;
    std::unique_ptr<CDBReadOnlyQuery> m_selections;
};
