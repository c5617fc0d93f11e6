// The audio settings dialog.
#include "audio/ui/CAudioSettingsDlg.h"

#include "audio/AudioWorker.h"
#include "controls/CTreeList.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
enum EDisplayColumn : int
{
    kColumnNo = 0,
    kColumnMute = 1,
    kColumnFile = 2,
};

// Accepts both kinds of separator, so "a/b\c.wav" gives "c.wav". A path without a separator comes
// back whole, and one that ends in a separator gives an empty string.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

// A ticked cell means muted, the inverse of the manager's receiving state. m_receivingAtStart
// keeps the state found at construction, which CAudioSettingsDlg::reject later compares with the
// tick.
CAudioTreeCheckField::CAudioTreeCheckField(AudioManager& manager, int clientId)
    : m_manager(manager), m_clientId(clientId),
      m_receivingAtStart((manager.GetClientState(clientId, 0) & AudioManager::StateReceiving) != 0)
{
    SetChecked(!m_receivingAtStart);
}

bool CAudioTreeCheckField::OnLButtonDown(Qt::KeyboardModifiers, const QPoint&)
{
    Toggle();
    return true;
}

// The constructor samples the client's current state, which may have changed since the dialog
// opened. The original's start state and tick are therefore copied over it; otherwise a cancel
// would compare the clone with the wrong starting point.
CSubTreeItemContent* CAudioTreeCheckField::Clone() const
{
    auto* copy = new CAudioTreeCheckField(m_manager, m_clientId);
    copy->m_receivingAtStart = m_receivingAtStart;
    copy->SetChecked(IsChecked());
    copy->Attach(m_item, m_columnKey);
    return copy;
}

// Takes the current state from the manager, not from the tick. The old receiving value is also the
// new tick: a client that was receiving is switched off, so the cell becomes ticked.
void CAudioTreeCheckField::Toggle()
{
    const bool receiving = (m_manager.GetClientState(m_clientId, 0) & AudioManager::StateReceiving) != 0;
    m_manager.SetClientReceiving({m_clientId, 0}, !receiving);
    SetChecked(receiving);
}

CAudioSettingsDlg::CAudioSettingsDlg(AudioManager& manager, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_manager(manager), m_hooks(std::move(hooks))
{
    setWindowTitle(Tr("Audio settings"));
    auto* outer = new QVBoxLayout(this);

    auto* output = new QGroupBox(Tr("Output"), this);
    auto* grid = new QGridLayout(output);
    auto* deviceLabel = new QLabel(Tr("Device"), output);
    m_devices = new QComboBox(output);
    m_devices->setObjectName(QStringLiteral("6090"));
    m_devices->setMinimumWidth(260);
    deviceLabel->setBuddy(m_devices);
    grid->addWidget(deviceLabel, 0, 0);
    grid->addWidget(m_devices, 0, 1, 1, 3);

    auto* volumeLabel = new QLabel(Tr("Volume"), output);
    m_volume = new QSlider(Qt::Horizontal, output);
    m_volume->setObjectName(QStringLiteral("6079"));
    m_volume->setRange(0, 100);
    m_volume->setPageStep(10);
    volumeLabel->setBuddy(m_volume);
    m_volumeText = new QLineEdit(output);
    m_volumeText->setObjectName(QStringLiteral("6125"));
    m_volumeText->setReadOnly(true);
    m_volumeText->setFocusPolicy(Qt::NoFocus);
    m_volumeText->setMaximumWidth(48);
    m_volumeText->setAlignment(Qt::AlignRight);
    grid->addWidget(volumeLabel, 1, 0);
    grid->addWidget(m_volume, 1, 1, 1, 2);
    grid->addWidget(m_volumeText, 1, 3);

    m_mute = new QCheckBox(Tr("Mute"), output);
    m_mute->setObjectName(QStringLiteral("6061"));
    auto* rateLabel = new QLabel(Tr("Sampling rate"), output);
    rateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_rates = new QComboBox(output);
    m_rates->setObjectName(QStringLiteral("6128"));
    rateLabel->setBuddy(m_rates);
    grid->addWidget(m_mute, 2, 0, 1, 2);
    grid->addWidget(rateLabel, 2, 2);
    grid->addWidget(m_rates, 2, 3);
    grid->setColumnStretch(1, 1);
    outer->addWidget(output);

    auto* displays = new QGroupBox(Tr("Displays"), this);
    auto* displaysLayout = new QVBoxLayout(displays);
    m_displays = new CTreeList(displays);
    m_displays->setObjectName(QStringLiteral("6124"));
    m_displays->setMinimumSize(390, 130);
    m_displays->installEventFilter(this);
    displaysLayout->addWidget(m_displays);
    outer->addWidget(displays);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAudioSettingsDlg::reject);
    outer->addWidget(buttons);

    // Runs before the connections below, so filling the controls can't reach the handlers and
    // write settings back.
    InitDialog();

    connect(m_volume, &QSlider::valueChanged, this, &CAudioSettingsDlg::OnVolumeMoved);
    // clicked and activated are emitted for user actions only, not for setChecked or
    // setCurrentIndex, so refreshing these controls from code doesn't call their handlers. The
    // slider's valueChanged has no such limit, hence the blocker in RefreshVolumeControls.
    connect(m_mute, &QCheckBox::clicked, this, &CAudioSettingsDlg::OnMuteClicked);
    connect(m_devices, &QComboBox::activated, this, &CAudioSettingsDlg::OnDeviceChosen);
    connect(m_rates, &QComboBox::activated, this, &CAudioSettingsDlg::OnRateChosen);
    connect(m_displays, &CTreeList::cellNotified, this,
            [this](const TreeListCellNotify&) { m_displays->viewport()->update(); });
}

