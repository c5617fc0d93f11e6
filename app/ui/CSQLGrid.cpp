/*
 * Shows one database row as an editable two-column list and turns the edited list back into one
 * INSERT or UPDATE. Load combines the specification rows with the record into model rows, and the
 * view changes those through the delegate. Prepare then reads each specification row again and
 * copies the cell values into a new record, which Write stores inside a transaction opened by Save
 * or by the caller. Load has to succeed before Prepare, because it sets the link, the grid id and
 * the new-row flag Prepare works from. The delegate, the model, Load and Prepare each branch on
 * the kind letter, so a new kind must be considered in all of them.
 */
#include "app/ui/CSQLGrid.h"

#include "base/CSecret.h"
#include "db/CDBReadOnlyQuery.h"
#include "db/CDBRecord.h"
#include "db/CDBLink.h"
#include "db/CDBTransaction.h"
#include "db/ProtectedCells.h"
#include "playback/PlaybackTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>

#include <cstring>

namespace
{
constexpr int kRowHeight = 21;

// The value cell's editor by kind: a choice-only list for L, a masked line
// for P, digits for N, a plain line otherwise.
class CSQLGridDelegate : public QStyledItemDelegate
{
public:
    CSQLGridDelegate(const CSQLGridModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        // Taken from the model's rows directly, since data() has no role that gives the kind or
        // the choices.
        const CSQLGridModel::Row& row = m_model->Rows()[static_cast<size_t>(index.row())];
        switch (row.attr.kind)
        {
        case 'L':
        {
            auto* list = new QComboBox(parent);
            list->setEditable(false);
            list->addItems(row.choices);
            return list;
        }
        case 'P':
        {
            auto* line = new QLineEdit(parent);
            line->setEchoMode(QLineEdit::Password);
            return line;
        }
        case 'N':
        {
            auto* line = new QLineEdit(parent);
            // The whole text has to match: -12 can be typed, 1.5 cannot, and an empty text passes.
            // The validator is a child of the line and goes away with it.
            line->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), line));
            return line;
        }
        default:
            return QStyledItemDelegate::createEditor(parent, option, index);
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* list = qobject_cast<QComboBox*>(editor))
        {
            // findText gives -1 for a text that is not among the choices; the list then opens with
            // nothing selected, and setModelData leaves the cell as it was unless a choice is
            // made.
            list->setCurrentIndex(list->findText(index.data(Qt::EditRole).toString()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* list = qobject_cast<QComboBox*>(editor))
        {
            if (list->currentIndex() >= 0)
                model->setData(index, list->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    const CSQLGridModel* m_model;
};

// Column `name` of the record's current row, without regard to case; -1
// when the row has none.
int FindColumn(CDBRecord& record, const std::string& name)
{
    const int count = record.GetColumnCount();
    for (int i = 0; i < count; ++i)
    {
        const char* column = record.GetColumnName(i);
        // Column names from the specification may differ in case from those of the table; the
        // first match wins.
        if (column != nullptr && strcasecmp(column, name.c_str()) == 0)
            return i;
    }
    return -1;
}

// A column that is absent and one whose value is NULL both read as an empty string, so callers
// need no null check but cannot tell the two apart.
std::string Text(CDBRecord& record, const char* column)
{
    const int index = FindColumn(record, column);
    const char* value = index >= 0 ? record.GetValue(index) : nullptr;
    return value != nullptr ? value : "";
}

QString Translated(const std::string& text)
{
    return PlaybackText(text.c_str());
}

// Puts the value in place of the first %s by text replacement, not by printf, so a percent sign in
// the value has no effect and a translation without %s is returned unchanged.
QString Filled(const char* format, const QString& value)
{
    QString text = PlaybackText(format);
    const int at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0)
        text.replace(at, 2, value);
    return text;
}
} // namespace

// The destructor and the moves are defined here because the header only forward-declares
// CDBRecord, and unique_ptr needs the complete type to delete it.
SQLGridRow::SQLGridRow() = default;
SQLGridRow::~SQLGridRow() = default;
SQLGridRow::SQLGridRow(SQLGridRow&&) noexcept = default;
SQLGridRow& SQLGridRow::operator=(SQLGridRow&&) noexcept = default;

void SQLGridRow::SetKey(const std::string& value)
{
    // Does nothing before a successful Prepare, or for a new row, where Prepare leaves keyColumn
    // empty.
    if (row && !keyColumn.empty())
        row->GetField(keyColumn).SetValue(value);
}

void CSQLGridModel::SetRows(std::vector<Row> rows)
{
    // A reset invalidates the view's indexes, including the current one, so Load hides rows and
    // picks the current cell again afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CSQLGridModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CSQLGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CSQLGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    if (index.column() == 0)
    {
        if (role == Qt::DisplayRole)
            return row.name;
        if (role == Qt::BackgroundRole)
            return QApplication::palette().brush(QPalette::Button);
        if (role == Qt::UserRole)
            return row.specRowId;
        return {};
    }
    switch (role)
    {
    case Qt::DisplayRole:
        // The value of a check cell is given by CheckStateRole alone; text here would appear
        // beside the box.
        if (row.attr.kind == 'C')
            return {};
        if (row.attr.kind == 'P') // never shown, only masked while typed
            return QString(row.text.size(), QChar(0x25CF));
        return row.text;
    case Qt::EditRole:
        // The editor of a password cell starts blank even after something was typed. Committing it
        // blank empties the cell, which Prepare takes as "keep the stored password".
        return row.attr.kind == 'P' ? QString() : row.text;
    case Qt::CheckStateRole:
        if (row.attr.kind == 'C')
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

// Check cells take only the check state and the other kinds only edited text; anything else is
// refused without a change. Whether a cell is writable is not tested here: flags() tells the view
// that, and a direct call is not held to it.
bool CSQLGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 1 || index.row() >= rowCount())
        return false;
    Row& row = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::CheckStateRole && row.attr.kind == 'C')
        row.checked = value.toInt() == Qt::Checked;
    else if (role == Qt::EditRole && row.attr.kind != 'C')
        row.text = value.toString();
    else
        return false;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags CSQLGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        return flags;
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    if (row.attr.kind == 'C')
        return row.attr.writable ? flags | Qt::ItemIsUserCheckable : flags;
    return row.attr.writable ? flags | Qt::ItemIsEditable : flags;
}

