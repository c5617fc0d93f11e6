// The motion-configuration dialog: controls, live changes of the detector,
// zones, chart and the save on closing.
#include "playback/ui/CMDConfig.h"

#include "base/CLCLogger.h"
#include "db/DBDefs.h"
#include "playback/CDialogWithTooltips.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackTexts.h"
#include "playback/ui/CMotionChart.h"
#include "playback/ui/CZoneEdit.h"
#include "playback/ui/SnapshotSource.h"
#include "playback/ui/SpinKeys.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <utility>

namespace
{
// The constructor copies the state of the player's motion detector into the controls once, and
// small handlers then write the user's changes back. Checkboxes, the skipped-frames field and line
// steps or drags of a slider act at once, while zone marks stay in the grid until OnApply sends
// them. A timer drives the other direction: OnTimer looks for the snapshot and feeds the level
// history to the chart. OK and Escape both end in done(), which stops the timer and saves through
// the player.
constexpr int kMaxSkippedFrames = 100;

// A translated label with its number, as the dialog has always formatted it.
QString Formatted(const char* english, int value)
{
    // The translated text itself is the printf format, so each translation must keep exactly one
    // %d and write a literal percent sign as %%. "Sensitivity factor: %d%%" with 150 gives
    // "Sensitivity factor: 150%".
    return QString::asprintf(PlaybackText(english).toUtf8().constData(), value);
}
} // namespace

