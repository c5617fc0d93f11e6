// The protocol factory of the camera control.
#include "telemetry/CTelemetryFactory.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "telemetry/CADManchester.h"
#include "telemetry/CArgovisionSiemens.h"
#include "telemetry/CBBVTelemetry.h"
#include "telemetry/CCohuTelemetry.h"
#include "telemetry/CDProtTelemetry.h"
#include "telemetry/CDProtTelemetryVS.h"
#include "telemetry/CDProtTonna.h"
#include "telemetry/CDummyVideoMatrix.h"
#include "telemetry/CErnitec.h"
#include "telemetry/CEspritTelemetry.h"
#include "telemetry/CHitachiSiemens.h"
#include "telemetry/CJvcCcvTelemetry.h"
#include "telemetry/CMic300Telemetry.h"
#include "telemetry/CNTCIPTelemetry.h"
#include "telemetry/CRoboscanTelemetry.h"
#include "telemetry/CSanyoSSP.h"
#include "telemetry/CSensormaticTelemetry.h"
#include "telemetry/CSiemens1225.h"
#include "telemetry/CViconTelemetry.h"
#include "telemetry/CVidemech.h"
#include "telemetry/CWVCS850.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

// Defined here and not in the header, where CBinaryTelemetry is only declared: destroying the
// unique_ptr needs the complete type.
TelemetryFactoryResult::TelemetryFactoryResult() = default;
TelemetryFactoryResult::~TelemetryFactoryResult() = default;
TelemetryFactoryResult::TelemetryFactoryResult(TelemetryFactoryResult&&) noexcept = default;
TelemetryFactoryResult& TelemetryFactoryResult::operator=(TelemetryFactoryResult&&) noexcept = default;

namespace
{

std::string Tr(const TelemetryTranslate& translate, const char* text)
{
    // Calling an empty std::function throws, so without a translator the text is returned
    // unchanged.
    return translate ? translate(text) : std::string(text);
}

// Fills the "%s" of a (possibly translated) format in order with `args`;
// the format is never handed to printf, so a translation cannot smuggle
// other conversions in.
std::string FillTexts(const std::string& format, std::initializer_list<std::string> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i)
    {
        // "%s@%s (no feedback)" with "BBV" and "COM1, 9600 8N1" gives "BBV@COM1, 9600 8N1 (no
        // feedback)". Inserted text is not scanned again, so a "%s" inside an argument stays as it
        // is. Once the arguments run out, further "%s" are copied literally; surplus arguments are
        // ignored.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end())
        {
            out += *next++;
            ++i;
        }
        else
            out += format[i];
    }
    return out;
}

TelemetryFactoryResult Failure(std::string text, std::string caption)
{
    // A fresh result, so telemetry stays null and nothing collected before the failure reaches the
    // caller.
    TelemetryFactoryResult result;
    result.errorText = std::move(text);
    result.errorCaption = std::move(caption);
    return result;
}

// A dotted IPv4 address other than 0.0.0.0.
bool IsUsableAddress(const std::string& address)
{
    in_addr parsed{};
    // inet_pton accepts only a numeric address, so host names and an empty string are refused.
    // Byte order does not matter for the comparison with zero.
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && parsed.s_addr != 0;
}

int Column(CDBRecord& record, const char* name)
{
    return record.GetField(name).AsInt();
}

} // namespace

NtcipSettings LoadNtcipSettings(CDBLink& link)
{
    NtcipSettings settings;
    // Each key is paired with a pointer to the member it fills, so another setting needs only
    // another pair. A failed query keeps the default, just like a missing row.
    for (auto [key, value] : {std::pair{kNtcipCameraCommunityKey, &settings.cameraCommunity},
                              std::pair{kNtcipBuilderCommunityKey, &settings.builderCommunity}})
    {
        CDBRecord record(&link);
        if (record.Query("SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME=%Q;", key) == kDBOk && !record.IsEmpty() &&
            !record.GetField("ST2_VALUE").IsNull())
            *value = record.GetField("ST2_VALUE").AsString();
    }
    return settings;
}

