// The audit-trail viewer: the file's attributes and tags in a tree, the
// operations done to it in a table, and the number of operations.
#pragma once

#include "audit/ui/AuditTrailView.h"
#include "playback/CDialogWithTooltips.h"

#include <string>

class CAuditTrailReader;
class QLabel;
class QTableWidget;
class QTreeWidget;

class CDAuditTrail : public CDialogWithTooltips
{
    Q_OBJECT
public:
    CDAuditTrail(QWidget* parent, const std::string& path, CAuditTrailReader& reader,
                 AuditTranslate translate = nullptr);

    // Reads the file's audit data and fills the dialog; the reader's result
    // (0 found, 1 no database, 2 no file data).
    int Load();
    // Load, then the modal run; when nothing was found, the message of the
    // result instead.
    int exec() override;

    QTreeWidget* Attributes() const { return m_tree; }
    QTableWidget* Operations() const { return m_grid; }
    QLabel* CountText() const { return m_count; }

private:
    QString Tr(const char* text) const;

    std::string m_path;
    CAuditTrailReader& m_reader;
    AuditTranslate m_translate;
    QTreeWidget* m_tree;
    QTableWidget* m_grid;
    QLabel* m_count;
};
