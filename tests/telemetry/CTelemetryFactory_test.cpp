// The protocol factory against a settings database made by the sqlite3 tool
// from the program's own schema script: every protocol type to its class
// and title, the configuration failures with their texts, the link texts,
// feedback and capabilities; the NTCIP community rows; ScaleSpeed.
#include "telemetry/CTelemetryFactory.h"

#include "db/CDBLocalLink.h"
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
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/telemetry/support/SettingsDbFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <typeindex>

namespace
{

class TelemetryFactoryTest : public ::testing::Test
{
protected:
    // The database file has to exist before the link opens it. A failed ASSERT here also keeps the
    // test body from running, so the tests can rely on an open m_link.
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
        std::string error;
        ASSERT_TRUE(MakeSettingsDatabase(m_path, error)) << error;
        ASSERT_TRUE(m_link.Open(m_path, false, 3000, 2));
    }

    // A network source 7 of `type` on 127.0.0.1:`port`, the rest defaults.
    void AddNetworkSource(int type, const std::string& extra = "", const std::string& ip = "127.0.0.1",
                          const std::string& port = "9")
    {
        // The values are pasted into the SQL as they stand, so a quote in ip or port would break
        // the statement. The text in extra runs after the INSERT in the same call, which lets a
        // test UPDATE the new row.
        Sqlite(m_path, "INSERT INTO T_SOURCE(SOURCE_ID,SOURCE_NAME,CAMERA_CTRL_PROTOCOL_TYPE,CAMERA_CTRL_IP,"
                       "CAMERA_CTRL_PORT,SERIAL_UNIT_ADDR,USES_PRESETS_BY_HARDWARE) VALUES(7,'cam'," +
                           std::to_string(type) + ",'" + ip + "','" + port + "',5,0);" + extra);
    }

    // The order of these members matters: they are destroyed from last to first, so the link goes
    // before the directory that holds its database file.
    TempDir m_dir;
    std::string m_path;
    CDBLocalLink m_link;
};

// One row of the table below. The flag hw is written to USES_PRESETS_BY_HARDWARE, since a type
// number alone does not settle the title: type 25 appears twice and gains 'HW' when the flag is
// set.
struct ProtocolRow
{
    const char* name;
    int type;
    bool hw;
    // A type_index can be stored in a table and compared with ==, which a bare type_info reference
    // does not allow so simply.
    std::type_index cls;
    const char* title;
};

// Several classes serve two types, for example CDProtTelemetry for 17 and 18 or CJvcCcvTelemetry
// for 42 and 43, so the class check alone would not notice a mix-up; the title tells them apart.
// These titles are not the names from GetProtocolName: CSiemens1225 calls itself "Siemens
// CCBC1225", but its title here is "Siemens 1225".
const ProtocolRow kProtocols[] = {
    {"Ernitec", 5, false, typeid(CErnitec), "Ernitec"},
    {"PelcoD", 17, false, typeid(CDProtTelemetry), "PELCO 'D'"},
    {"PelcoDExt", 18, false, typeid(CDProtTelemetry), "PELCO 'D EXT'"},
    {"BBV", 19, false, typeid(CBBVTelemetry), "BBV"},
    {"PelcoDVarSpeed", 21, false, typeid(CDProtTelemetryVS), "PELCO 'D VAR SPEED'"},
    {"PelcoDExtVarSpeed", 22, false, typeid(CDProtTelemetryVS), "PELCO 'D EXT VAR SPEED'"},
    {"SanyoSSP", 23, false, typeid(CSanyoSSP), "Sanyo SSP"},
    {"Esprit", 25, false, typeid(CEspritTelemetry), "PELCO ESPRIT"},
    {"EspritHardwarePresets", 25, true, typeid(CEspritTelemetry), "PELCO ESPRIT 'HW'"},
    {"HitachiSiemens", 26, false, typeid(CHitachiSiemens), "HITACHI SIEMENS"},
    {"Siemens1225", 29, false, typeid(CSiemens1225), "Siemens 1225"},
    {"Videmech", 30, false, typeid(CVidemech), "Videmech"},
    {"Cohu", 31, false, typeid(CCohuTelemetry), "Cohu"},
    {"Vicon", 32, false, typeid(CViconTelemetry), "Vicon"},
    {"PanasonicWVCS850", 33, false, typeid(CWVCS850), "Panasonic WV-CS850"},
    {"PelcoDTonna", 34, false, typeid(CDProtTonna), "Pelco D Tonna"},
    {"ArgovisionSiemens", 36, false, typeid(CArgovisionSiemens), "Argovision Siemens 1225"},
    {"NTCIP", 37, false, typeid(CNTCIPTelemetry), "NTCIP"},
    {"Manchester", 38, false, typeid(CADManchester), "Manchester"},
    {"Sensormatic", 39, false, typeid(CSensormaticTelemetry), "Sensormatic"},
    {"ForwardVision", 40, false, typeid(CMic300Telemetry), "Forward vision"},
    {"Roboscan", 41, false, typeid(CRoboscanTelemetry), "Roboscan"},
    {"JvcCcvPointToPoint", 42, false, typeid(CJvcCcvTelemetry), "JVC CCV point-to-point"},
    {"JvcCcvMultiDrop", 43, false, typeid(CJvcCcvTelemetry), "JVC CCV multi-drop"},
    {"Dummy", 1001, false, typeid(CDummyVideoMatrix), "DUMMY"},
};

