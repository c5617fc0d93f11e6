// The dewarping dialog: preview, the three number boxes and the handlers
// that keep the circle, the boxes and the preview in step.
#include "playback/ui/CDewarpParamsDlg.h"

#include "playback/CDialogWithTooltips.h"
#include "playback/PlaybackTexts.h"
#include "playback/ui/CDewarpImageCtrl.h"
#include "playback/ui/SnapshotSource.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace
{
// The preview area: 320 by 240 dialog units of the dialog's font.
constexpr int kPreviewWidth = 480;
// Sizes both the frame and the background image, so one pixel of the preview is one pixel of the
// picture painted in OnTimer.
constexpr int kPreviewHeight = 390;

// Converts a box's text, ignoring blanks around it, and writes *value only on success. An empty
// box or a lone "-" gets past the validator while typing but fails here.
bool ReadInt(const QLineEdit* edit, int32_t* value)
{
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (ok)
        *value = v;
    return ok;
}
} // namespace

// m_values is the dialog's record of the circle. Typed numbers go from the boxes to m_values and
// then to the preview (OnSet); mouse changes go from the preview to m_values and then to the boxes
// (TakeControlCircle). OnTimer renews the picture and the scale, and touches the circle only while
// none is set.
CDewarpParamsDlg::CDewarpParamsDlg(std::unique_ptr<CSnapshotSourceIfc> snapshot, QWidget* parent)
    : QDialog(parent), m_snapshot(std::move(snapshot))
{
    setModal(true);
    setObjectName(QStringLiteral("DewarpingParameters"));
    setWindowTitle(PlaybackText("Dewarping parameters"));

    auto* hints = new QGroupBox(this);
    auto* hint1 =
        new QLabel(PlaybackText("Drag the mouse with the left button pressed to set the center position of "
                                "the fish-eye circle. "),
                   hints);
    auto* hint2 =
        new QLabel(PlaybackText("Drag the mouse with the right button pressed or roll the mouse wheel to "
                                "adjust the circle radius."),
                   hints);
    auto* hintLayout = new QVBoxLayout(hints);
    hintLayout->setContentsMargins(6, 4, 6, 4);
    hintLayout->setSpacing(2);
    hintLayout->addWidget(hint1);
    hintLayout->addWidget(hint2);

    m_area = new QFrame(this);
    m_area->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_area->setAutoFillBackground(true);
    QPalette dark = m_area->palette();
    dark.setColor(QPalette::Window, dark.color(QPalette::Shadow));
    m_area->setPalette(dark);
    m_preview = new CDewarpImageCtrl(m_area);
    // The preview is in no layout, so it has to be placed by hand to cover the frame.
    m_preview->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    CDialogWithTooltips::SetControlId(m_area, IDC_PREVIEW_AREA);

    auto* numbers = new QGroupBox(this);
    auto* grid = new QGridLayout(numbers);
    m_editX = new QLineEdit(numbers);
    m_editY = new QLineEdit(numbers);
    m_editR = new QLineEdit(numbers);
    const QString labels[] = {PlaybackText("Center X:"), PlaybackText("Center Y:"), PlaybackText("Radius:")};
    QLineEdit* edits[] = {m_editX, m_editY, m_editR};
    const int ids[] = {IDC_CENTER_X, IDC_CENTER_Y, IDC_RADIUS};
    for (int i = 0; i < 3; ++i)
    {
        auto* label = new QLabel(labels[i], numbers);
        label->setBuddy(edits[i]);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The optional minus lets -1, the unset value, be typed. The limit of six digits holds for
        // typing only; setText in WriteEdits is not bound by it.
        edits[i]->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,6}")), edits[i]));
        edits[i]->setFixedWidth(edits[i]->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
        CDialogWithTooltips::SetControlId(edits[i], ids[i]);
        grid->addWidget(label, i, 0);
        grid->addWidget(edits[i], i, 1);
    }
    m_set = new QPushButton(PlaybackText("Set"), numbers);
    CDialogWithTooltips::SetControlId(m_set, IDC_SET);
    grid->addWidget(m_set, 3, 0, 1, 2, Qt::AlignHCenter);

    auto* refreshBox = new QGroupBox(this);
    auto* refreshLayout = new QVBoxLayout(refreshBox);
    m_refresh = new QPushButton(PlaybackText("Refresh"), refreshBox);
    CDialogWithTooltips::SetControlId(m_refresh, IDC_REFRESH);
    refreshLayout->addWidget(m_refresh, 0, Qt::AlignHCenter);

    auto* endBox = new QGroupBox(this);
    auto* endLayout = new QVBoxLayout(endBox);
    m_ok = new QPushButton(PlaybackText("OK"), endBox);
    m_cancel = new QPushButton(PlaybackText("Cancel"), endBox);
    m_ok->setDefault(true);
    endLayout->addWidget(m_ok, 0, Qt::AlignHCenter);
    endLayout->addWidget(m_cancel, 0, Qt::AlignHCenter);

    auto* left = new QVBoxLayout;
    left->addWidget(hints);
    left->addWidget(m_area);
    auto* right = new QVBoxLayout;
    right->addStretch();
    right->addWidget(numbers);
    right->addWidget(refreshBox);
    right->addWidget(endBox);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(m_editX, m_editY);
    setTabOrder(m_editY, m_editR);
    setTabOrder(m_editR, m_set);
    setTabOrder(m_set, m_refresh);
    setTabOrder(m_refresh, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_preview, &CDewarpImageCtrl::MouseEvent, this, &CDewarpParamsDlg::OnMouse);
    connect(m_set, &QPushButton::clicked, this, [this] { OnSet(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(m_ok, &QPushButton::clicked, this, &CDewarpParamsDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CDewarpParamsDlg::reject);

    // Set before the OnTimer call below, which can reach ReadEdits through OnSet. An empty
    // function given to SetWarning makes ReadEdits fail without a message.
    m_warning = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };

    m_background = QImage(kPreviewWidth, kPreviewHeight, QImage::Format_RGB888);
    m_background.fill(palette().color(QPalette::Shadow));
    m_preview->SetCircle({});
    WriteEdits();
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start();
    if (m_snapshot)
        m_snapshot->Start();
    // Fills the preview at once instead of after the first 500 ms. If this already proposes a
    // circle, a later SetParams replaces it.
    OnTimer();
}

CDewarpParamsDlg::~CDewarpParamsDlg()
{
    // The timer is a child, deleted by the base class after m_snapshot is gone; stopped here, it
    // cannot tick into OnTimer in between.
    m_timer->stop();
}

QSize CDewarpParamsDlg::PreviewSize() const
{
    return {kPreviewWidth, kPreviewHeight};
}

void CDewarpParamsDlg::SetParams(int32_t centerX, int32_t centerY, int32_t radius)
{
    m_values = {centerX, centerY, radius};
    WriteEdits();
    // The boxes were just filled with whole numbers, so this reads the same three values back and
    // passes them to the preview.
    if (ReadEdits())
        m_preview->SetCircle(m_values);
}

// Gives the values as they stand. Drags and wheel turns change them at once, so after Cancel they
// may differ from what SetParams was given. The pointers must not be null.
void CDewarpParamsDlg::GetParams(int32_t* centerX, int32_t* centerY, int32_t* radius) const
{
    *centerX = m_values.centerX;
    *centerY = m_values.centerY;
    *radius = m_values.radius;
}

bool CDewarpParamsDlg::ReadEdits()
{
    // Collected apart from m_values, so a bad box leaves no half-read circle: with X "12" and Y
    // empty, the 12 is dropped and the old centre stays.
    SDewarpCircle read;
    for (auto [edit, value] : {std::pair{m_editX, &read.centerX}, std::pair{m_editY, &read.centerY},
                               std::pair{m_editR, &read.radius}})
        if (!ReadInt(edit, value))
        {
            if (m_warning)
                m_warning(PlaybackText("Please enter an integer."));
            // Focus and selection go to the first bad box, so the next key typed replaces its
            // text.
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    m_values = read;
    return true;
}

void CDewarpParamsDlg::WriteEdits()
{
    m_editX->setText(QString::number(m_values.centerX));
    m_editY->setText(QString::number(m_values.centerY));
    m_editR->setText(QString::number(m_values.radius));
}

void CDewarpParamsDlg::TakeControlCircle()
{
    m_values = m_preview->GetCircle();
    WriteEdits();
}

void CDewarpParamsDlg::OnTimer()
{
    // A QImage copy shares its pixels until written to; the painter below detaches `shown`, so
    // m_background stays dark for the next tick.
    QImage shown = m_background;
    const QImage snap = m_snapshot ? m_snapshot->GetImage() : QImage();
    const bool drawn = !snap.isNull() && snap.width() > 0 && snap.height() > 0 && !shown.isNull();
    if (drawn)
    {
        QPainter painter(&shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the snapshot over the whole preview without keeping its proportions, which is
        // why the scale has two parts. A 1920 by 1080 snapshot on 480 by 390 is reduced 4 times
        // across and about 2.77 times down.
        painter.drawImage(QRect(0, 0, shown.width(), shown.height()), snap);
    }
    m_preview->ShowCircle(drawn);
    m_preview->SetPicture(shown);
    if (!drawn)
    {
        m_preview->SetScale(1.0, 1.0);
        return;
    }
    const SPreviewScale scale =
        DewarpPreviewScale(snap.width(), snap.height(), shown.width(), shown.height());
    m_preview->SetScale(scale.h, scale.v);
    // Only an unset circle gets a proposal, so later ticks and refreshed snapshots leave the
    // operator's circle alone.
    if (!m_values.IsSet())
    {
        m_values = ProposedDewarpCircle(snap.width(), snap.height());
        WriteEdits();
        OnSet();
    }
}

void CDewarpParamsDlg::OnMouse(int code, int value, QPoint pos)
{
    switch (code)
    {
    case CDewarpImageCtrl::kButtonDown:
        m_drag.Press(pos.x(), pos.y(), m_preview->GetCircle());
        break;
    case CDewarpImageCtrl::kMouseMove:
    {
        SDewarpCircle circle;
        if (!m_drag.Move(pos.x(), pos.y(), value, m_preview->Scale(), &circle))
            break;
        // The preview must get the circle first, because TakeControlCircle reads it back from
        // there; the other way round the boxes would show the previous circle.
        m_preview->SetCircle(circle);
        TakeControlCircle();
        break;
    }
    case CDewarpImageCtrl::kButtonUp:
        m_drag.Release();
        break;
    case CDewarpImageCtrl::kWheel:
        // Works from m_values and needs no button press. Numbers typed but not yet set are
        // overwritten when the boxes are rewritten.
        m_preview->SetCircle(DewarpWheel(m_values, value));
        TakeControlCircle();
        break;
    default:
        break;
    }
}

void CDewarpParamsDlg::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal turn has no vertical delta and is left to the base class.
    if (delta == 0)
        return QDialog::wheelEvent(event);
    // The position can stay empty, since the kWheel case does not use it.
    OnMouse(CDewarpImageCtrl::kWheel, delta, {});
    event->accept();
}

void CDewarpParamsDlg::OnSet()
{
    if (ReadEdits())
        m_preview->SetCircle(m_values);
}

void CDewarpParamsDlg::OnRefresh()
{
    // Only asks for a new picture; a later OnTimer tick fetches and shows it.
    if (m_snapshot)
        m_snapshot->Start();
}

void CDewarpParamsDlg::accept()
{
    // Numbers typed without pressing "Set" count too. If a box is bad, the dialog stays open.
    if (ReadEdits())
        QDialog::accept();
}