CMDConfig::CMDConfig(CPlayerWnd& player, CDBLink* link, std::unique_ptr<CSnapshotSourceIfc> snapshot,
                     QWidget* parent)
    : QDialog(parent), m_player(player), m_engine(player.Motion().Detector()), m_link(link),
      m_snapshot(std::move(snapshot))
{
    // The dialog deletes itself on closing, so it must be created with new and a caller must not
    // use its pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(QStringLiteral("MotionDetectionConfiguration"));
    setWindowTitle(PlaybackText("Motion detection configuration"));

    m_zones = new CZoneEdit(kCellsPerSide, m_snapshot.get(), this);
    m_zones->setFixedSize(386, 336);
    m_zones->setAccessibleName(PlaybackText("Zones editor"));
    m_sensitivityLabel = new QLabel(this);
    m_sensitivity = new QSlider(Qt::Horizontal, this);
    m_suppressionLabel = new QLabel(this);
    m_suppression = new QSlider(Qt::Horizontal, this);
    m_thresholdLabel = new QLabel(this);
    m_threshold = new QSlider(Qt::Horizontal, this);
    auto* skippedLabel = new QLabel(PlaybackText("Skipped frames:"), this);
    m_skipped = new QLineEdit(this);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_enable = new QCheckBox(PlaybackText("Enable motion detection"), this);
    m_showLevel = new QCheckBox(PlaybackText("Display motion level"), this);
    m_clear = new QPushButton(PlaybackText("Clear zones"), this);
    m_refresh = new QPushButton(PlaybackText("Refresh view"), this);
    m_apply = new QPushButton(PlaybackText("Apply"), this);
    auto* chartLabel = new QLabel(PlaybackText("Motion chart:"), this);
    m_chart = new CMotionChart(this);
    m_chart->setFixedSize(386, 57);
    m_chart->setAccessibleName(PlaybackText("Motion chart"));
    m_ok = new QPushButton(PlaybackText("OK"), this);
    m_ok->setDefault(true);

    m_sensitivityLabel->setBuddy(m_sensitivity);
    m_suppressionLabel->setBuddy(m_suppression);
    m_thresholdLabel->setBuddy(m_threshold);
    skippedLabel->setBuddy(m_skipped);
    chartLabel->setBuddy(m_chart);
    for (QSlider* s : {m_sensitivity, m_suppression, m_threshold})
        s->setFixedWidth(150);
    m_skipped->setFixedWidth(m_skipped->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down})
    {
        b->setAutoRepeat(true);
        b->setFixedSize(18, 12);
        b->setFocusPolicy(Qt::NoFocus); // the edit's Up and Down keys step it
    }
    m_skipped->installEventFilter(this);

    {
        // Both arrow buttons share IDC_SKIPPED_SPIN, so an id in this table does not always name a
        // single widget.
        const std::pair<QWidget*, int> ids[] = {
            {m_zones, IDC_ZONES},
            {m_sensitivityLabel, IDC_SENSITIVITY_LABEL},
            {m_sensitivity, IDC_SENSITIVITY},
            {m_suppressionLabel, IDC_SUPPRESSION_LABEL},
            {m_suppression, IDC_SUPPRESSION},
            {m_thresholdLabel, IDC_THRESHOLD_LABEL},
            {m_threshold, IDC_THRESHOLD},
            {skippedLabel, IDC_SKIPPED_LABEL},
            {m_skipped, IDC_SKIPPED_FRAMES},
            {m_up, IDC_SKIPPED_SPIN},
            {m_down, IDC_SKIPPED_SPIN},
            {m_enable, IDC_ENABLE},
            {m_showLevel, IDC_SHOW_LEVEL},
            {m_clear, IDC_CLEAR_ZONES},
            {m_refresh, IDC_REFRESH},
            {m_apply, IDC_APPLY},
            {chartLabel, IDC_CHART_LABEL},
            {m_chart, IDC_CHART},
        };
        for (auto [widget, id] : ids)
            CDialogWithTooltips::SetControlId(widget, id);
    }

    auto* spin = new QVBoxLayout;
    spin->setSpacing(0);
    spin->addWidget(m_up);
    spin->addWidget(m_down);
    auto* skipped = new QHBoxLayout;
    skipped->addWidget(skippedLabel);
    skipped->addWidget(m_skipped);
    skipped->addLayout(spin);
    skipped->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(m_sensitivityLabel);
    right->addWidget(m_sensitivity);
    right->addWidget(m_suppressionLabel);
    right->addWidget(m_suppression);
    right->addWidget(m_thresholdLabel);
    right->addWidget(m_threshold);
    right->addLayout(skipped);
    right->addWidget(m_enable);
    right->addWidget(m_showLevel);
    right->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_clear);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_apply);
    buttons->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(m_zones);
    left->addLayout(buttons);
    left->addWidget(chartLabel);
    left->addWidget(m_chart);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right);
    auto* end = new QHBoxLayout;
    end->addStretch();
    end->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(end);
    // Holds the dialog at its size hint: the user cannot resize it, and it follows the labels when
    // their texts change.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The tab order is set by hand because Qt would otherwise follow creation order, which puts
    // the sliders before the buttons under the grid.
    setTabOrder(m_zones, m_clear);
    setTabOrder(m_clear, m_refresh);
    setTabOrder(m_refresh, m_apply);
    setTabOrder(m_apply, m_sensitivity);
    setTabOrder(m_sensitivity, m_suppression);
    setTabOrder(m_suppression, m_threshold);
    setTabOrder(m_threshold, m_skipped);
    setTabOrder(m_skipped, m_enable);
    setTabOrder(m_enable, m_showLevel);
    setTabOrder(m_showLevel, m_ok);

    // Opening: the detector's state.
    m_enable->setChecked(m_engine.IsEnabled());
    m_zones->ClearCells();
    std::vector<SZoneRect> zones;
    for (const MotionZone& zone : m_engine.GetZones())
        zones.push_back({zone.m_left, zone.m_top, zone.m_right, zone.m_bottom});
    m_zones->Cells().SelectZones(zones);
    // The range must be set before the value, because a slider clamps to its current range and
    // starts with 0 to 99. The sliders for the two factors hold hundredths: a sensitivity of 1.5
    // becomes position 150, which the default range would cut to 99.
    m_sensitivity->setRange(0, 300);
    m_sensitivity->setValue(static_cast<int>(m_engine.GetSensitivity() * 100));
    m_suppression->setRange(0, 100);
    m_suppression->setValue(static_cast<int>(m_engine.GetSuppression() * 100));
    m_threshold->setRange(0, 255);
    m_threshold->setValue(static_cast<int>(m_engine.GetThreshold()));
    for (QSlider* s : {m_sensitivity, m_suppression, m_threshold})
        s->setPageStep(10);
    // Reads the slider positions, so it has to follow the setValue calls above.
    SetLabels();
    // Filled before textChanged is connected below; otherwise opening the dialog would already
    // write the number back to the player.
    m_skipped->setText(QString::number(m_player.Motion().SkippedFrames()));
    m_showLevel->setChecked(m_player.Motion().ShowsLevel());

    connect(m_sensitivity, &QSlider::actionTriggered, this,
            [this](int a) { OnSliderAction(m_sensitivity, a); });
    connect(m_suppression, &QSlider::actionTriggered, this,
            [this](int a) { OnSliderAction(m_suppression, a); });
    connect(m_threshold, &QSlider::actionTriggered, this, [this](int a) { OnSliderAction(m_threshold, a); });
    connect(m_enable, &QCheckBox::clicked, this, [this] { OnEnableClicked(); });
    connect(m_showLevel, &QCheckBox::clicked, this,
            [this] { m_player.Motion().SetShowLevel(m_showLevel->isChecked()); });
    // textChanged also fires for setText, unlike textEdited. OnSpin depends on this: it only
    // changes the text and lets this connection store the number.
    connect(m_skipped, &QLineEdit::textChanged, this, [this](const QString& text) { OnSkippedEdited(text); });
    connect(m_up, &QToolButton::clicked, this, [this] { OnSpin(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { OnSpin(-1); });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnClearZones(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_ok, &QPushButton::clicked, this, &CMDConfig::accept);

    if (m_snapshot)
        m_snapshot->Start();
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start();
}

CMDConfig::~CMDConfig() = default;

void CMDConfig::SetLabels()
{
    m_sensitivityLabel->setText(Formatted("Sensitivity factor: %d%%", m_sensitivity->sliderPosition()));
    m_suppressionLabel->setText(Formatted("Suppression factor: %d%%", m_suppression->sliderPosition()));
    m_thresholdLabel->setText(Formatted("Motion threshold: %d", m_threshold->sliderPosition()));
}

void CMDConfig::OnSliderAction(QSlider* slider, int action)
{
    // Line steps and the dragged thumb act; page steps and jumps to an end
    // wait until one of those follows.
    if (action != QAbstractSlider::SliderSingleStepAdd && action != QAbstractSlider::SliderSingleStepSub &&
        action != QAbstractSlider::SliderMove)
        return;
    // Qt emits actionTriggered after moving sliderPosition but before updating value, so value()
    // would still give the old number here.
    const int p = slider->sliderPosition();
    if (slider == m_suppression)
    {
        m_suppressionLabel->setText(Formatted("Suppression factor: %d%%", p));
        // Turns the percentage back into the detector's factor, the reverse of the constructor's
        // scaling: position 40 becomes 0.4. The threshold is passed on unscaled.
        m_engine.SetSuppression(p * 0.01);
    }
    else if (slider == m_threshold)
    {
        m_thresholdLabel->setText(Formatted("Motion threshold: %d", p));
        m_engine.SetThreshold(p);
    }
    else if (slider == m_sensitivity)
    {
        m_sensitivityLabel->setText(Formatted("Sensitivity factor: %d%%", p));
        m_engine.SetSensitivity(p * 0.01);
    }
}

void CMDConfig::OnEnableClicked()
{
    // clicked arrives after the box has toggled, so isChecked() is already the state the user
    // asked for. setChecked does not emit it, so filling the box in the constructor does not lead
    // here.
    const bool on = m_enable->isChecked();
    m_player.EnableMotionDetection(on);
    m_engine.Enable(on);
}

void CMDConfig::OnSkippedEdited(const QString& text)
{
    // Runs on each change of the text, also while the user is still typing. std::atoi gives 0 when
    // no digits lead, so emptying the field sets 0.
    m_player.Motion().SetSkippedFrames(std::atoi(text.toUtf8().constData()));
}

void CMDConfig::OnSpin(int delta)
{
    // Steps from the number the player holds, not from the text. A step that would leave 0 to 100
    // is dropped: at 100 the up arrow changes nothing. The new number reaches the player through
    // textChanged and OnSkippedEdited.
    const int next = m_player.Motion().SkippedFrames() + delta;
    if (next < 0 || next > kMaxSkippedFrames)
        return;
    m_skipped->setText(QString::number(next));
}

void CMDConfig::OnClearZones()
{
    // Clears the marks in the grid only; the detector keeps its zones until OnApply runs.
    m_zones->ClearCells();
}

void CMDConfig::OnRefresh()
{
    if (m_snapshot)
        m_snapshot->Start();
    m_zones->DropPicture();
    // Resetting the flag makes OnTimer look for an image again; without it the timer would skip
    // the check once a first snapshot had been shown.
    m_snapshotShown = false;
}

void CMDConfig::OnApply()
{
    // The grid replaces the detector's zones as a whole. Without clearing first, zones whose marks
    // were removed would stay in force. If the grid yields no zones, the detector is left with
    // none.
    m_engine.ClearZones();
    for (const SZoneRect& zone : m_zones->Cells().Zones())
        m_engine.AddZone(zone.left, zone.top, zone.right, zone.bottom);
}

void CMDConfig::OnTimer()
{
    // Polled on each tick until an image is there, then not again until OnRefresh resets the flag.
    // The flag is tested first, so the source is not asked for an image already shown.
    if (!m_snapshotShown && m_snapshot && !m_snapshot->GetImage().isNull())
    {
        m_zones->DropPicture();
        m_snapshotShown = true;
    }
    m_chart->SetData(m_engine.GetHistory());
    m_chart->SetThreshold(m_engine.GetThreshold());
    // Neither setter repaints, so levels and threshold are both in place before this one update is
    // requested.
    m_chart->update();
}

bool CMDConfig::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees keys before the line edit does. A non-zero step is consumed by returning
    // true, so the edit does not handle that key as well; other events go on to QDialog.
    if (const int step = watched == m_skipped ? SpinStepOfKey(event) : 0)
    {
        OnSpin(step);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CMDConfig::done(int result)
{
    // Saving sits here because accept() and reject() both pass through done(). The flag keeps a
    // second call from saving again. Marks made since the last Apply are not sent to the detector
    // on closing.
    if (!m_closed)
    {
        m_closed = true;
        m_timer->stop();
        if (m_link != nullptr)
            if (int rc = m_player.SaveMotionSettings(*m_link); rc != kDBOk)
                AppLog().Log(LogLevel::Warning, "SaveMotionSettings> display %d: %s", m_player.DisplayId(),
                             DBResultText(rc));
    }
    // Comes last because it closes the dialog, which is set to delete itself then.
    QDialog::done(result);
}