TEST_F(TelemetryFactoryTest, EveryProtocolTypeMakesItsClassAndTitle)
{
    for (const ProtocolRow& row : kProtocols)
    {
        SCOPED_TRACE(row.name);
        // Each pass uses source 7 again, so the row of the previous type has to go first.
        Sqlite(m_path, "DELETE FROM T_SOURCE;");
        AddNetworkSource(row.type, "UPDATE T_SOURCE SET USES_PRESETS_BY_HARDWARE=" + std::to_string(row.hw) + ";");
        TelemetryFactoryResult r = CreateTelemetry(m_link, 7);
        // This has to be an ASSERT because the pointer is dereferenced next. It ends the whole
        // test, so the rows after a failing one are not tried.
        ASSERT_NE(r.telemetry, nullptr) << r.errorText;
        CBinaryTelemetry& t = *r.telemetry;
        // Through the reference typeid gives the class of the object itself, not CBinaryTelemetry,
        // because the base is polymorphic.
        EXPECT_EQ(std::type_index(typeid(t)), row.cls);
        // The title is the table's text, an @ and the link text. The status below is the link text
        // alone.
        EXPECT_EQ(r.title, std::string(row.title) + "@127.0.0.1:9");
        EXPECT_EQ(r.status, "127.0.0.1:9");
        // The 5 is the SERIAL_UNIT_ADDR that AddNetworkSource writes. It is used as the device
        // address although the source is on the network.
        EXPECT_EQ(r.deviceAddress, 5u);
        EXPECT_EQ(r.telemetry->GetLinkState(), LinkOpen);
        EXPECT_TRUE(r.telemetry->IsFeedbackEnabled());
        EXPECT_TRUE(r.errorText.empty());
    }
}

TEST_F(TelemetryFactoryTest, TheSimulatedDeviceWorks)
{
    AddNetworkSource(1001);
    TelemetryFactoryResult r = CreateTelemetry(m_link, 7);
    ASSERT_NE(r.telemetry, nullptr);
    // The protocol name comes from the object itself, while the factory's title for the same type
    // is "DUMMY".
    EXPECT_EQ(r.telemetry->GetProtocolName(), "DUMMY::OK");
}

// The expected texts are compared whole. With the marking translation used below, a T[ in front
// shows that a text went through the translation, and its absence shows that it was passed on
// unchanged.
struct FailureRow
{
    const char* name;
    std::string setup; // statements after the table is emptied
    std::string text;
    std::string caption;
};

