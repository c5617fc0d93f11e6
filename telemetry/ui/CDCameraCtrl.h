// The camera-control window of a live source: three on-screen joysticks
// (pan and tilt, zoom, focus), keyboard steering, an optional hardware
// joystick, wiper and washer buttons, and the source's named preset shots.
// Opening it builds the camera's telemetry object through the protocol
// factory; every movement, preset recall and wiper or washer switch goes
// through the asynchronous front's worker, and the reading of the camera
// position for a new or updated preset runs on a worker of its own, so the
// window never waits for a camera. Results come back as posted events.
// Only one camera-control window is open at a time; it deletes itself when
// closed, stopping its workers before the telemetry object goes.
//
// GUI thread only, except PostTelemetryResult (the front's worker).
#pragma once

#include "base/CLCThread.h"
#include "controls/JoyState.h"
#include "telemetry/CAsyncTelemetryWrapper.h"
#include "telemetry/CCameraPresets.h"

#include <QDialog>
#include <QEvent>
#include <QPoint>

#include <functional>
#include <memory>

class CBinaryTelemetry;
class CBmpButton;
class CDBLink;
class CFocusJoy;
class CJoyEmu;
class CLinuxJoystick;
class CZoomJoy;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The result of a front's request on the window's thread: the message 2024
// as a Qt event, QEvent::User plus that number.
constexpr QEvent::Type kCameraResultEventType =
    static_cast<QEvent::Type>(QEvent::User + kAsyncTelemetryResultMessage);

// Control numbers of the window, kept as object names' companions for the
// messages that carry them.
enum ECameraCtrlControl : int
{
    IdcJoyPanTilt = 1066,
    IdcJoyZoom = 1067,
    IdcJoyFocus = 1068,
    IdcWiper = 1015,
    IdcWasher = 1016,
    IdcKeyboardControl = 1079,
    IdcPresetList = 1027,
    IdcPresetSet = 1020,
    IdcPresetUpdate = 1022,
    IdcPresetNew = 1019,
    IdcPresetDelete = 1021,
    IdcPresetEditName = 1099,
    IdcStatus = 6053,
};

// What the window asks of the user; the defaults show message boxes, the
// preset-name dialog and the system beep. Tests replace them.
struct CameraCtrlPrompts
{
    enum Icon
    {
        Information,
        Warning,
        Error,
    };
    std::function<void(Icon icon, const QString& caption, const QString& text)> message;
    // Yes (true) or No.
    std::function<bool(const QString& caption, const QString& text)> askYesNo;
    // The preset-name dialog: OK (true) with the edited name, or Cancel.
    std::function<bool(QString& name)> editName;
    std::function<void()> beep;

    // Message boxes, "Edit preset" and QApplication::beep over `parent`.
    static CameraCtrlPrompts Standard(QWidget* parent, std::function<QString(const char*)> translate);
};

class CDCameraCtrl : public QDialog, public CJoyBaseCallback, public IAsyncTelemetryTarget, public CLCThreadUser
{
public:
    using Translate = std::function<QString(const char*)>;

    // Opens the window for a source at `point` (its top-left corner, in
    // global coordinates) over `parent`. False, doing nothing, while a
    // camera-control window is open. True otherwise, also when the factory
    // refused the source (its message has then been shown and no window
    // exists). The link is not owned and outlives the window; `prompts`
    // null: the standard ones.
    static bool OpenForSource(QPoint point, uint32_t sourceId, QWidget* parent, CDBLink& link, Translate translate,
                              const CameraCtrlPrompts* prompts = nullptr);
    // The open window, or null.
    static CDCameraCtrl* Current();
    static int OpenCount();

    ~CDCameraCtrl() override;

    // Joystick controls (on-screen and hardware).
    void OnJoyState(const JoyState& state) override;
    // The front's worker: posts the result to the window.
    void PostTelemetryResult(int32_t type, int32_t result) override;