// Without a translate hook the text is shown as passed in.
QString CAudioSettingsDlg::Tr(const char* text) const
{
    return QString::fromStdString(m_hooks.translate ? m_hooks.translate(text) : std::string(text));
}

void CAudioSettingsDlg::InitDialog()
{
    // This list stays as it was at opening. Its indexes are the device numbers given to the
    // manager, and its mute and volume values are what reject writes back.
    m_list = m_manager.GetDeviceList();
    bool anyOutput = false;
    for (const AudioDeviceRecord& r : m_list)
        anyOutput = anyOutput || r.hasOutput;
    // With no output device the controls are disabled and the display list gets no columns or
    // rows. The return also comes before the opening output and rate are read.
    if (!anyOutput)
    {
        for (QWidget* w : {static_cast<QWidget*>(m_devices), static_cast<QWidget*>(m_rates),
                           static_cast<QWidget*>(m_volume), static_cast<QWidget*>(m_mute),
                           static_cast<QWidget*>(m_volumeText)})
            w->setEnabled(false);
        m_displays->CreateFrame();
        return;
    }
    m_outputAtOpening = m_manager.GetSelectedOutput();
    // Counts combo box rows, while i counts devices. Input-only devices get no row, so with
    // outputs at indexes 1 and 3, device 3 is entry 1. OutputDeviceAt does the reverse mapping.
    int entry = 0;
    for (size_t i = 0; i < m_list.size(); ++i)
    {
        if (!m_list[i].hasOutput)
            continue;
        m_devices->addItem(QString::fromStdString(m_list[i].name));
        if (static_cast<int>(i) == m_outputAtOpening)
            m_devices->setCurrentIndex(entry);
        ++entry;
    }
    RefreshVolumeControls();

    // The rate setting from the hook takes precedence over the manager's current rate. reject
    // restores this value.
    m_rateAtOpening = m_hooks.rateSetting ? m_hooks.rateSetting() : m_manager.GetSamplingRate();
    for (int rate : {8000, 32000})
    {
        // The number is stored as item data, so OnRateChosen doesn't have to parse the label.
        m_rates->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
        if (rate == m_rateAtOpening)
            m_rates->setCurrentIndex(m_rates->count() - 1);
    }

    m_displays->CreateFrame();
    m_displays->ShowHeader(true);
    m_displays->InsertColumn(kColumnNo, Tr("No").toStdString(), true, CTreeList::kColumnLeft, 50);
    m_displays->InsertColumn(kColumnMute, Tr("Mute").toStdString(), true, CTreeList::kColumnCentre, 50);
    // The three columns fill the list: no horizontal scroll bar.
    m_displays->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 100 subtracted is the two 50-wide columns before this one. With a minimum width of 390
    // and a frame width of 1, the column gets 390 - 100 - 2 = 288; it never gets less than 100.
    m_displays->InsertColumn(kColumnFile, Tr("File").toStdString(), true, CTreeList::kColumnLeft,
                             std::max(100, m_displays->minimumWidth() - 100 - 2 * m_displays->frameWidth()));
    AudioClientKey key;
    if (m_manager.RewindClients())
        while (m_manager.NextClient(&key))
        {
            // The number shown is offset from the client id: id 1000 appears as 1. The cell itself
            // keeps the real id.
            HTreeItem item = m_displays->InsertItem(std::to_string(key.clientId - 999));
            m_displays->SetItemText(m_hooks.fileOf ? BaseName(m_hooks.fileOf(key.clientId)) : std::string(), item,
                                    kColumnFile);
            m_displays->SetItemContent(new CAudioTreeCheckField(m_manager, key.clientId), item, kColumnMute);
        }
}

// Shows what the manager reports for the selected output, so the controls follow the value
// actually in effect and not the one requested.
void CAudioSettingsDlg::RefreshVolumeControls()
{
    const int selected = m_manager.GetSelectedOutput();
    const int volume = static_cast<int>(m_manager.GetDeviceVolume(selected, AudioManager::DirectionOutput));
    {
        // OnVolumeMoved calls this method, so an unblocked setValue could call it again. If
        // position 50 read back as 49, for example, moving the slider to 49 would send a second
        // volume change.
        const QSignalBlocker block(m_volume);
        m_volume->setValue(volume);
    }
    m_volumeText->setText(QStringLiteral("%1%").arg(volume));
    m_mute->setChecked(m_manager.GetDeviceMute(selected, AudioManager::DirectionOutput));
}