TEST_F(TelemetryFactoryTest, ConfigurationAndLinkFailuresLeaveNoTelemetry)
{
    // The statement is left open after the source number, so each row adds the eight values that
    // follow: type, address, port, serial flag, serial port, speed, parity and stop bits.
    const std::string add = "INSERT INTO T_SOURCE(SOURCE_ID,CAMERA_CTRL_PROTOCOL_TYPE,CAMERA_CTRL_IP,CAMERA_CTRL_PORT,"
                            "USES_SERIAL_PORT,SERIAL_PORT,SERIAL_SPEED,SERIAL_PARITY,SERIAL_STOP_BITS) VALUES(7,";
    // The translation marks every text it was asked for.
    const TelemetryTranslate tr = [](const char* text) { return std::string("T[") + text + "]"; };
    // The link failures use type 1001, which the factory can make, so that the link is the sole
    // cause. SerialPortAbsent sets the serial flag, and its values 250, 9600, 1 and 3 become
    // "COM250, 9600 8N2". QueryFails has to stay last: it drops the table that the DELETE of a
    // further pass would need.
    const FailureRow rows[] = {
        {"NoRow", "", "T[Missing configuration data for selected camera!]", "T[Configuration error!]"},
        {"Type0", add + "0,'127.0.0.1',9,0,0,0,0,0);",
         "Telemetry device is not configured for selected camera!", "T[Configuration error!]"},
        {"Type1", add + "1,'127.0.0.1',9,0,0,0,0,0);",
         "Telemetry device is not configured for selected camera!", "T[Configuration error!]"},
        {"Type2", add + "2,'127.0.0.1',9,0,0,0,0,0);",
         "Telemetry device assigned for selected camera is not supported!", "T[Configuration error!]"},
        {"NullType", "INSERT INTO T_SOURCE(SOURCE_ID) VALUES(7);",
         "Telemetry device is not configured for selected camera!", "T[Configuration error!]"},
        {"AddressZero", add + "1001,'0.0.0.0',9,0,0,0,0,0);", "T[Failed to open device 0.0.0.0:9]", "T[Error!]"},
        {"AddressUnparsable", add + "1001,'10.0.0',9,0,0,0,0,0);", "T[Failed to open device 10.0.0:9]", "T[Error!]"},
        {"AddressName", add + "1001,'camera.local',9,0,0,0,0,0);", "T[Failed to open device camera.local:9]",
         "T[Error!]"},
        {"PortZero", add + "1001,'127.0.0.1',0,0,0,0,0,0);", "T[Failed to open device 127.0.0.1:0]", "T[Error!]"},
        {"SerialPortAbsent", add + "1001,'0.0.0.0',0,1,250,9600,1,3);",
         "T[Failed to open device COM250, 9600 8N2]", "T[Error!]"},
        {"QueryFails", "DROP TABLE T_SOURCE;", "T[Failed to read configuration data for selected camera!]",
         "T[Configuration error!]"},
    };
    for (const FailureRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The row's setup follows the DELETE in one call, so an empty setup, as in NoRow, leaves
        // the table without source 7.
        Sqlite(m_path, "DELETE FROM T_SOURCE;" + row.setup);
        TelemetryFactoryResult r = CreateTelemetry(m_link, 7, tr);
        EXPECT_EQ(r.telemetry, nullptr);
        EXPECT_EQ(r.errorText, row.text);
        EXPECT_EQ(r.errorCaption, row.caption);
        // A failed creation must leave the title empty, so a caller never sees a title without a
        // telemetry object.
        EXPECT_TRUE(r.title.empty());
    }
}

TEST_F(TelemetryFactoryTest, IgnoredFeedbackIsNamedInTheTitle)
{
    AddNetworkSource(17, "UPDATE T_SOURCE SET CAMERA_DISABLE_FEEDBACK=1;");
    // The format is translated as a whole, before the names are put in. The translated text has
    // spaces around the @, so the expected title proves that the translated format was used and
    // not just a translated ending.
    const TelemetryTranslate tr = [](const char* text) { return std::string(text) == "%s@%s (no feedback)" ? std::string("%s @ %s (sans retour)") : std::string(text); };
    TelemetryFactoryResult r = CreateTelemetry(m_link, 7, tr);
    ASSERT_NE(r.telemetry, nullptr);
    EXPECT_FALSE(r.telemetry->IsFeedbackEnabled());
    EXPECT_EQ(r.title, "PELCO 'D' @ 127.0.0.1:9 (sans retour)");
    // The same row without a translation falls back to the built-in format.
    r = CreateTelemetry(m_link, 7);
    EXPECT_EQ(r.title, "PELCO 'D'@127.0.0.1:9 (no feedback)");
}

TEST_F(TelemetryFactoryTest, CapabilitiesFollowTheSourceRow)
{
    // The member set holds the assignments of an UPDATE. When it is empty, the row stays as
    // inserted and the schema's defaults count.
    struct Row
    {
        const char* name;
        const char* set;
        uint32_t caps;
    };
    // Masks and flags count as present when they are not zero: wiper mask 4 and washer mask 8 each
    // give their one capability bit, and CAMERA_IS_ZOOM=2 gives CapZoom like 1 does. The sets are
    // compared for equality, so an extra bit fails too.
    const Row rows[] = {
        // The schema's defaults: wiper mask 2 and washer mask 1.
        {"Defaults", "", CapWiper | CapWasher},
        {"NoMasks", "CAMERA_WIPER_MASK=0,CAMERA_WASHER_MASK=0", 0},
        {"All",
         "CAMERA_IS_PANTILT=1,CAMERA_IS_ZOOM=1,CAMERA_IS_FOCUS=1,CAMERA_IS_IRIS=1,CAMERA_WIPER_MASK=4,"
         "CAMERA_WASHER_MASK=8",
         CapPanTilt | CapZoom | CapFocus | CapIris | CapWiper | CapWasher},
        {"ZoomOnly", "CAMERA_IS_ZOOM=2,CAMERA_WIPER_MASK=0,CAMERA_WASHER_MASK=0", CapZoom},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Sqlite(m_path, "DELETE FROM T_SOURCE;");
        // The test of the first character tells an empty set from a filled one. An UPDATE without
        // assignments would be an SQL error.
        AddNetworkSource(1001, *row.set ? std::string("UPDATE T_SOURCE SET ") + row.set + ";" : "");
        TelemetryFactoryResult r = CreateTelemetry(m_link, 7);
        ASSERT_NE(r.telemetry, nullptr);
        EXPECT_EQ(r.capabilities, row.caps);
    }
}

