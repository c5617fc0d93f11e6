// The video-processing dialog: controls, enabling rules and the handlers
// that store each change and hand it to the receiver.
#include "playback/ui/CVideoProcessingOptionsDlg.h"

#include "base/CLCLogger.h"
#include "db/DBDefs.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"
#include "playback/PlaybackTexts.h"
#include "playback/ui/SpinKeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace
{
// The form edits the VideoProcessingOptions held by the player of one display. SetDisplay chooses
// the display, keeps a copy of its options in m_start and fills the form. Each handler finds the
// player again by id, changes its options and calls Apply, which saves them and queues them for
// the receiver. On OK the current options are compared with m_start, and a changed mode leads to
// the question whether to reload the video. All ways out meet in Destroy, and the destructor tells
// the main window.
constexpr int kMinSamples = 1;
constexpr int kMaxSamples = 100;
constexpr int kMaxGain = 100;

bool AskYesNo(QWidget* parent, const QString& text)
{
    // Anything but Yes counts as no, including closing the box with Escape. The call runs an event
    // loop, so a player pointer fetched before it may be stale afterwards.
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
} // namespace

CVideoProcessingOptionsDlg::CVideoProcessingOptionsDlg(CDisplayFrame& frame, CDBLink* link, QObject* mainWindow,
                                                       QWidget* parent)
    : CDialogWithTooltips(parent), m_frame(frame), m_link(link), m_mainWindow(mainWindow)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(QStringLiteral("VideoProcessingOptions"));
    setWindowTitle(PlaybackText("Video processing options"));

    m_enable = new QCheckBox(PlaybackText("Enable video processing"), this);
    m_filtering = new QRadioButton(PlaybackText("Filtering video"), this);
    m_dewarping = new QRadioButton(PlaybackText("Dewarping video"), this);
    m_set = new QPushButton(PlaybackText("Set ..."), this);
    m_noise = new QCheckBox(PlaybackText("Enable noise reduction"), this);
    m_gainLabel = new QLabel(this);
    m_gain = new QSlider(Qt::Horizontal, this);
    m_samplesLabel = new QLabel(PlaybackText("Image integration:"), this);
    m_samples = new QLineEdit(this);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_samplesUnit = new QLabel(PlaybackText("samples"), this);
    m_ok = new QPushButton(PlaybackText("OK"), this);

    // OnInitDialog: the slider's and the spin's ranges.
    m_gain->setRange(0, kMaxGain);
    m_gain->setPageStep(10);
    m_samples->setMaxLength(31);
    // Wider than the accepted 1 to 100 on purpose of typing: OnSamplesEdited ignores 0 and cuts
    // 101 to 999 down to 100.
    m_samples->setValidator(new QIntValidator(0, 999, m_samples));
    m_samples->setFixedWidth(m_samples->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    m_samples->installEventFilter(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down})
    {
        b->setAutoRepeat(true);
        b->setFixedSize(18, 12);
        b->setFocusPolicy(Qt::NoFocus); // the edit's Up and Down keys step it
    }
    m_gainLabel->setBuddy(m_gain);
    m_samplesLabel->setBuddy(m_samples);
    m_ok->setDefault(true);

    SetControlId(m_enable, IDC_ENABLE);
    SetControlId(m_filtering, IDC_FILTERING);
    SetControlId(m_dewarping, IDC_DEWARPING);
    SetControlId(m_set, IDC_SET_DEWARP);
    SetControlId(m_noise, IDC_NOISE_REDUCTION);
    SetControlId(m_gainLabel, IDC_GAIN_LABEL);
    SetControlId(m_gain, IDC_GAIN_SLIDER);
    SetControlId(m_samplesLabel, IDC_SAMPLES_LABEL);
    SetControlId(m_samples, IDC_SAMPLES_EDIT);
    SetControlId(m_up, IDC_SAMPLES_SPIN);
    SetControlId(m_down, IDC_SAMPLES_SPIN);
    SetControlId(m_samplesUnit, IDC_SAMPLES_UNIT);

    auto* modes = new QHBoxLayout;
    modes->addWidget(m_filtering);
    modes->addWidget(m_dewarping);
    modes->addWidget(m_set);
    modes->addStretch();
    auto* spin = new QVBoxLayout;
    spin->setSpacing(0);
    spin->addWidget(m_up);
    spin->addWidget(m_down);
    auto* samples = new QHBoxLayout;
    samples->addWidget(m_samplesLabel);
    samples->addWidget(m_samples);
    samples->addLayout(spin);
    samples->addWidget(m_samplesUnit);
    samples->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addLayout(modes);
    layout->addSpacing(6);
    layout->addWidget(m_noise);
    layout->addWidget(m_gainLabel);
    layout->addWidget(m_gain);
    layout->addLayout(samples);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_enable, &QCheckBox::clicked, this, [this] { OnEnableClicked(); });
    connect(m_filtering, &QRadioButton::clicked, this, [this] { OnModeClicked(0); });
    connect(m_dewarping, &QRadioButton::clicked, this, [this] { OnModeClicked(1); });
    connect(m_noise, &QCheckBox::clicked, this, [this] { OnNoiseClicked(); });
    // valueChanged also fires when code sets the slider, unlike the clicked and textEdited signals
    // used for the other controls. That is why ShowOptions blocks this slider's signals.
    connect(m_gain, &QSlider::valueChanged, this, [this](int position) { OnGainMoved(position); });
    connect(m_samples, &QLineEdit::textEdited, this, [this](const QString& text) { OnSamplesEdited(text); });
    connect(m_up, &QToolButton::clicked, this, [this] { OnSpin(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { OnSpin(-1); });
    connect(m_set, &QPushButton::clicked, this, [this] { OnSetDewarp(); });
    connect(m_ok, &QPushButton::clicked, this, &CVideoProcessingOptionsDlg::accept);

    CreateToolTips();
    m_question = [this](const QString& text) { return AskYesNo(this, text); };
    // No display is chosen yet, so the form starts blank and disabled until SetDisplay finds a
    // recording player.
    ShowOptions(nullptr);
    m_enable->setEnabled(false);
}

CVideoProcessingOptionsDlg::~CVideoProcessingOptionsDlg()
{
    // Sent from the destructor, so the main window hears of the closing however the dialog goes
    // away, also when its parent deletes it.
    if (m_mainWindow != nullptr)
        PostFrameMessage(m_mainWindow, new CFrameMessageEvent(WM_APP_VIDEO_PROCESSING_CLOSED, kDialogId));
}

CPlayerWnd* CVideoProcessingOptionsDlg::Player() const
{
    // Looked up on each use instead of keeping a pointer, since the display may go away while this
    // modeless dialog is open. Id 0 means no display; handlers return on null.
    return m_displayId != 0 ? m_frame.FindPlayer(m_displayId) : nullptr;
}

void CVideoProcessingOptionsDlg::SetDewarpEditor(DewarpEditor editor)
{
    m_dewarpEditor = std::move(editor);
    // The "Set ..." button depends on whether an editor is present, so the enabling must be worked
    // out again.
    UpdateEnabling();
}

void CVideoProcessingOptionsDlg::SetDisplay(int displayId)
{
    m_displayId = displayId;
    m_modeChanged = false;
    CPlayerWnd* player = Player();
    if (player != nullptr)
    {
        VideoProcessingOptions& options = player->VideoProcessing();
        // Brings the stored count into 1 to 100 in the player's own options. The signed cast makes
        // values with the top bit set count as negative: 0 and 0xFFFFFFFF both become 1, while 250
        // becomes 100.
        if (static_cast<int32_t>(options.image_samples) < kMinSamples)
            options.image_samples = kMinSamples;
        else if (options.image_samples > kMaxSamples)
            options.image_samples = kMaxSamples;
        // The state ModeChanged compares with, and the mode accept() returns to when the reload is
        // declined.
        m_start = options;
    }
    if (player != nullptr && player->ConnectionState() == ConnectionRecording)
    {
        // Must come before ShowOptions: UpdateEnabling treats a disabled box as off even when it
        // is checked, so the other controls would stay grey.
        m_enable->setEnabled(true);
        ShowOptions(&player->VideoProcessing());
    }
    else
    {
        m_enable->setEnabled(false);
        ShowOptions(nullptr);
    }
}

void CVideoProcessingOptionsDlg::SetGainText(const QString& suffix)
{
    m_gainLabel->setText(PlaybackText("Brightness gain:") + suffix);
}

void CVideoProcessingOptionsDlg::ShowOptions(const VideoProcessingOptions* options)
{
    // The form is filled, not edited: no handler runs for it.
    const QSignalBlocker blockGain(m_gain);
    if (options != nullptr)
    {
        m_enable->setChecked(options->enabled != 0);
        m_filtering->setChecked(options->mode == 0);
        m_dewarping->setChecked(options->mode == 1);
        m_noise->setChecked(options->noise_reduction != 0);
        // Reads the check marks just set, so it has to follow them.
        UpdateEnabling();
        m_samples->setText(QString::number(static_cast<int32_t>(options->image_samples)));
        SetGainText(QStringLiteral(" %1").arg(static_cast<int32_t>(options->brightness_gain)));
        m_gain->setValue(static_cast<int>(options->brightness_gain));
        return;
    }
    m_enable->setChecked(false);
    m_noise->setChecked(false);
    UpdateEnabling();
    m_samples->clear();
    SetGainText(QString());
    m_gain->setValue(0);
    m_set->setEnabled(false);
}

void CVideoProcessingOptionsDlg::UpdateEnabling()
{
    // The box must be both checked and usable. With Filtering chosen, this turns on the noise,
    // gain and samples controls; with Dewarping it turns on only the "Set ..." button, and that
    // only if an editor was given.
    const bool enable = m_enable->isChecked() && m_enable->isEnabled();
    m_filtering->setEnabled(enable);
    m_dewarping->setEnabled(enable);
    bool filters = false, set = false;
    if (m_filtering->isChecked())
        filters = enable;
    else if (m_dewarping->isChecked())
        set = enable && m_dewarpEditor != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{m_noise, m_samplesLabel, m_samples, m_up, m_down,
                                                      m_samplesUnit, m_gainLabel, m_gain})
        w->setEnabled(filters);
    m_set->setEnabled(set);
}