    // A joystick deflection as a speed between the limits; 0 without a
    // telemetry object.
    int32_t ScaleSpeed(int32_t minimum, int32_t maximum, int32_t value) const;

    // What the window shows and holds, for its owner's checks.
    CBinaryTelemetry* Telemetry() const { return m_telemetry.get(); }
    CAsyncTelemetryWrapper& Front() { return m_front; }
    CLinuxJoystick& HardwareJoystick() { return *m_joystick; }
    uint32_t SourceId() const { return m_sourceId; }
    uint32_t DeviceAddress() const { return m_deviceAddress; }
    QString StatusText() const;
    bool StatusIsError() const { return m_statusError; }
    // True while a preset's camera position is being read.
    bool PresetBusy() const { return m_presetBusy; }
    QTreeWidget* PresetList() const { return m_presets; }

    // The hardware joystick of the system: the first /dev/input/js*
    // device; tests point it elsewhere before opening a window.
    static void SetJoystickFolder(const QString& folder);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    CDCameraCtrl(QWidget* parent, CDBLink& link, Translate translate, CameraCtrlPrompts prompts);

    QString Tr(const char* english) const;
    void BuildWindow();
    // The initialisation once the telemetry object is set.
    void Initialise(uint32_t capabilities);
    void LoadPresets();
    void UpdatePresetButtons();
    void MarkPreset(const QString& name);
    uint32_t SelectedPresetId(QString* name = nullptr) const;
    void SetStatus(const QString& text, bool error);

    bool HandleKey(QKeyEvent* event, bool pressed);
    void OnHardwareJoystick(const JoyState& state);
    void OnAuxButton(int control, bool pressed);
    void OnGoToPreset();
    void OnNewPreset();
    void OnUpdatePreset();
    void OnDeletePreset();
    void OnRenamePreset();
    void OnTelemetryResult(int32_t type, int32_t result);

    // Reading the camera position for a preset, off the GUI thread.
    enum class PresetPurpose
    {
        New,
        Update,
    };
    void StartPresetRead(PresetPurpose purpose, uint32_t presetId, const QString& name);
    int PresetReadLoop();
    void OnPresetRead(bool ok, const S_CAMERA_POSITION& record);
    void StorePreset(const S_CAMERA_POSITION& record);

    CDBLink& m_link;
    Translate m_translate;
    CameraCtrlPrompts m_prompts;
    std::unique_ptr<CBinaryTelemetry> m_telemetry;
    CAsyncTelemetryWrapper m_front;
    CCameraPresets m_presetStore;
    uint32_t m_sourceId = 0;
    uint32_t m_deviceAddress = 0;
    QString m_title;
    QString m_statusText;
    bool m_initialised = false;
    bool m_statusError = false;
    bool m_hasJoystick = false;

    // The preset read under way (GUI thread); the worker reads only the
    // request it was started with.
    bool m_presetBusy = false;
    PresetPurpose m_presetPurpose = PresetPurpose::New;
    uint32_t m_presetId = 0;
    QString m_presetName;
    S_CAMERA_POSITION m_presetRequest;
    CLCThread m_presetThread;

    CJoyEmu* m_panTilt = nullptr;
    CZoomJoy* m_zoom = nullptr;
    CFocusJoy* m_focus = nullptr;
    CBmpButton* m_wiper = nullptr;
    CBmpButton* m_washer = nullptr;
    QCheckBox* m_keyboard = nullptr;
    QTreeWidget* m_presets = nullptr;
    QPushButton* m_set = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_editName = nullptr;
    QLabel* m_status = nullptr;
    std::unique_ptr<CLinuxJoystick> m_joystick;
};

// "Edit preset": the name of a preset shot.
class CPresetDlg : public QDialog
{
public:
    CPresetDlg(QWidget* parent, const QString& name, const std::function<QString(const char*)>& translate);
    QString Name() const;

private:
    class QLineEdit* m_edit = nullptr;
};