TEST(TelemetryFactory, SerialLinkTexts)
{
    struct Row
    {
        int parity, stop;
        char letter;
        int code;
        const char* text;
    };
    // Parity 1 to 4 gives N, O, E and M; stop value 1 to 3 gives code 0 to 2 and the text 1, 1.5
    // or 2. So parity 2 with stop 2 reads "8O1.5". The last two rows lie just below and above the
    // ranges and must give '?' and -1 instead of a plausible setting.
    const Row rows[] = {
        {1, 1, 'N', 0, "COM3, 19200 8N1"}, {2, 2, 'O', 1, "COM3, 19200 8O1.5"}, {3, 3, 'E', 2, "COM3, 19200 8E2"},
        {4, 1, 'M', 0, "COM3, 19200 8M1"}, {0, 0, '?', -1, "COM3, 19200 8??"},   {5, 4, '?', -1, "COM3, 19200 8??"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        SerialLinkSettings s = MakeSerialLinkSettings(3, 19200, row.parity, row.stop);
        EXPECT_EQ(s.text, row.text);
        EXPECT_EQ(s.parity, row.letter);
        EXPECT_EQ(s.stopBitsCode, row.code);
    }
}

TEST_F(TelemetryFactoryTest, NtcipCommunitiesAreSettingsWithDefaults)
{
    // No setting has been stored yet, so both communities are the defaults.
    NtcipSettings s = LoadNtcipSettings(m_link);
    EXPECT_EQ(s.cameraCommunity, "wobrix");
    EXPECT_EQ(s.builderCommunity, "Quorlan");
    // The doubled quote is SQL's way to write one quote inside a text, so the stored value is
    // site's key. The NULL row checks that a setting without a value counts like a missing one.
    Sqlite(m_path, "INSERT INTO T_SETTINGS2 VALUES('ntcip_camera_community','site''s key'),"
                   "('ntcip_builder_community',NULL);");
    // The settings are a copy made at the time of the call, so they have to be loaded again to
    // show the new rows.
    s = LoadNtcipSettings(m_link);
    EXPECT_EQ(s.cameraCommunity, "site's key");
    EXPECT_EQ(s.builderCommunity, "Quorlan");

    // The NTCIP protocol object speaks with the stored community.
    AddNetworkSource(37);
    TelemetryFactoryResult r = CreateTelemetry(m_link, 7);
    // A dynamic_cast of a null pointer gives null, so the one ASSERT below catches both a failed
    // creation and a wrong class. The object still belongs to r.
    auto* ntcip = dynamic_cast<CNTCIPTelemetry*>(r.telemetry.get());
    ASSERT_NE(ntcip, nullptr);
    EXPECT_EQ(ntcip->Parser().GetCommunity(), "site's key");
    // The source row has USES_PRESETS_BY_HARDWARE 0, so the hardware presets come with the
    // protocol and not from the row.
    EXPECT_TRUE(ntcip->HasHardwarePresets());
}

TEST_F(TelemetryFactoryTest, NtcipWithoutASettingUsesTheDefaultCommunity)
{
    AddNetworkSource(37);
    TelemetryFactoryResult r = CreateTelemetry(m_link, 7);
    auto* ntcip = dynamic_cast<CNTCIPTelemetry*>(r.telemetry.get());
    ASSERT_NE(ntcip, nullptr);
    // With no row in the settings table, the default has to reach the parser too, not just the
    // loaded settings.
    EXPECT_EQ(ntcip->Parser().GetCommunity(), NtcipSettings::kCameraCommunity);
    EXPECT_EQ(r.title, "NTCIP@127.0.0.1:9");
}

TEST(TelemetryFactory, ScaleSpeedTable)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Row
    {
        const char* name;
        int32_t min, max, value, speed;
    };
    // The sign of the value is dropped: 500 and -500 both give 32 on 0 to 63. A full 1000 gives
    // one more than the maximum, 64, and equal limits of 5 give 6. WholeRange guards the edge of
    // that rule: one more than the largest int32_t would overflow, so the result has to stay at
    // the maximum.
    const Row rows[] = {
        {"HalfOn0To63", 0, 63, 500, 32},     {"HalfBackwards", 0, 63, -500, 32},
        {"Zero", 0, 63, 0, 0},               {"FullIsMaxPlusOne", 0, 63, 1000, 64},
        {"FullBackwards", 0, 63, -1000, 64}, {"Small", 0, 63, 1, 1},
        {"Quarter", 0, 63, 250, 17},         {"OffsetLimits", 1, 255, 500, 129},
        {"EqualLimits", 5, 5, 700, 6},       {"WholeRange", 0, kMax, 1000, kMax},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ScaleSpeed(row.min, row.max, row.value), row.speed);
    }
}

} // namespace
