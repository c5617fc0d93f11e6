// The protocol factory of the camera control: builds the telemetry object of
// a live source from its T_SOURCE row (protocol type, device address,
// feedback, capabilities, serial or network link), opens its link and names
// it for the window title. It shows nothing itself: a failure comes back as
// the text and caption the caller shows in an error box.
//
// Threads: the caller's (the GUI thread in the program); the settings link
// serialises the statements.
#pragma once

#include "telemetry/SnmpMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CBinaryTelemetry;
class CDBLink;

// The translation of a user text (the settings' language); identity when
// empty.
using TelemetryTranslate = std::function<std::string(const char*)>;

// Capability flags of a source's camera, from its T_SOURCE row.
enum ETelemetryCapability : uint32_t
{
    CapPanTilt = 0x01,
    CapZoom = 0x02,
    CapFocus = 0x04,
    CapIris = 0x08,
    CapWiper = 0x10,
    CapWasher = 0x20,
};

// T_SOURCE.CAMERA_CTRL_PROTOCOL_TYPE values with a protocol class.
enum ETelemetryProtocolType : int32_t
{
    ProtocolNotConfigured0 = 0,
    ProtocolNotConfigured1 = 1,
    ProtocolErnitec = 5,
    ProtocolPelcoD = 17,
    ProtocolPelcoDExt = 18,
    ProtocolBBV = 19,
    ProtocolPelcoDVarSpeed = 21,
    ProtocolPelcoDExtVarSpeed = 22,
    ProtocolSanyoSSP = 23,
    ProtocolPelcoEsprit = 25,
    ProtocolHitachiSiemens = 26,
    ProtocolSiemens1225 = 29,
    ProtocolVidemech = 30,
    ProtocolCohu = 31,
    ProtocolVicon = 32,
    ProtocolPanasonicWVCS850 = 33,
    ProtocolPelcoDTonna = 34,
    ProtocolArgovisionSiemens = 36,
    ProtocolNTCIP = 37,
    ProtocolManchester = 38,
    ProtocolSensormatic = 39,
    ProtocolForwardVision = 40,
    ProtocolRoboscan = 41,
    ProtocolJvcCcvPointToPoint = 42,
    ProtocolJvcCcvMultiDrop = 43,
    ProtocolDummy = 1001,
};

// Texts of the factory's failures, in English as the user reads them
// before translation.
inline constexpr const char* kTextConfigurationError = "Configuration error!";
inline constexpr const char* kTextReadConfigFailed = "Failed to read configuration data for selected camera!";
inline constexpr const char* kTextMissingConfig = "Missing configuration data for selected camera!";
inline constexpr const char* kTextNotConfigured = "Telemetry device is not configured for selected camera!";
inline constexpr const char* kTextNotSupported = "Telemetry device assigned for selected camera is not supported!";
inline constexpr const char* kTextOpenDeviceFailed = "Failed to open device %s";
inline constexpr const char* kTextLinkError = "Error!";
inline constexpr const char* kTextNoFeedbackTitle = "%s@%s (no feedback)";

// What CreateTelemetry answers: a telemetry object with its window title,
// status text, device address and capability flags, or none with the
// message box to show.
struct TelemetryFactoryResult
{
    std::unique_ptr<CBinaryTelemetry> telemetry;
    std::string title;
    std::string status;
    uint32_t deviceAddress = 0;
    uint32_t capabilities = 0; // ETelemetryCapability bits
    // Set when no telemetry object was made; both already translated
    // where the user reads them translated.
    std::string errorText;
    std::string errorCaption;

    TelemetryFactoryResult();
    ~TelemetryFactoryResult();
    TelemetryFactoryResult(TelemetryFactoryResult&&) noexcept;
    TelemetryFactoryResult& operator=(TelemetryFactoryResult&&) noexcept;
};

// The NTCIP community strings: the T_SETTINGS2 rows "ntcip_camera_community"
// and "ntcip_builder_community"; a missing row or NULL value keeps the
// default.
inline constexpr const char* kNtcipCameraCommunityKey = "ntcip_camera_community";
inline constexpr const char* kNtcipBuilderCommunityKey = "ntcip_builder_community";
NtcipSettings LoadNtcipSettings(CDBLink& link);

// The protocol object of a protocol type with its title ("PELCO 'D'",
// ...), or null for a type without a class. `hardwarePresets` is the
// source's USES_PRESETS_BY_HARDWARE.
std::unique_ptr<CBinaryTelemetry> CreateProtocol(int32_t type, bool hardwarePresets, const NtcipSettings& ntcip,
                                                 std::string& title);

// The whole factory for the source `sourceId` of the settings database.
TelemetryFactoryResult CreateTelemetry(CDBLink& link, uint32_t sourceId, const TelemetryTranslate& translate = {});

// The link text of a serial link, "COM%d, %d %d%c%s" (port, speed, 8 data
// bits, parity letter, stop bits), and the codes it is opened with.
struct SerialLinkSettings
{
    int port = 0;
    int speed = 0;
    char parity = '?';
    int stopBitsCode = -1;
    std::string text;
};
SerialLinkSettings MakeSerialLinkSettings(int port, int speed, int parityCode, int stopBitsCode);

// A joystick deflection (-1000..1000) as a protocol speed between the
// axis's limits: 0 for 0, else minimum + the smallest integer not below
// (maximum - minimum) / (1000 / |value|) + 0.5. Full deflection thus
// gives maximum + 1, which the telemetry clamps; a result past the 32-bit
// range is held at its end.
int32_t ScaleSpeed(int32_t minimum, int32_t maximum, int32_t value);