void CVideoProcessingOptionsDlg::Apply()
{
    CPlayerWnd* player = Player();
    if (player == nullptr)
        return;
    // A null link skips the saving, and a failed save is only logged. The options are queued for
    // the receiver in either case, so the picture follows the form.
    if (m_link != nullptr)
        if (int rc = player->SaveVideoProcessing(*m_link); rc != kDBOk)
            AppLog().Log(LogLevel::Warning, "SaveVideoProcessing> display %d: %s", m_displayId, DBResultText(rc));
    player->QueueVideoProcessing();
}

bool CVideoProcessingOptionsDlg::ModeChanged(const VideoProcessingOptions& now) const
{
    // Switching processing on or off counts only in dewarping mode. From mode 1 enabled to mode 1
    // disabled is a change; the same switch in mode 0 is not.
    return now.mode != m_start.mode || (now.mode == 1 && now.enabled != m_start.enabled);
}

void CVideoProcessingOptionsDlg::OnEnableClicked()
{
    CPlayerWnd* player = Player();
    if (player == nullptr)
        return;
    player->VideoProcessing().enabled = m_enable->isChecked() ? 1 : 0;
    // Only the controls are refreshed here; m_modeChanged is left alone, and accept() works it out
    // again.
    UpdateEnabling();
    Apply();
}

