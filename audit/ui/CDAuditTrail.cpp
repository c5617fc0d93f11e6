/*
 * Fills and runs a modal viewer for the audit data of one file. The constructor only lays out
 * empty widgets; exec calls Load, which asks the reader for the data, has BuildAuditView turn it
 * into display rows and copies those into the tree, the table and the count label. The window
 * opens only when Load reports Found; otherwise a message box takes its place. The reader is held
 * by reference, so it must outlive the dialog.
 */
#include "audit/ui/CDAuditTrail.h"

#include "audit/CAuditTrailReader.h"
#include "controls/CLocalTimeFormat.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Recurses depth first, so a row's children hang under the item just made for it. A null parent
// puts the rows at the top level. Each item belongs to its parent item or to the tree from
// construction, so nothing is deleted here.
void AddRows(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<SAuditViewRow>& rows)
{
    for (const SAuditViewRow& row : rows)
    {
        QStringList cells{QString::fromStdString(row.label), QString::fromStdString(row.value)};
        QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent, cells) : new QTreeWidgetItem(tree, cells);
        AddRows(item, tree, row.children);
    }
}

} // namespace

// An empty translate is replaced by one that returns its text unchanged, so the calls through
// m_translate need no test.
CDAuditTrail::CDAuditTrail(QWidget* parent, const std::string& path, CAuditTrailReader& reader,
                           AuditTranslate translate)
    : CDialogWithTooltips(parent), m_path(path), m_reader(reader),
      m_translate(translate ? std::move(translate) : [](const std::string& t) { return t; })
{
    setWindowTitle(Tr("Audit trail"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Tr("File attributes:"), this));
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({Tr("Property"), Tr("Value")});
    // Integer arithmetic runs from the left: 140 * 780 is 109200, and dividing by 460 gives 237
    // pixels. Computing 780 / 460 first would give 1 and a width of only 140.
    m_tree->setColumnWidth(0, 140 * 780 / 460);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setMinimumSize(756, 398);
    layout->addWidget(m_tree, 2);
    layout->addWidget(new QLabel(Tr("Audit trail:"), this));
    m_grid = new QTableWidget(0, 3, this);
    m_grid->setHorizontalHeaderLabels({Tr("Time"), Tr("User"), Tr("Operation")});
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setMinimumHeight(180);
    // The scroll bar's width is set aside before the split into fifths. With a bar 16 pixels wide,
    // w is 740, the columns get 148 and 296, and the last one stretches over the rest.
    const int w = 756 - m_grid->verticalScrollBar()->sizeHint().width();
    m_grid->setColumnWidth(0, w / 5);
    m_grid->setColumnWidth(1, 2 * w / 5);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_grid, 1);
    m_count = new QLabel(QString::fromStdString(FoundRecordsText(0, m_translate)), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
}

QString CDAuditTrail::Tr(const char* text) const
{
    return QString::fromStdString(m_translate(text));
}

// On any result but Found the widgets keep their former content. On success the old content is
// replaced, so a repeated call does not pile up rows.
int CDAuditTrail::Load()
{
    CXAuditDataWrapper* data = nullptr;
    const int result = m_reader.GetAuditData(m_path, data);
    if (result != CAuditTrailReader::Found || !data)
        return result;
    const CLocalTimeFormat format;
    const SAuditView view = BuildAuditView(
        *data, [&format](int64_t t) { return format.FormatDateTime(t).toStdString(); }, m_translate);
    m_tree->clear();
    AddRows(nullptr, m_tree, view.attributes);
    // The last top-level row starts expanded. With no rows the index is -1, for which topLevelItem
    // returns null.
    if (QTreeWidgetItem* tags = m_tree->topLevelItem(m_tree->topLevelItemCount() - 1))
        tags->setExpanded(true);
    // The rows must exist before setItem, which cannot place an item outside the table's current
    // size.
    m_grid->setRowCount(static_cast<int>(view.operations.size()));
    for (int i = 0; i < static_cast<int>(view.operations.size()); ++i)
    {
        const SAuditViewOperation& op = view.operations[static_cast<size_t>(i)];
        m_grid->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(op.time)));
        m_grid->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(op.user)));
        m_grid->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(op.operation)));
    }
    m_count->setText(QString::fromStdString(FoundRecordsText(view.operations.size(), m_translate)));
    return result;
}

int CDAuditTrail::exec()
{
    const int result = Load();
    if (result != CAuditTrailReader::Found)
    {
        QMessageBox::information(parentWidget(), Tr("Audit trail viewer"),
                                 Tr(result == CAuditTrailReader::NoDatabase ? "No audit trail data found."
                                                                            : "No file data found."));
        return QDialog::Rejected;
    }
    return CDialogWithTooltips::exec();
}