std::unique_ptr<CBinaryTelemetry> CreateProtocol(int32_t type, bool hw, const NtcipSettings& ntcip,
                                                 std::string& title)
{
    // The title is written only for a known type; the default branch leaves the caller's string
    // untouched. The hw flag reaches only the Pelco classes.
    switch (type)
    {
    case ProtocolErnitec:
        title = "Ernitec";
        return std::make_unique<CErnitec>();
    case ProtocolPelcoD:
        title = "PELCO 'D'";
        // Among the four D and D EXT cases, the first argument is true for the EXT ones and the
        // second for the VAR SPEED ones.
        return std::make_unique<CDProtTelemetry>(false, false, hw, -1);
    case ProtocolPelcoDExt:
        title = "PELCO 'D EXT'";
        return std::make_unique<CDProtTelemetry>(true, false, hw, -1);
    case ProtocolBBV:
        title = "BBV";
        return std::make_unique<CBBVTelemetry>();
    case ProtocolPelcoDVarSpeed:
        title = "PELCO 'D VAR SPEED'";
        return std::make_unique<CDProtTelemetryVS>(false, true, hw, -1);
    case ProtocolPelcoDExtVarSpeed:
        title = "PELCO 'D EXT VAR SPEED'";
        return std::make_unique<CDProtTelemetryVS>(true, true, hw, -1);
    case ProtocolSanyoSSP:
        title = "Sanyo SSP";
        return std::make_unique<CSanyoSSP>();
    case ProtocolPelcoEsprit:
        title = hw ? "PELCO ESPRIT 'HW'" : "PELCO ESPRIT";
        return std::make_unique<CEspritTelemetry>(hw, true, true, -1);
    case ProtocolHitachiSiemens:
        title = "HITACHI SIEMENS";
        return std::make_unique<CHitachiSiemens>();
    case ProtocolSiemens1225:
        title = "Siemens 1225";
        return std::make_unique<CSiemens1225>();
    case ProtocolVidemech:
        title = "Videmech";
        return std::make_unique<CVidemech>(false);
    case ProtocolCohu:
        title = "Cohu";
        return std::make_unique<CCohuTelemetry>();
    case ProtocolVicon:
        title = "Vicon";
        return std::make_unique<CViconTelemetry>(true, true);
    case ProtocolPanasonicWVCS850:
        title = "Panasonic WV-CS850";
        return std::make_unique<CWVCS850>();
    case ProtocolPelcoDTonna:
        title = "Pelco D Tonna";
        return std::make_unique<CDProtTonna>(hw, true, -1);
    case ProtocolArgovisionSiemens:
        title = "Argovision Siemens 1225";
        return std::make_unique<CArgovisionSiemens>(true);
    case ProtocolNTCIP:
        // Presets in the camera, framing on; the community is the setting.
        title = "NTCIP";
        return std::make_unique<CNTCIPTelemetry>(true, ntcip.cameraCommunity, true);
    case ProtocolManchester:
        title = "Manchester";
        return std::make_unique<CADManchester>();
    case ProtocolSensormatic:
        title = "Sensormatic";
        return std::make_unique<CSensormaticTelemetry>(true, false);
    case ProtocolForwardVision:
        title = "Forward vision";
        return std::make_unique<CMic300Telemetry>(true);
    case ProtocolRoboscan:
        title = "Roboscan";
        return std::make_unique<CRoboscanTelemetry>(true);
    case ProtocolJvcCcvPointToPoint:
        title = "JVC CCV point-to-point";
        return std::make_unique<CJvcCcvTelemetry>(true, false);
    case ProtocolJvcCcvMultiDrop:
        title = "JVC CCV multi-drop";
        return std::make_unique<CJvcCcvTelemetry>(true, true);
    case ProtocolDummy:
        title = "DUMMY";
        return std::make_unique<CDummyVideoMatrix>(1);
    default:
        // CreateTelemetry turns the null into its "not supported" failure.
        return nullptr;
    }
}

SerialLinkSettings MakeSerialLinkSettings(int port, int speed, int parityCode, int stopBitsCode)
{
    SerialLinkSettings s;
    s.port = port;
    s.speed = speed;
    // An unknown parity or stop bits code is not refused here: it shows as "?" in the text and
    // goes on to OpenSerialLink as '?' or -1.
    switch (parityCode)
    {
    case 1: s.parity = 'N'; break;
    case 2: s.parity = 'O'; break;
    case 3: s.parity = 'E'; break;
    case 4: s.parity = 'M'; break;
    default: s.parity = '?'; break;
    }
    const char* stopText = "?";
    switch (stopBitsCode)
    {
    // The stored codes count from 1 and the link's codes from 0, so 1, 2, 3 become 0, 1, 2.
    case 1: s.stopBitsCode = 0; stopText = "1"; break;
    case 2: s.stopBitsCode = 1; stopText = "1.5"; break;
    case 3: s.stopBitsCode = 2; stopText = "2"; break;
    default: s.stopBitsCode = -1; break;
    }
    char text[96];
    // Port 3, speed 9600, parity code 1 and stop bits code 1 give "COM3, 9600 8N1". The 8 is fixed
    // and has to match the data bits CreateTelemetry passes to OpenSerialLink.
    std::snprintf(text, sizeof text, "COM%d, %d %d%c%s", port, speed, 8, s.parity, stopText);
    s.text = text;
    return s;
}