void CVideoProcessingOptionsDlg::OnModeClicked(uint32_t mode)
{
    CPlayerWnd* player = Player();
    if (player == nullptr)
        return;
    // Stored first, because OnEnableClicked then applies the whole set of options: one save and
    // one queueing cover both the mode and the enabled state.
    player->VideoProcessing().mode = mode;
    OnEnableClicked();
    m_modeChanged = ModeChanged(player->VideoProcessing());
}

void CVideoProcessingOptionsDlg::OnNoiseClicked()
{
    CPlayerWnd* player = Player();
    if (player == nullptr)
        return;
    player->VideoProcessing().noise_reduction = m_noise->isChecked() ? 1 : 0;
    Apply();
}

void CVideoProcessingOptionsDlg::OnGainMoved(int position)
{
    CPlayerWnd* player = Player();
    // A position equal to the stored gain is ignored, which avoids a needless save.
    if (player == nullptr || static_cast<uint32_t>(position) == player->VideoProcessing().brightness_gain)
        return;
    player->VideoProcessing().brightness_gain = static_cast<uint32_t>(position);
    SetGainText(QStringLiteral(" %1").arg(position));
    Apply();
}

void CVideoProcessingOptionsDlg::OnSamplesEdited(const QString& text)
{
    CPlayerWnd* player = Player();
    if (player == nullptr)
        return;
    const int n0 = std::atoi(text.left(31).toUtf8().constData());
    VideoProcessingOptions& options = player->VideoProcessing();
    // An empty field or 0 leaves the stored count alone, so the user can clear the field and type
    // a new number. With 8 stored, typing 250 applies 2, then 25, then 100, and the text is
    // rewritten to 100.
    if (n0 <= 0 || n0 == static_cast<int32_t>(options.image_samples))
        return;
    int n = n0;
    if (n > kMaxSamples)
    {
        n = kMaxSamples;
        // setText does not emit textEdited, so this handler is not entered again.
        m_samples->setText(QString::number(n));
    }
    options.image_samples = static_cast<uint32_t>(n);
    Apply();
}

