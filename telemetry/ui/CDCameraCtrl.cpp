// The camera-control window.
#include "telemetry/ui/CDCameraCtrl.h"

#include "controls/CBmpButton.h"
#include "controls/CJoyEmu.h"
#include "controls/CJoyEmu2D.h"
#include "controls/ProgramIcons.h"
#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "telemetry/CBinaryTelemetry.h"
#include "telemetry/CTelemetryFactory.h"
#include "telemetry/ui/CLinuxJoystick.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Steers one camera and keeps its named preset shots, without blocking the window on the camera's
// replies. Pads, steering keys and the hardware joystick all end in OnJoyState, which turns a
// deflection into a record for the asynchronous front, and presets and wiper or washer switches go
// through that front too. Its results return as posted events that event() turns into the status
// line. Reading a position for a preset uses a second thread, which also answers by event, and
// only then is the database written. The variables below outlive a window: they limit it to one at
// a time and name the folder searched for a joystick.
int s_openCount = 0;
CDCameraCtrl* s_current = nullptr;
QString s_joystickFolder = QStringLiteral("/dev/input");

// The end of a preset read: whether the camera answered and the record.
class PresetReadEvent : public QEvent
{
public:
    // Registers the event number on the first call and returns the same one afterwards.
    // Initialisation of a local static is thread-safe, so the worker and the GUI thread may both
    // call this.
    static QEvent::Type Type()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    // The record is held by value because the worker's own copy is gone by the time the GUI thread
    // handles the event.
    PresetReadEvent(bool ok, const S_CAMERA_POSITION& record) : QEvent(Type()), ok(ok), record(record) {}
    const bool ok;
    const S_CAMERA_POSITION record;
};

// Carries a front result across threads. The field named type hides QEvent::type(), so the event
// number has to be read through a QEvent pointer, as event() does before it casts.
class CameraResultEvent : public QEvent
{
public:
    CameraResultEvent(int32_t type, int32_t result) : QEvent(kCameraResultEventType), type(type), result(result) {}
    const int32_t type;
    const int32_t result;
};

// The wiper and washer faces: one strip of eight 32 x 32 cells, four
// states (normal, pressed, focused, disabled) of each.
QPixmap AuxButtonStrip()
{
    constexpr int kCell = 32;
    QPixmap strip(kCell * 8, kCell);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    const QString icons[2] = {QStringLiteral("camera-wiper"), QStringLiteral("camera-washer")};
    for (int button = 0; button < 2; ++button)
    {
        const QImage face = RenderProgramIcon(icons[button], 24);
        const QImage grey = face.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
        for (int state = 0; state < 4; ++state)
        {
            const QRect cell((button * 4 + state) * kCell, 0, kCell, kCell);
            const QColor fill = state == 1 ? QColor(170, 196, 228) : QColor(236, 238, 242);
            painter.setPen(state == 2 ? QPen(QColor(47, 127, 216), 2) : QPen(QColor(150, 156, 166), 1));
            painter.setBrush(fill);
            painter.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 4, 4);
            // A 24-pixel icon in a 32-pixel cell is centred with a margin of 4; the pressed face
            // moves one pixel right and down so that it looks pushed in.
            const int offset = state == 1 ? 5 : 4;
            QImage image = face;
            if (state == 3)
            {
                image = grey;
                painter.setOpacity(0.5);
            }
            painter.drawImage(cell.left() + offset, cell.top() + offset, image);
            // The painter keeps its opacity between cells, so without this reset the cells drawn
            // after a disabled one would be faint too.
            painter.setOpacity(1.0);
        }
    }
    return strip;
}

} // namespace