CSQLGrid::CSQLGrid(QWidget* parent) : QTableView(parent), m_model(new CSQLGridModel(this))
{
    setObjectName(QStringLiteral("SQLGrid"));
    setModel(m_model);
    // The view does not take ownership of a delegate, so the grid is made its parent.
    setItemDelegate(new CSQLGridDelegate(m_model, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Tab leaves the grid for the dialog's buttons; arrows move inside.
    setTabKeyNavigation(false);
    setWordWrap(false);
    // The default sink is a modal box. SetMessageSink replaces it, and an empty sink makes Refuse
    // select the cell without a message.
    m_message = [this](const QString& caption, const QString& text)
    { QMessageBox::critical(this, caption, text); };
}

CSQLGrid::~CSQLGrid() = default;

QModelIndex CSQLGrid::ValueIndex(int row) const
{
    return m_model->index(row, 1);
}

bool CSQLGrid::Selections(const std::string& sql, std::vector<std::vector<std::string>>& rows)
{
    // Opened on first use from the path of the current link and kept for later lists; Load drops
    // it when the link changes, so that lists are not read from the former database.
    if (!m_selections)
        m_selections =
            std::make_unique<CDBReadOnlyQuery>(m_link != nullptr ? m_link->GetPath() : std::string());
    return m_selections->Select(sql, rows) == kReadOnlyOk;
}

bool CSQLGrid::Load(CDBLink* link, unsigned gridId, CDBRecord* record, bool newRow,
                    const Variables* variables)
{
    if (link == nullptr)
        return false;
    CDBRecord spec(link);
    // ROWID is named first so that it is column 0 below; Prepare finds the same specification row
    // by it.
    if (spec.Query("SELECT ROWID, * FROM T_GRID_SPEC WHERE GRID_ID=%u ORDER BY DISPLAY_ORDER", gridId) !=
        kDBOk)
        return false;
    const bool haveRow = record != nullptr && !record->IsEmpty();
    // The last check that can fail. The members are changed only after it, which leaves the grid
    // as it was on a false return.
    if (!haveRow && !newRow)
        return false;
    if (m_link != link)
        m_selections.reset();
    m_link = link;
    m_gridId = gridId;
    m_newRow = newRow;
    // Without new variables, those of an earlier Load or SetVariable stay in force.
    if (variables != nullptr)
        m_variables = *variables;

    std::vector<CSQLGridModel::Row> rows;
    for (bool more = !spec.IsEmpty(); more; more = spec.Next())
    {
        CSQLGridModel::Row row;
        const char* rowId = spec.GetValue(0);
        row.specRowId = rowId != nullptr ? std::atoll(rowId) : 0;
        row.name = Translated(Text(spec, "GUI_NAME"));
        row.attr = ParseCellAttr(Text(spec, "CELL_ATTR"));
        std::string value;
        if (newRow)
            value = Text(spec, "DEF_VAL");
        else
            value = Text(*record, Text(spec, "DB_COL").c_str());
        if (!m_variables.empty())
            if (auto found = m_variables.find(value); found != m_variables.end())
                value = found->second;
        switch (row.attr.kind)
        {
        case 'C':
            row.checked = GridValueNumber(value) != 0;
            break;
        case 'L':
        {
            const std::string sql = Text(spec, "SELECTIONS");
            std::vector<std::vector<std::string>> choices;
            if (!sql.empty())
                Selections(sql, choices);
            // The stored number is matched against the first column of the choices. The first
            // choice is taken to begin with and a later match replaces it: for choices 0, 5 and 9,
            // a stored 5 shows the second, and a stored 7 stays on the first. An empty value
            // counts as 0.
            const long wanted = GridValueNumber(value);
            for (size_t i = 0; i < choices.size(); ++i)
            {
                const std::vector<std::string>& choice = choices[i];
                const QString description = Translated(choice.size() > 1 ? choice[1] : std::string());
                row.choices << description;
                if (i == 0 || (!choice.empty() && GridValueNumber(choice[0]) == wanted))
                    row.text = description;
            }
            break;
        }
        case 'P':
            break; // never shown
        default:
            // Defaults come from the specification and are translated; stored values are data and
            // are shown as they are.
            row.text = newRow ? Translated(value) : QString::fromUtf8(value.c_str());
            break;
        }
        rows.push_back(std::move(row));
    }
    m_model->SetRows(std::move(rows));
    for (int i = 0; i < m_model->rowCount(); ++i)
    {
        const char kind = m_model->Rows()[static_cast<size_t>(i)].attr.kind;
        // Hidden and key rows stay in the model, so Prepare still sees them: H is written like
        // plain text and K supplies the key of an UPDATE.
        setRowHidden(i, kind == 'H' || kind == 'K');
    }
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (!isRowHidden(i))
        {
            setCurrentIndex(ValueIndex(i));
            break;
        }
    FitColumns();
    return true;
}

// Makes the refused cell current before the message, so the operator returns to the cell to
// correct. The row is a model row, which is also the index in Prepare's loop.
void CSQLGrid::Refuse(int row, const QString& text)
{
    setCurrentIndex(ValueIndex(row));
    if (m_message)
        m_message(PlaybackText("Data validation"), text);
    viewport()->update();
}

bool CSQLGrid::Prepare(SQLGridRow& out)
{
    if (m_link == nullptr || m_model->rowCount() == 0)
        return false;
    // Must come before the cells are read, or text still in an open editor would be missing from
    // the row.
    CommitEdit();
    auto row = std::make_unique<CDBRecord>(m_link);
    std::string table, keyColumn, keyValue;
    const std::vector<CSQLGridModel::Row>& rows = m_model->Rows();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const CSQLGridModel::Row& cell = rows[i];
        CDBRecord spec(m_link);
        if (spec.Query("SELECT * FROM T_GRID_SPEC WHERE GRID_ID=%u AND ROWID=%lld", m_gridId,
                       cell.specRowId) != kDBOk)
            return false;
        // A specification row deleted since Load is passed over, as is one without a column name
        // below; neither reaches the statement.
        if (spec.IsEmpty())
            continue;
        const std::string column = Text(spec, "DB_COL");
        if (column.empty())
            continue;
        const std::string rowTable = Text(spec, "DB_TABLE");
        if (table.empty())
            table = rowTable;
        else if (rowTable != table)
            return false; // one grid edits one table
        const GridCellAttr attr = ParseCellAttr(Text(spec, "CELL_ATTR"));
        const std::string text = cell.text.toUtf8().toStdString();
        switch (attr.kind)
        {
        case 'K':
            keyColumn = column;
            keyValue = text;
            // For a new row the key column is left out of the INSERT.
            if (!m_newRow)
                row->GetField(column).SetValue(text);
            break;
        case 'C':
            row->GetField(column).SetValue(cell.checked ? "1" : "0");
            break;
        case 'I':
            if (!IsValidGridAddress(text))
            {
                Refuse(static_cast<int>(i), Filled("'%s' is not valid IP address", cell.text));
                return false;
            }
            row->GetField(column).SetValue(text);
            break;
        case 'L':
        {
            const std::string sql = Text(spec, "SELECTIONS");
            if (sql.empty())
                break;
            std::vector<std::vector<std::string>> choices;
            // The query is run again and its descriptions are translated as in Load, because the
            // cell holds only the shown text. The first choice with that text supplies the value
            // stored: if 5 is shown as "Five", "Five" writes 5. When the query gives no rows,
            // nothing matches and the cell is refused.
            Selections(sql, choices);
            bool matched = false;
            for (const std::vector<std::string>& choice : choices)
                if (Translated(choice.size() > 1 ? choice[1] : std::string()) == cell.text)
                {
                    row->GetField(column).SetValue(choice.empty() ? std::string() : choice[0]);
                    matched = true;
                    break;
                }
            if (!matched)
            {
                Refuse(static_cast<int>(i), PlaybackText("Missing value!"));
                return false;
            }
            break;
        }
        case 'P':
        {
            // An empty cell means the password was not retyped; leaving the column out keeps the
            // stored one.
            if (cell.text.isEmpty())
                break;
            CSecret secret(cell.text.toUtf8().toStdString());
            // Variant 2 is stored as a hash, any other variant as protected text.
            const std::string stored =
                attr.variant == 2 ? HashCellPassword(secret.View()) : ProtectCellText(secret.View());
            if (!stored.empty())
                row->GetField(column).SetValue(stored);
            break;
        }
        default: // E N H
            row->GetField(column).SetValue(text);
            break;
        }
    }
    if (table.empty() || row->IsEmpty())
        return false; // nothing to write
    row->SetTableName(table.c_str());
    if (!m_newRow)
    {
        // Without a key column there is nothing to choose the row of the UPDATE by.
        if (keyColumn.empty())
            return false;
        row->SetPrimaryKey(keyColumn.c_str());
        row->GetField(keyColumn).SetValue(keyValue);
    }
    // The result is filled only here, so a refused grid leaves the caller's row untouched.
    out.row = std::move(row);
    out.insert = m_newRow;
    out.keyColumn = m_newRow ? std::string() : keyColumn;
    viewport()->update();
    return true;
}

void CSQLGrid::CommitEdit()
{
    // Without an open editor the current cell is left alone, so a plain save does not move the
    // selection.
    if (state() != QAbstractItemView::EditingState)
        return;
    // Moving the current cell commits and closes its editor.
    const QModelIndex current = currentIndex();
    setCurrentIndex(QModelIndex());
    setCurrentIndex(current);
}

bool CSQLGrid::Write(SQLGridRow& row)
{
    if (!row.row)
        return false;
    return (row.insert ? row.row->Insert(false) : row.row->Update()) == kDBOk;
}

bool CSQLGrid::Save()
{
    SQLGridRow row;
    // Runs before the transaction begins, so a refusal message does not hold one open while it
    // waits for the operator.
    if (!Prepare(row))
        return false;
    CDBTransaction transaction(m_link, true, nullptr, false, false);
    if (!transaction.IsBegun() || !Write(row))
        return false;
    return transaction.Commit() == kDBOk;
}

void CSQLGrid::FitColumns()
{
    const int width = viewport()->width();
    setColumnWidth(0, width / 2);
    // The second column takes the odd pixel: a width of 301 gives 150 and 151.
    setColumnWidth(1, width - width / 2);
}

void CSQLGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    FitColumns();
}