void CVideoProcessingOptionsDlg::OnSpin(int delta)
{
    CPlayerWnd* player = Player();
    if (player == nullptr || !m_samples->isEnabled())
        return;
    VideoProcessingOptions& options = player->VideoProcessing();
    const int now = static_cast<int32_t>(options.image_samples);
    const int next = now + delta;
    if (next < kMinSamples || next > kMaxSamples || next == now)
        return; // the spin's own change is refused
    // Arrow buttons and arrow keys both arrive here. setText does not run OnSamplesEdited, so the
    // count has to be stored and applied in this method.
    options.image_samples = static_cast<uint32_t>(next);
    m_samples->setText(QString::number(next));
    Apply();
}

void CVideoProcessingOptionsDlg::OnSetDewarp()
{
    CPlayerWnd* player = Player();
    if (player == nullptr || !m_dewarpEditor)
        return;
    // The dewarping dialog sees the picture as the camera delivers it.
    player->VideoProcessing().enabled = 0;
    // Queued but not saved: the stored settings stay as they were while the editor is open.
    player->QueueVideoProcessing();
    int32_t cx = DewarpParams::kUnset, cy = DewarpParams::kUnset, r = DewarpParams::kUnset;
    player->Dewarp().Get(&cx, &cy, &r);
    // Copied because the dialog may be switched to another display while the editor runs; what
    // follows must act on the display the editor was opened for.
    const int displayId = m_displayId;
    const bool ok = m_dewarpEditor(displayId, cx, cy, r);
    player = m_frame.FindPlayer(displayId); // the editor ran an event loop
    if (player == nullptr)
        return;
    // Set back to 1 whether the editor was confirmed or cancelled. The "Set ..." button can only
    // be clicked while processing is enabled, so 1 is the state from before.
    player->VideoProcessing().enabled = 1;
    if (ok)
    {
        player->Dewarp().Set(cx, cy, r);
        player->GetDewarpingParameters();
        // Stored with processing on again, as the display goes on showing it.
        if (m_link != nullptr)
            if (int rc = player->SaveVideoProcessing(*m_link); rc != kDBOk)
                AppLog().Log(LogLevel::Warning, "SaveVideoProcessing> display %d: %s", displayId, DBResultText(rc));
    }
    // Needed after a cancel too, since the receiver was told above to switch processing off.
    player->QueueVideoProcessing();
}

void CVideoProcessingOptionsDlg::accept()
{
    CPlayerWnd* player = Player();
    Apply();
    // Worked out afresh because OnEnableClicked does not update the flag: dewarping switched off
    // by the checkbox alone would be missed. If the player is gone, the last known answer stands.
    if (player != nullptr)
        m_modeChanged = ModeChanged(player->VideoProcessing());
    if (!m_modeChanged)
    {
        Destroy();
        return;
    }
    if (m_question(PlaybackText("Video processing mode was changed. If you click YES then recent video will be "
                                "reloaded.")))
    {
        // Fetched again because the question ran an event loop. The position is read after the
        // answer, so the reload is given the current one; without a player it is 0.
        player = Player();
        const int64_t resumeAt = player != nullptr ? player->GetPlaybackStatus().received.current_ut : 0;
        if (m_mainWindow != nullptr)
            PostFrameMessage(m_mainWindow,
                             new CFrameMessageEvent(WM_APP_RELOAD_DISPLAY, m_displayId, static_cast<intptr_t>(resumeAt)));
        Destroy();
        return;
    }
    // No: back to the mode the display had, as if its button were clicked.
    QRadioButton* back = m_start.mode == 1 ? m_dewarping : m_filtering;
    back->setChecked(true);
    // setChecked does not emit clicked, so the handler is called directly to store and apply the
    // old mode. The dialog stays open after a No.
    OnModeClicked(m_start.mode == 1 ? 1 : 0);
}

void CVideoProcessingOptionsDlg::reject()
{
    // Leaves without the reload question. Changes were applied as they were made and are not taken
    // back.
    Destroy();
}

void CVideoProcessingOptionsDlg::Destroy()
{
    // accept, reject and closeEvent all lead here, and the flag lets only the first call through.
    // deleteLater waits for the event loop, so the handler that called this can still finish on a
    // live object.
    if (m_destroyed)
        return;
    m_destroyed = true;
    hide();
    deleteLater();
}

void CVideoProcessingOptionsDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
    Destroy();
}

bool CVideoProcessingOptionsDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down in the samples field act like the arrow buttons. Returning true keeps the key
    // from the line edit; a step of 0 passes the event on to the base class.
    if (const int step = watched == m_samples ? SpinStepOfKey(event) : 0)
    {
        OnSpin(step);
        return true;
    }
    return CDialogWithTooltips::eventFilter(watched, event);
}