// Builds prompts that keep the parent pointer, so they must not be used after that widget is gone.
// The translator is copied into editName because the dialog may open long after this call has
// returned.
CameraCtrlPrompts CameraCtrlPrompts::Standard(QWidget* parent, std::function<QString(const char*)> translate)
{
    CameraCtrlPrompts prompts;
    prompts.message = [parent](Icon icon, const QString& caption, const QString& text) {
        const QMessageBox::Icon kind = icon == Error     ? QMessageBox::Critical
                                       : icon == Warning ? QMessageBox::Warning
                                                         : QMessageBox::Information;
        QMessageBox box(kind, caption, text, QMessageBox::Ok, parent);
        box.exec();
    };
    prompts.askYesNo = [parent](const QString& caption, const QString& text) {
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // The name goes in as the dialog's starting text and is changed only on OK; after Cancel the
    // caller still has its old value.
    prompts.editName = [parent, translate](QString& name) {
        CPresetDlg dialog(parent, name, translate);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.Name();
        return true;
    };
    prompts.beep = [] { QApplication::beep(); };
    return prompts;
}

// Creates the telemetry object first and the window only if that worked, so a refused source
// leaves no half-built window behind. The title, source number, address and telemetry object must
// all be in place before Initialise, which hands them on to the preset store and the front.
bool CDCameraCtrl::OpenForSource(QPoint point, uint32_t sourceId, QWidget* parent, CDBLink& link,
                                 Translate translate, const CameraCtrlPrompts* prompts)
{
    if (s_openCount > 0)
        return false;
    auto tr = [&translate](const char* text) {
        return translate ? translate(text).toStdString() : std::string(text);
    };
    TelemetryFactoryResult made = CreateTelemetry(link, sourceId, tr);
    if (!made.telemetry)
    {
        // No window exists yet at this point, so the standard prompts are shown over the caller's
        // parent widget.
        CameraCtrlPrompts shown = prompts ? *prompts : CameraCtrlPrompts::Standard(parent, translate);
        shown.message(CameraCtrlPrompts::Error, QString::fromStdString(made.errorCaption),
                      QString::fromStdString(made.errorText));
        return true;
    }
    auto* window = new CDCameraCtrl(parent, link, translate, prompts ? *prompts : CameraCtrlPrompts{});
    // The standard prompts need the window as their parent, so they can only be made after the
    // constructor. Until then the members are empty functions, which the constructor does not
    // call.
    if (!prompts)
        window->m_prompts = CameraCtrlPrompts::Standard(window, translate);
    window->m_title = QString::fromStdString(made.title);
    window->m_statusText = QString::fromStdString(made.status);
    window->m_sourceId = sourceId;
    window->m_telemetry = std::move(made.telemetry);
    window->m_deviceAddress = made.deviceAddress;
    window->Initialise(made.capabilities);
    window->move(point);
    window->show();
    // The pads know their travel once shown.
    window->m_zoom->SetTravelHeight(window->m_panTilt->GetTravelHeight());
    window->m_focus->SetTravelHeight(window->m_panTilt->GetTravelHeight());
    return true;
}

CDCameraCtrl* CDCameraCtrl::Current()
{
    return s_current;
}

int CDCameraCtrl::OpenCount()
{
    return s_openCount;
}

// The folder is read while a window initialises, so a change takes effect with the next window
// opened.
void CDCameraCtrl::SetJoystickFolder(const QString& folder)
{
    s_joystickFolder = folder;
}

// Counts the window as open before anything is built. The preset store starts with source 0 as a
// placeholder, and Initialise replaces it once the real source number is known.
CDCameraCtrl::CDCameraCtrl(QWidget* parent, CDBLink& link, Translate translate, CameraCtrlPrompts prompts)
    : QDialog(parent), m_link(link), m_translate(std::move(translate)), m_prompts(std::move(prompts)),
      m_presetStore(link, 0), m_joystick(std::make_unique<CLinuxJoystick>())
{
    ++s_openCount;
    s_current = this;
    BuildWindow();
}

CDCameraCtrl::~CDCameraCtrl()
{
    // The joysticks report to this window: they go first, while it is
    // whole. Then the workers end before the telemetry object they use.
    m_joystick->SetStateHandler({});
    // Deleting a child widget takes it off its parent's child list, so the later QWidget
    // destructor does not delete the pads a second time.
    delete m_panTilt;
    delete m_zoom;
    delete m_focus;
    m_front.Stop();
    m_presetThread.Stop("CDCameraCtrl::~CDCameraCtrl", CAsyncTelemetryWrapper::kStopTimeoutMs);
    m_telemetry.reset();
    // The window gives up its place last, so a new one cannot open while the workers are still
    // being stopped.
    --s_openCount;
    if (s_current == this)
        s_current = nullptr;
}

QString CDCameraCtrl::Tr(const char* english) const
{
    return m_translate ? m_translate(english) : QString::fromUtf8(english);
}

void CDCameraCtrl::BuildWindow()
{
    // Deletion is left to done(), which defers it; letting Qt delete on close as well would give
    // the window two owners of its end.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* camera = new QGroupBox(Tr("Camera control"), this);
    m_panTilt = new CJoyEmu(this, {}, {}, camera);
    m_panTilt->setObjectName(QStringLiteral("panTilt"));
    m_panTilt->setFixedSize(150, 150);
    m_zoom = new CZoomJoy(this, {}, {}, {}, {}, camera);
    m_zoom->setObjectName(QStringLiteral("zoom"));
    m_zoom->setFixedSize(40, 150);
    m_focus = new CFocusJoy(this, {}, {}, {}, {}, camera);
    m_focus->setObjectName(QStringLiteral("focus"));
    m_focus->setFixedSize(40, 150);
    // The pads stay disabled until Initialise knows what the camera can do.
    for (CJoyBase* joy : {static_cast<CJoyBase*>(m_panTilt), static_cast<CJoyBase*>(m_zoom),
                          static_cast<CJoyBase*>(m_focus)})
        joy->setEnabled(false);
    auto* zoomLabel = new QLabel(Tr("Zoom"), camera);
    auto* focusLabel = new QLabel(Tr("Focus"), camera);
    // The labels stay hidden and take no room in the layout; their translated text serves as the
    // pads' tool tips.
    zoomLabel->hide();
    focusLabel->hide();
    m_zoom->setToolTip(zoomLabel->text());
    m_focus->setToolTip(focusLabel->text());

    const QPixmap strip = AuxButtonStrip();
    auto makeAux = [&](int control, int firstImage, const char* name) {
        auto* button = new CBmpButton(camera);
        button->setObjectName(QString::fromLatin1(name));
        button->SetControlId(control);
        BmpButtonInfo info;
        info.bitmapId = 4019;
        info.cellWidth = 32;
        // The four faces follow each other in the strip: the wiper starts at 0 and uses cells 0 to
        // 3, the washer starts at 4 and uses 4 to 7.
        info.normalImage = firstImage;
        info.pressedImage = firstImage + 1;
        info.focusedImage = firstImage + 2;
        info.disabledImage = firstImage + 3;
        info.centreImage = 1;
        info.noBackground = 1;
        button->SetButtonInfo(info, strip);
        button->setFixedSize(36, 36);
        button->setEnabled(false);
        // Momentary: pressed on the press (mouse or space), released on the release.
        connect(button, &QAbstractButton::pressed, this, [this, control] { OnAuxButton(control, true); });
        connect(button, &QAbstractButton::released, this, [this, control] { OnAuxButton(control, false); });
        return button;
    };
    m_wiper = makeAux(IdcWiper, 0, "wiper");
    m_washer = makeAux(IdcWasher, 4, "washer");
    m_keyboard = new QCheckBox(Tr("Keyboard control"), camera);
    m_keyboard->setObjectName(QStringLiteral("keyboardControl"));

    auto* cameraLayout = new QGridLayout(camera);
    cameraLayout->addWidget(m_panTilt, 0, 0, 1, 3);
    cameraLayout->addWidget(m_zoom, 0, 3);
    cameraLayout->addWidget(m_focus, 0, 4);
    cameraLayout->addWidget(zoomLabel, 1, 3);
    cameraLayout->addWidget(focusLabel, 1, 4);
    cameraLayout->addWidget(m_wiper, 2, 0);
    cameraLayout->addWidget(m_washer, 2, 1);
    cameraLayout->addWidget(m_keyboard, 2, 2, 1, 3);

    auto* presets = new QGroupBox(Tr("Preset shots"), this);
    m_presets = new QTreeWidget(presets);
    m_presets->setObjectName(QStringLiteral("presetList"));
    m_presets->setColumnCount(2);
    m_presets->setHeaderHidden(true);
    m_presets->setRootIsDecorated(false);
    m_presets->setIconSize(QSize(16, 16));
    m_presets->header()->setStretchLastSection(true);
    m_presets->setColumnWidth(0, 25);
    m_presets->setMinimumWidth(200);
    connect(m_presets, &QTreeWidget::itemSelectionChanged, this, [this] { UpdatePresetButtons(); });
    connect(m_presets, &QTreeWidget::itemDoubleClicked, this, [this] { OnGoToPreset(); });
    // Return on a row goes to it, as a double click does.
    connect(m_presets, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int) {
        // A double click can activate the row as well, and itemDoubleClicked has already handled
        // it. A held mouse button tells the two apart, so the preset is not recalled twice.
        if (!QApplication::mouseButtons())
            OnGoToPreset();
    });

    auto makeButton = [&](const char* text, const char* name) {
        auto* button = new QPushButton(Tr(text), presets);
        button->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return on a preset
        // row could then click one of them as well as recall the row.
        button->setAutoDefault(false);
        button->setEnabled(false);
        return button;
    };
    m_set = makeButton("Set", "presetSet");
    m_update = makeButton("Update", "presetUpdate");
    m_new = makeButton("New", "presetNew");
    m_delete = makeButton("Delete", "presetDelete");
    m_editName = makeButton("Edit name", "presetEditName");
    connect(m_set, &QPushButton::clicked, this, [this] { OnGoToPreset(); });
    connect(m_update, &QPushButton::clicked, this, [this] { OnUpdatePreset(); });
    connect(m_new, &QPushButton::clicked, this, [this] { OnNewPreset(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeletePreset(); });
    connect(m_editName, &QPushButton::clicked, this, [this] { OnRenamePreset(); });

    auto* presetButtons = new QGridLayout();
    presetButtons->addWidget(m_set, 0, 0);
    presetButtons->addWidget(m_update, 0, 1);
    presetButtons->addWidget(m_new, 0, 2);
    presetButtons->addWidget(m_delete, 1, 0);
    presetButtons->addWidget(m_editName, 1, 1, 1, 2);
    auto* presetLayout = new QVBoxLayout(presets);
    presetLayout->addWidget(m_presets);
    presetLayout->addLayout(presetButtons);

    m_status = new QLabel(Tr("Status:"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFrameShape(QFrame::StyledPanel);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout();
    top->addWidget(camera);
    top->addWidget(presets, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_status);
    // The window takes its size from its contents and the user cannot resize it, so a long status
    // text makes it wider.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(m_keyboard, m_wiper);
    setTabOrder(m_wiper, m_washer);
    setTabOrder(m_washer, m_presets);

    // Steering keys reach the window whichever control has the focus.
    installEventFilter(this);
    // This has to come after the controls are built, because the search finds only existing
    // children, at any depth. The standard name dialog is created later and gets no filter, so
    // characters that HandleKey swallows can still be typed into it.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

// Brings the built window to life. It runs once, after OpenForSource has filled in the members,
// because the front receives the bare telemetry pointer and the preset store the source number.
void CDCameraCtrl::Initialise(uint32_t capabilities)
{
    m_presetStore = CCameraPresets(m_link, m_sourceId);
    // The targets are set before the worker starts, so it never runs without a telemetry object
    // and a window to report to.
    m_front.SetTargets(m_telemetry.get(), this);
    m_front.Start();

    // Each capability is a separate bit: a camera reporting just CapPanTilt and CapZoom gets those
    // two pads, while focus, wiper and washer stay disabled.
    m_panTilt->setEnabled((capabilities & CapPanTilt) != 0);
    m_zoom->setEnabled((capabilities & CapZoom) != 0);
    m_focus->setEnabled((capabilities & CapFocus) != 0);
    m_wiper->setEnabled((capabilities & CapWiper) != 0);
    m_washer->setEnabled((capabilities & CapWasher) != 0);

    // The handler is in place before a device is opened, so no early state finds it missing.
    m_joystick->SetStateHandler([this](const JoyState& state) { OnHardwareJoystick(state); });
    m_hasJoystick = m_joystick->OpenFirst(s_joystickFolder);

    LoadPresets();
    // Keyboard and hardware joystick steering and the New button are held back until this is set.
    m_initialised = true;
    setWindowTitle(m_title);
    SetStatus(m_statusText, false);
    m_new->setEnabled(true);
    UpdatePresetButtons();
}

// Rebuilds the list from the database. Clearing it drops the selection and the current-preset
// mark, so callers refresh the buttons, and mark the row again where that is wanted.
void CDCameraCtrl::LoadPresets()
{
    m_presets->clear();
    for (const CameraPresetRow& row : m_presetStore.Load())
    {
        auto* item = new QTreeWidgetItem(m_presets);
        item->setText(1, QString::fromStdString(row.name));
        // The preset number travels with the row in column 1, where SelectedPresetId reads it
        // back; column 0 is left for the mark.
        item->setData(1, Qt::UserRole, QVariant::fromValue<qulonglong>(row.presetId));
    }
}

void CDCameraCtrl::UpdatePresetButtons()
{
    // In Qt the current row need not be selected, so both are checked. While a position is being
    // read the preset buttons are off, which keeps a second read from starting.
    const bool selected = !m_presetBusy && m_presets->currentItem() && m_presets->currentItem()->isSelected();
    for (QPushButton* button : {m_set, m_update, m_delete, m_editName})
        button->setEnabled(selected);
    m_new->setEnabled(m_initialised && !m_presetBusy);
}

// Marks by name and clears the icon of the other rows, so an earlier mark disappears. A name that
// is not in the list simply leaves no row marked.
void CDCameraCtrl::MarkPreset(const QString& name)
{
    const QIcon mark = ProgramIcon(QStringLiteral("preset-current"));
    for (int i = 0; i < m_presets->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = m_presets->topLevelItem(i);
        item->setIcon(0, item->text(1) == name ? mark : QIcon());
    }
}

// Returns 0 when no row is selected and leaves name untouched. Callers take 0 to mean that there
// is nothing to do.
uint32_t CDCameraCtrl::SelectedPresetId(QString* name) const
{
    QTreeWidgetItem* item = m_presets->currentItem();
    if (!item || !item->isSelected())
        return 0;
    if (name)
        *name = item->text(1);
    return static_cast<uint32_t>(item->data(1, Qt::UserRole).toULongLong());
}

QString CDCameraCtrl::StatusText() const
{
    return m_status->text();
}

void CDCameraCtrl::SetStatus(const QString& text, bool error)
{
    m_statusError = error;
    m_status->setText(text);
    QPalette palette = m_status->palette();
    // The normal colour comes from the application's palette, since the label's own palette may
    // still hold the red of an earlier error.
    palette.setColor(QPalette::WindowText, error ? QColor(255, 0, 0) : QApplication::palette(m_status).color(QPalette::WindowText));
    m_status->setPalette(palette);
}

int32_t CDCameraCtrl::ScaleSpeed(int32_t minimum, int32_t maximum, int32_t value) const
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return m_telemetry ? ::ScaleSpeed(minimum, maximum, value) : 0;
}

// Turns one joystick state into one movement record. Pan, tilt, zoom and focus are all filled in
// each time, so an axis at rest is sent as 0 and the record describes the whole movement. The
// limits are indexed in that same order, 0 to 3.
void CDCameraCtrl::OnJoyState(const JoyState& state)
{
    if (!m_telemetry)
        return;
    S_CAMERA_POSITION record;
    const CBinaryTelemetry::Limits* limits = m_telemetry->m_speedLimits;
    auto axis = [&](int32_t direction, int32_t speed, int index, int32_t& position, int32_t& scaled) {
        // The direction supplies only the sign: direction -1 with speed 40 gives -40, so the
        // position is -1 and -40 is what gets scaled. A direction other than 1 or -1, or a speed
        // of 0, gives position 0.
        const int32_t signedSpeed = direction == 1 ? speed : direction == -1 ? -speed : 0;
        position = signedSpeed > 0 ? 1 : signedSpeed < 0 ? -1 : 0;
        scaled = ScaleSpeed(limits[index].min, limits[index].max, signedSpeed);
    };
    axis(state.panDirection, state.panSpeed, 0, record.pan, record.panSpeed);
    axis(state.tiltDirection, state.tiltSpeed, 1, record.tilt, record.tiltSpeed);
    axis(state.zoomDirection, state.zoomSpeed, 2, record.zoom, record.zoomSpeed);
    axis(state.focusDirection, state.focusSpeed, 3, record.focus, record.focusSpeed);
    record.mode = 0;
    record.iris = 0;
    record.cameraId = static_cast<int32_t>(m_sourceId);
    record.deviceAddress = m_deviceAddress;
    m_front.PostSetCameraPos(record);
}

// The hardware joystick obeys the keyboard-control box, as the steering keys do. The on-screen
// pads call OnJoyState directly and work whether or not the box is ticked.
void CDCameraCtrl::OnHardwareJoystick(const JoyState& state)
{
    if (m_keyboard->isChecked() && m_initialised && isEnabled())
        OnJoyState(state);
}

// Runs on the front's worker, so it touches no widget. postEvent may be called from any thread and
// takes ownership of the event, which event() then handles on the GUI thread.
void CDCameraCtrl::PostTelemetryResult(int32_t type, int32_t result)
{
    QCoreApplication::postEvent(this, new CameraResultEvent(type, result));
}

// A result other than 0 means success and puts the opening status text back, which also clears an
// earlier error. On 0 the request type picks the message, shown in red after the time and followed
// by a beep; an unknown type changes nothing.
void CDCameraCtrl::OnTelemetryResult(int32_t type, int32_t result)
{
    if (result != 0)
    {
        SetStatus(m_statusText, false);
        return;
    }
    const char* text = nullptr;
    switch (type)
    {
    case AsyncNone: text = "Command execution time out!"; break;
    case AsyncSetPreset: text = "Failed to execute \"Set\" command!"; break;
    case AsyncSetCameraPos: text = "Failed to execute camera command!"; break;
    case AsyncSetAuxState: text = "Failed to execute \"wipe wash\" command!"; break;
    default: return;
    }
    SetStatus(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + QString::fromLatin1(text), true);
    if (m_prompts.beep)
        m_prompts.beep();
}

// Takes out the two events posted by the workers and passes the rest to QDialog. The casts rely on
// the event number alone, so an event posted under either number must be of the matching class.
bool CDCameraCtrl::event(QEvent* event)
{
    if (event->type() == kCameraResultEventType)
    {
        auto* result = static_cast<CameraResultEvent*>(event);
        OnTelemetryResult(result->type, result->result);
        return true;
    }
    if (event->type() == PresetReadEvent::Type())
    {
        auto* read = static_cast<PresetReadEvent*>(event);
        OnPresetRead(read->ok, read->record);
        return true;
    }
    return QDialog::event(event);
}

// Sees a key before the control it was meant for. Returning true stops it there, so an arrow key
// that steers does not also move the selection in the preset list.
bool CDCameraCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (HandleKey(key, event->type() == QEvent::KeyPress))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Maps a key to a knob movement and returns true if the key must go no further. With Num Lock on
// the keypad sends digits, without it the navigation keys, so both sets are mapped: keypad 9 and
// Page Up each give dx = 1, dy = 1.
bool CDCameraCtrl::HandleKey(QKeyEvent* event, bool pressed)
{
    const bool keypad = (event->modifiers() & Qt::KeypadModifier) != 0;
    const int key = event->key();
    // Numeric 5 (Clear without Num Lock) is the keypad's centre: never
    // passed on.
    if (keypad && (key == Qt::Key_5 || key == Qt::Key_Clear))
        return true;
    const bool steering = m_keyboard->isChecked() && m_initialised && isEnabled();

    int dx = 0, dy = 0, zoom = 0, focus = 0;
    bool matched = true;
    switch (key)
    {
    case Qt::Key_PageUp: dx = 1; dy = 1; break;
    case Qt::Key_PageDown: dx = 1; dy = -1; break;
    case Qt::Key_End: dx = -1; dy = -1; break;
    case Qt::Key_Home: dx = -1; dy = 1; break;
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Up: dy = 1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Down: dy = -1; break;
    default: matched = false; break;
    }
    // Digits and signs count only with the keypad modifier, so the 9 of the main row does not
    // steer.
    if (!matched && keypad)
    {
        matched = true;
        switch (key)
        {
        case Qt::Key_9: dx = 1; dy = 1; break;
        case Qt::Key_3: dx = 1; dy = -1; break;
        case Qt::Key_1: dx = -1; dy = -1; break;
        case Qt::Key_7: dx = -1; dy = 1; break;
        case Qt::Key_4: dx = -1; break;
        case Qt::Key_8: dy = 1; break;
        case Qt::Key_6: dx = 1; break;
        case Qt::Key_2: dy = -1; break;
        case Qt::Key_Asterisk: focus = 1; break;
        case Qt::Key_Slash: focus = -1; break;
        case Qt::Key_Plus: zoom = 1; break;
        case Qt::Key_Minus: zoom = -1; break;
        default: matched = false; break;
        }
    }
    // With steering off, a mapped key falls through to the character check below. The keypad's
    // plus is still swallowed there, being code 43, while an arrow key carries no such character
    // and reaches its control.
    if (matched && steering)
    {
        // A held key repeats; the knob is already where the first press put it.
        if (event->isAutoRepeat())
            return true;
        if (zoom != 0)
            m_zoom->SimulateKey(zoom, pressed);
        else if (focus != 0)
            m_focus->SimulateKey(focus, pressed);
        else
            m_panTilt->SimulateKey(dx, dy, pressed);
        return true;
    }
    // Characters the window never passes on while it has the focus.
    if (pressed && event->text().size() == 1)
    {
        const char16_t c = event->text().at(0).unicode();
        switch (c)
        {
        case 34: case 35: case 36: case 38: case 43: case 47: case 59: case 60: case 62: case 63: case 64: case 92:
            return true;
        default: break;
        }
    }
    return false;
}

// Called once on the press and once on the release, so the output stays on for as long as the
// button is held. The mask is read from the source's row each time, so a changed configuration
// applies from the next press. If that read fails, a message is shown and no command is sent.
void CDCameraCtrl::OnAuxButton(int control, bool pressed)
{
    const char* column = control == IdcWiper ? "CAMERA_WIPER_MASK" : control == IdcWasher ? "CAMERA_WASHER_MASK" : nullptr;
    if (!column)
        return;
    CDBRecord source(&m_link);
    if (source.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u;", m_sourceId) != kDBOk)
    {
        m_prompts.message(CameraCtrlPrompts::Error, Tr(kTextConfigurationError), Tr(kTextReadConfigFailed));
        return;
    }
    S_AUX_STATE aux;
    aux.switchOn = pressed ? 1 : 0;
    // The mask is one byte, so higher bits of the stored number are dropped: 0x102 becomes 0x02.
    aux.mask = static_cast<uint8_t>(source.GetField(column).AsInt() & 0xFF);
    aux.deviceAddress = m_deviceAddress;
    m_front.PostAuxState(aux);
}

// Reads the preset afresh by its number, so the camera gets what is stored now; if the row can no
// longer be read, nothing happens. The mark is set as soon as the request is queued, before the
// camera's result is known.
void CDCameraCtrl::OnGoToPreset()
{
    QString name;
    const uint32_t presetId = SelectedPresetId(&name);
    if (presetId == 0 || !m_telemetry)
        return;
    CameraPresetRow row;
    if (!m_presetStore.Read(presetId, row))
        return;
    m_front.PostSetPreset(CCameraPresets::RecallRecord(row, m_sourceId, m_deviceAddress));
    MarkPreset(name);
}

// The position is read first and the name is asked for afterwards, in StorePreset, so number and
// name are still empty here.
void CDCameraCtrl::OnNewPreset()
{
    if (m_telemetry && !m_presetBusy)
        StartPresetRead(PresetPurpose::New, 0, QString());
}

void CDCameraCtrl::OnUpdatePreset()
{
    QString name;
    // The number and name are taken now and kept for the whole read, so selecting another row
    // meanwhile does not change which preset is overwritten.
    const uint32_t presetId = SelectedPresetId(&name);
    if (presetId != 0 && m_telemetry && !m_presetBusy)
        StartPresetRead(PresetPurpose::Update, presetId, name);
}

// Fills in the request before the thread starts, because the worker reads it without a lock. The
// busy flag keeps it unchanged from then on, as New and Update refuse to start while it is set.
void CDCameraCtrl::StartPresetRead(PresetPurpose purpose, uint32_t presetId, const QString& name)
{
    m_presetPurpose = purpose;
    m_presetId = presetId;
    m_presetName = name;
    m_presetRequest = S_CAMERA_POSITION();
    m_presetRequest.cameraId = static_cast<int32_t>(m_sourceId);
    m_presetRequest.deviceAddress = m_deviceAddress;
    m_presetBusy = true;
    UpdatePresetButtons();
    // Held without a counted holder: stopping it waits for the camera's
    // answer rather than leaving the worker a freed telemetry object.
    if (m_presetThread.StartHeld(nullptr, this, &CDCameraCtrl::PresetReadLoop, "CDCameraCtrl::PresetRead") != 0)
    {
        m_presetBusy = false;
        UpdatePresetButtons();
    }
}

// Runs on the preset thread. It posts its event on each way out, including a stop or three failed
// tries, because OnPresetRead is what ends the busy state.
int CDCameraCtrl::PresetReadLoop()
{
    // Up to three tries; the camera may miss a question.
    S_CAMERA_POSITION record = m_presetRequest;
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok && !m_presetThread.WaitForStopRequest(0); ++attempt)
    {
        // CreatePreset receives the record by reference and may change it, so each try starts
        // again from the request as it was.
        record = m_presetRequest;
        ok = m_telemetry->CreatePreset(record);
    }
    QCoreApplication::postEvent(this, new PresetReadEvent(ok, record));
    return 0;
}

void CDCameraCtrl::OnPresetRead(bool ok, const S_CAMERA_POSITION& record)
{
    // The thread is stopped before the busy flag is cleared, so a new read is not started on a
    // thread still finishing the last one.
    m_presetThread.Stop(nullptr, CAsyncTelemetryWrapper::kStopTimeoutMs);
    m_presetBusy = false;
    if (!ok)
    {
        UpdatePresetButtons();
        m_prompts.message(CameraCtrlPrompts::Error, Tr("Telemetry error!"), Tr("Failed to read camera position!"));
        return;
    }
    StorePreset(record);
    UpdatePresetButtons();
}

// Writes the position that was read. An update overwrites the preset chosen at the start, and the
// list needs no reload since its rows hold only name and number. A new preset is named first;
// Cancel or an empty name discards the position.
void CDCameraCtrl::StorePreset(const S_CAMERA_POSITION& record)
{
    if (m_presetPurpose == PresetPurpose::Update)
    {
        m_presetStore.Replace(m_presetId, m_presetName.toStdString(), record);
        MarkPreset(m_presetName);
        return;
    }
    QString name;
    for (;;)
    {
        // After a No to overwriting, the dialog opens blank rather than with the refused name.
        name.clear();
        if (!m_prompts.editName(name) || name.isEmpty())
            return;
        uint32_t existing = 0;
        if (!m_presetStore.FindByName(name.toStdString(), existing))
        {
            m_presetStore.Insert(name.toStdString(), record);
            break;
        }
        const QString question =
            Tr("Preset with specified name already exists!") + QLatin1Char('\n') + Tr("Overwite existing position with new data?");
        if (m_prompts.askYesNo(Tr("Conflicting name!"), question))
        {
            // With "Gate" already stored as number 7, a Yes replaces row 7. A match that comes
            // back with number 0 gives no row to replace, so the record is inserted.
            if (existing != 0)
                m_presetStore.Replace(existing, name.toStdString(), record);
            else
                m_presetStore.Insert(name.toStdString(), record);
            break;
        }
    }
    LoadPresets();
    // This must follow the reload, which has just rebuilt the rows without icons.
    MarkPreset(name);
    UpdatePresetButtons();
}

void CDCameraCtrl::OnDeletePreset()
{
    QString name;
    const uint32_t presetId = SelectedPresetId(&name);
    if (presetId == 0 || !m_telemetry)
        return;
    QString question = Tr("Preset '%s' will be permanently removed.");
    // A plain text replacement rather than formatting, so percent signs in a preset's name appear
    // unchanged.
    question.replace(QStringLiteral("%s"), name);
    question += QLatin1Char('\n') + Tr("Do you want to continue?");
    if (!m_prompts.askYesNo(Tr("Deleting preset"), question))
        return;
    m_presetStore.Delete(presetId);
    LoadPresets();
    UpdatePresetButtons();
}

// Works on the database alone, so unlike recall and delete it does not require a telemetry object.
// A name already in use is reported and the dialog opens again with the typed text, ready to be
// corrected; Cancel or an empty name leaves the preset as it was.
void CDCameraCtrl::OnRenamePreset()
{
    QString current;
    const uint32_t presetId = SelectedPresetId(&current);
    if (presetId == 0)
        return;
    QString name = current;
    for (;;)
    {
        if (!m_prompts.editName(name) || name.isEmpty())
            return;
        uint32_t existing = 0;
        if (!m_presetStore.FindByName(name.toStdString(), existing))
            break;
        m_prompts.message(CameraCtrlPrompts::Error, Tr("Conflicting name!"), Tr("Preset with specified name already exists!"));
    }
    m_presetStore.Rename(presetId, name.toStdString());
    LoadPresets();
    UpdatePresetButtons();
}

// Until the deferred deletion runs, the hidden window still counts as open and OpenForSource
// returns false.
void CDCameraCtrl::done(int result)
{
    // Closing, Escape and the title bar's button all end here: the window
    // goes once the events under way are handled.
    QDialog::done(result);
    deleteLater();
}

// The translator is used only while the dialog is being built, so the reference need not outlive
// the constructor.
CPresetDlg::CPresetDlg(QWidget* parent, const QString& name, const std::function<QString(const char*)>& translate)
    : QDialog(parent)
{
    auto tr = [&translate](const char* text) { return translate ? translate(text) : QString::fromUtf8(text); };
    setWindowTitle(tr("Edit preset"));
    auto* label = new QLabel(tr("Preset name:"), this);
    m_edit = new QLineEdit(name, this);
    m_edit->setObjectName(QStringLiteral("presetName"));
    label->setBuddy(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

// Returns the text as typed, without trimming: "Gate " and "Gate" are different strings, and a
// name made only of spaces does not count as empty to the callers.
QString CPresetDlg::Name() const
{
    return m_edit->text();
}