// Applies the volume at once, while the slider is still moving; only reject takes it back.
void CAudioSettingsDlg::OnVolumeMoved(int position)
{
    m_manager.SetDeviceVolume(position, m_manager.GetSelectedOutput(), AudioManager::DirectionOutput);
    RefreshVolumeControls();
}

void CAudioSettingsDlg::OnMuteClicked(bool checked)
{
    m_manager.SetDeviceMute(checked, m_manager.GetSelectedOutput(), AudioManager::DirectionOutput);
}

// Maps a combo box row to a device index. The counter advances only on output devices, because &&
// skips n++ for the others. With outputs at 1 and 3, entry 1 passes device 1 (n was 0) and returns
// 3. An entry out of range gives -1.
int CAudioSettingsDlg::OutputDeviceAt(int entry) const
{
    int n = 0;
    for (size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].hasOutput && n++ == entry)
            return static_cast<int>(i);
    return -1;
}

void CAudioSettingsDlg::OnDeviceChosen(int entry)
{
    const int device = OutputDeviceAt(entry);
    // activated also fires when the user picks the entry that is already current, so the same
    // device is not selected again.
    if (device < 0 || device == m_manager.GetSelectedOutput())
        return;
    m_manager.SelectDevice(device, AudioManager::DirectionOutput);
    // Volume and mute belong to the device, so the controls must be reloaded after the switch.
    RefreshVolumeControls();
}

void CAudioSettingsDlg::OnRateChosen(int entry)
{
    // Missing item data converts to 0, which the check below rejects.
    const int rate = m_rates->itemData(entry).toInt();
    if (rate < 1)
        return;
    if (m_hooks.setRateSetting)
        m_hooks.setRateSetting(rate);
    m_manager.SetSamplingRate(rate, AudioWorker::CodecPcmu);
}

// Collects the mute cells from the top-level rows of the list; rows whose mute column holds some
// other content, or none, are left out.
std::vector<CAudioTreeCheckField*> CAudioSettingsDlg::Cells() const
{
    std::vector<CAudioTreeCheckField*> cells;
    const int rows = m_displays->Model().rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row)
    {
        HTreeItem item = m_displays->Model().ItemOf(m_displays->Model().index(row, 0, QModelIndex()));
        if (auto* cell = dynamic_cast<CAudioTreeCheckField*>(m_displays->GetItemContent(item, kColumnMute)))
            cells.push_back(cell);
    }
    return cells;
}

// Undoes the changes, which were applied as they were made. Mute and volume are restored for every
// output in the opening list, since the user may have adjusted several devices in turn; then come
// the selected device, the rate and the clients. If the list is empty or no output was selected at
// opening, it just closes.
void CAudioSettingsDlg::reject()
{
    if (!m_list.empty() && m_outputAtOpening >= 0)
    {
        for (size_t i = 0; i < m_list.size(); ++i)
        {
            if (!m_list[i].hasOutput)
                continue;
            const int index = static_cast<int>(i);
            m_manager.SetDeviceMute(m_list[i].outputMute, index, AudioManager::DirectionOutput);
            m_manager.SetDeviceVolume(m_list[i].outputVolume, index, AudioManager::DirectionOutput);
        }
        m_manager.SelectDevice(m_outputAtOpening, AudioManager::DirectionOutput);
        if (m_hooks.setRateSetting)
            m_hooks.setRateSetting(m_rateAtOpening);
        m_manager.SetSamplingRate(m_rateAtOpening, AudioWorker::CodecPcmu);
        // The tick means muted, so equality with the receiving flag means the state has changed. A
        // client receiving at opening starts unticked (false against true); once muted it is true
        // against true, and Toggle switches it back on.
        for (CAudioTreeCheckField* cell : Cells())
            if (cell->IsChecked() == cell->ReceivingAtStart())
                cell->Toggle();
    }
    QDialog::reject();
}

// QDialog's own close handling goes through reject, which here would restore the opening settings.
// This override calls accept instead.
void CAudioSettingsDlg::closeEvent(QCloseEvent* event)
{
    // Closing the window keeps the changes, as OK does.
    event->accept();
    accept();
}

bool CAudioSettingsDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Space switches the mute cell of the current row, for the keyboard.
    if (watched == m_displays && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
    {
        // Without a current row the item can be null, so the content is looked up only for a real
        // one. If no mute cell is found, the key goes on to the default handling.
        HTreeItem item = m_displays->Model().ItemOf(m_displays->currentIndex());
        if (auto* cell = dynamic_cast<CAudioTreeCheckField*>(
                item != nullptr ? m_displays->GetItemContent(item, kColumnMute) : nullptr))
        {
            cell->Toggle();
            m_displays->viewport()->update();
            // Consumes the key press, so the list doesn't also act on the space.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