TelemetryFactoryResult CreateTelemetry(CDBLink& link, uint32_t sourceId, const TelemetryTranslate& translate)
{
    CDBRecord source(&link);
    // A failed query and an empty result are told apart: the first reports a read failure, the
    // second a missing configuration.
    if (source.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u;", sourceId) != kDBOk)
        return Failure(Tr(translate, kTextReadConfigFailed), Tr(translate, kTextConfigurationError));
    if (source.IsEmpty())
        return Failure(Tr(translate, kTextMissingConfig), Tr(translate, kTextConfigurationError));

    TelemetryFactoryResult result;
    result.deviceAddress = static_cast<uint32_t>(Column(source, "SERIAL_UNIT_ADDR"));
    const bool hw = Column(source, "USES_PRESETS_BY_HARDWARE") != 0;
    // The column is a disable flag, so 0 means feedback is on; the sense is turned round again for
    // SetFeedbackDisabled below.
    const bool feedback = Column(source, "CAMERA_DISABLE_FEEDBACK") == 0;

    const int32_t type = Column(source, "CAMERA_CTRL_PROTOCOL_TYPE");
    // Checked before CreateProtocol, which has no case for these two types and would have them
    // reported as not supported.
    if (type == ProtocolNotConfigured0 || type == ProtocolNotConfigured1)
        return Failure(kTextNotConfigured, Tr(translate, kTextConfigurationError));
    std::string protocolTitle;
    // The community strings are read for every protocol type, though only the NTCIP case uses
    // them.
    std::unique_ptr<CBinaryTelemetry> telemetry = CreateProtocol(type, hw, LoadNtcipSettings(link), protocolTitle);
    if (!telemetry)
        return Failure(kTextNotSupported, Tr(translate, kTextConfigurationError));
    telemetry->SetFeedbackDisabled(!feedback);

    if (Column(source, "CAMERA_IS_PANTILT") != 0)
        result.capabilities |= CapPanTilt;
    if (Column(source, "CAMERA_IS_ZOOM") != 0)
        result.capabilities |= CapZoom;
    if (Column(source, "CAMERA_IS_FOCUS") != 0)
        result.capabilities |= CapFocus;
    if (Column(source, "CAMERA_IS_IRIS") != 0)
        result.capabilities |= CapIris;
    // The wiper and washer columns are masks; any bit set in one gives the capability, and which
    // bit is not kept.
    if (Column(source, "CAMERA_WIPER_MASK") != 0)
        result.capabilities |= CapWiper;
    if (Column(source, "CAMERA_WASHER_MASK") != 0)
        result.capabilities |= CapWasher;

    std::string linkText;
    bool opened = false;
    if (Column(source, "USES_SERIAL_PORT") != 0)
    {
        SerialLinkSettings serial = MakeSerialLinkSettings(Column(source, "SERIAL_PORT"), Column(source, "SERIAL_SPEED"),
                                                           Column(source, "SERIAL_PARITY"),
                                                           Column(source, "SERIAL_STOP_BITS"));
        linkText = serial.text;
        opened = telemetry->OpenSerialLink(static_cast<uint8_t>(serial.port), serial.speed, serial.parity,
                                           serial.stopBitsCode, 8);
    }
    else
    {
        const std::string address = source.GetField("CAMERA_CTRL_IP").AsString();
        const int port = Column(source, "CAMERA_CTRL_PORT");
        char text[128];
        // The buffer bounds only the displayed text; the link is opened with the full address.
        std::snprintf(text, sizeof text, "%s:%d", address.c_str(), port);
        linkText = text;
        // The checks run from left to right, so no connection is tried with an unusable address or
        // port 0. Either case ends in the same "failed to open" message as a refused connection.
        opened = IsUsableAddress(address) && port != 0 && telemetry->OpenNetworkLink(address, port, 'N');
    }
    // The protocol object is still owned by the local pointer here, so returning destroys it.
    if (!opened)
        return Failure(FillTexts(Tr(translate, kTextOpenDeviceFailed), {linkText}), Tr(translate, kTextLinkError));

    // With feedback the title reads, for example, "BBV@COM1, 9600 8N1". The other form goes
    // through the translation, which may reword it but has to keep protocol before link.
    result.title = feedback ? protocolTitle + "@" + linkText
                            : FillTexts(Tr(translate, kTextNoFeedbackTitle), {protocolTitle, linkText});
    result.status = linkText;
    result.telemetry = std::move(telemetry);
    return result;
}

int32_t ScaleSpeed(int32_t minimum, int32_t maximum, int32_t value)
{
    // Zero means stop and gives 0 even when minimum is higher. Without this return the rounding
    // below would yield minimum + 1.
    if (value == 0)
        return 0;
    // The sign of the deflection is lost here, so -500 and 500 give the same speed and the caller
    // has to keep the direction. Converting before fabs also covers the lowest 32-bit value, whose
    // magnitude does not fit an int32_t.
    const long double step = 1000.0L / std::fabs(static_cast<long double>(value));
    // With limits 0 and 63, a value of 500 gives step 2 and 63 / 2 + 0.5 = 32, so 32; a value of 1
    // gives 0.063 + 0.5, rounded up to 1. Both limits are widened before the subtraction, because
    // their difference can exceed 32 bits.
    const long double scaled =
        static_cast<long double>(minimum) +
        std::ceil((static_cast<long double>(maximum) - static_cast<long double>(minimum)) / step + 0.5L);
    // Converting a floating-point value outside the target's range is undefined in C++, so both
    // ends are checked before the cast. The lower end can matter when maximum is below minimum.
    if (scaled >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}
