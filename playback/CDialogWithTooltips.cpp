// Tool tips from the control string table.
#include "playback/CDialogWithTooltips.h"

#include "playback/PlaybackTexts.h"

#include <QVariant>

#include <map>

namespace
{
constexpr const char* kControlIdProperty = "qbControlId";

std::map<int, const char*>& ControlStrings()
{
    static std::map<int, const char*> strings;
    return strings;
}
} // namespace

CDialogWithTooltips::CDialogWithTooltips(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

void CDialogWithTooltips::MakePage()
{
    // QDialog makes every dialog a window; a page is a plain child.
    setWindowFlags(Qt::Widget);
}

void CDialogWithTooltips::SetControlId(QWidget* control, int id)
{
    control->setProperty(kControlIdProperty, id);
}

int CDialogWithTooltips::ControlId(const QWidget* control)
{
    QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

void CDialogWithTooltips::AddControlStrings(std::initializer_list<std::pair<int, const char*>> strings)
{
    for (const auto& [id, text] : strings)
        ControlStrings()[id] = text;
}

const char* CDialogWithTooltips::ControlString(int id)
{
    auto it = ControlStrings().find(id);
    return it != ControlStrings().end() ? it->second : nullptr;
}

void CDialogWithTooltips::CreateToolTips()
{
    for (QWidget* child : findChildren<QWidget*>())
    {
        int id = ControlId(child);
        if (id <= 0)
            continue;
        if (const char* text = ControlString(id))
            child->setToolTip(PlaybackText(text));
    }
}

void CDialogWithTooltips::reject()
{
    // A page lives as long as its bar; only a dialog window closes.
    if (isWindow())
        QDialog::reject();
}
