/*
 * Builds a modal settings form from the caller's overlay record, runs it, and copies the choices
 * back once the user confirms. The widgets hold the edits while the dialog runs, so cancelling
 * leaves the record as it was. The on/off fields go through one table of captions and pointers
 * into the record, which serves both to fill the check boxes and to store them.
 */
#include "export/ui/CDvdOverlayDlg.h"

#include <QCheckBox>
#include <algorithm>
#include <vector>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

bool ShowOverlaySettings(QWidget* parent, OverlaySettings& overlay,
                         const std::function<QString(const char*)>& translate)
{
    const auto tr = [&](const char* s) { return translate ? translate(s) : QString(s); };
    QDialog dlg(parent);
    dlg.setWindowTitle(tr("Overlay settings"));
    auto* face = new QComboBox(&dlg);
    face->addItems({tr("Normal"), tr("Bold")});
    face->setCurrentIndex(std::clamp(overlay.fontFace, 0, 1));
    auto* size = new QSpinBox(&dlg);
    size->setRange(1, 4);
    size->setValue(std::clamp(overlay.fontSize, 1, 4));
    auto* x = new QSpinBox(&dlg);
    auto* y = new QSpinBox(&dlg);
    // The range has to come before setValue below: a spin box starts with a maximum of 99 and
    // would cut a stored 500 down to it.
    for (QSpinBox* s : {x, y})
    {
        s->setRange(0, 1000);
        s->setSuffix(QString::fromUtf8(" \xE2\x80\xB0"));
    }
    x->setValue(overlay.xPos);
    y->setValue(overlay.yPos);
    struct Flag
    {
        const char* text;
        uint8_t* value;
    };
    // Box i belongs to row i, so one more row here is enough to show and store another flag.
    const Flag flags[] = {{"Source name", &overlay.showSourceName},
                          {"Operator", &overlay.showSourceOperator},
                          {"Position", &overlay.showSourcePosition},
                          {"Preset", &overlay.showPreset},
                          {"Date", &overlay.showDate},
                          {"Time", &overlay.showTime},
                          {"User text", &overlay.showUserText},
                          {"Single line", &overlay.singleLine}};
    std::vector<QCheckBox*> boxes;
    auto* form = new QFormLayout;
    form->addRow(tr("Font:"), face);
    form->addRow(tr("Font size:"), size);
    form->addRow(tr("Horizontal position:"), x);
    form->addRow(tr("Vertical position:"), y);
    for (const Flag& f : flags)
    {
        auto* box = new QCheckBox(tr(f.text), &dlg);
        box->setChecked(*f.value != 0);
        boxes.push_back(box);
        form->addRow(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    overlay.fontFace = face->currentIndex();
    overlay.fontSize = size->value();
    overlay.xPos = x->value();
    overlay.yPos = y->value();
    // Each flag is stored as exactly 1 or 0, whatever nonzero value it held before.
    for (size_t i = 0; i < boxes.size(); ++i)
        *flags[i].value = boxes[i]->isChecked() ? 1 : 0;
    return true;
}
