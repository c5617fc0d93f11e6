// Base of the player-control pages and of dialogs whose controls take their
// tool tips from the program's control strings: a control carries its id
// (SetControlId), and CreateToolTips gives every control whose id has a
// string that string, translated, as its tool tip. Made a page (MakePage)
// it lives inside another window and Escape does not close it.
#pragma once

#include <QDialog>

#include <initializer_list>
#include <utility>

class CDialogWithTooltips : public QDialog
{
    Q_OBJECT
public:
    explicit CDialogWithTooltips(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Turns the dialog into a child widget of its parent, as the pages of
    // the player-control bar are.
    void MakePage();

    // The id a control is known by; 0 or below means none.
    static void SetControlId(QWidget* control, int id);
    static int ControlId(const QWidget* control);

    // Adds strings of the control string table (id, English text); a later
    // entry for an id replaces the earlier one. Main thread.
    static void AddControlStrings(std::initializer_list<std::pair<int, const char*>> strings);
    // The English string of an id; null when the table has none.
    static const char* ControlString(int id);

    // Gives each child control with an id above 0 and a string its tool tip.
    void CreateToolTips();

public slots:
    void reject() override;
};
