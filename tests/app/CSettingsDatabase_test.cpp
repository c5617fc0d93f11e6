// Opening, creating, upgrading and copying "config.dat", checked with the
// sqlite3 tool.
#include "app/CSettingsDatabase.h"

#include "app/SettingsSchemaScript.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "base/StringUtils.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/SqliteFaultLayer.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class SettingsDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
    }

    // Opens, then closes so that the tool sees a finished file.
    bool OpenAndClose(CRecordingNotifier& notifier, bool* memory = nullptr)
    {
        // Declared before the database object, which works on it, and so destroyed after it.
        CDBLocalLink link;
        CSettingsDatabase db(link, notifier);
        bool open = db.OpenSettingsDatabase(m_path);
        // Asked before the link is closed, while the database is still the one that was opened.
        if (memory)
            *memory = db.IsMemoryDatabase();
        link.Close();
        return open;
    }

    // The file comes in through standard input, so the output does not contain its name and sums
    // of files at different paths can be compared as they are.
    std::string Md5() { return RunCommand("md5sum < '" + m_path + "'"); }

    TempDir m_dir;
    std::string m_path;
};

// Columns of each table as "name|declared type|default|key position".
struct TableShape
{
    // The columns are compared in table order, so a moved column fails like a missing one.
    // Example: "DISPLAY_FLAGS_3|INTEGER|4|0" is an INTEGER with default 4 outside the primary key.
    const char* table;
    std::vector<std::string> columns;
};

std::vector<TableShape> ExpectedTables()
{
    // Put together in the order of the table: 9 columns, 16 display flags, the paint theme, 16
    // display sources and 3 texts, 45 in all. The default is SQL text, so a string default keeps
    // its quotes, as in 'English'.
    std::vector<std::string> settings = {"ID|INTEGER||1",          "ENABLE_LISTENER|INTEGER|1|0",
                                         "SAP_ADDR|INTEGER||0",    "SAP_PORT|INTEGER||0",
                                         "KEEP_ASPECT_RATIO|INTEGER|1|0", "AUDIO_SAMPLING_RATE|INTEGER|32000|0",
                                         "LAYOUT_TYPE|INTEGER||0", "LAST_LAYOUT_TYPE|INTEGER||0",
                                         "TOP_DISPLAY|INTEGER||0"};
    for (int i = 1; i <= 16; ++i)
        settings.push_back("DISPLAY_FLAGS_" + std::to_string(i) + "|INTEGER|4|0");
    settings.push_back("PAINT_THEME|INTEGER||0");
    for (int i = 1; i <= 16; ++i)
        settings.push_back("DISPLAY_SOURCE_" + std::to_string(i) + "|INTEGER||0");
    settings.insert(settings.end(), {"LANGUAGE|TEXT|'English'|0", "LAST_LOOP_LOCATION|TEXT||0",
                                     "RECENT_DIRECTORY|TEXT||0"});
    // A last part above 0 is the column's place in the primary key: in T_GRID_SPEC the key is
    // GRID_ID, DB_COL, DB_TABLE. An empty second part means a column declared without a type, such
    // as SERIAL_PORT.
    return {
        {"T_GRID_SPEC",
         {"GRID_ID|INTEGER||1", "DISPLAY_ORDER|INTEGER||0", "GUI_NAME|TEXT||0", "DB_COL|TEXT||2", "DB_TABLE|TEXT||3",
          "CELL_ATTR|TEXT||0", "DEF_VAL|TEXT||0", "SELECTIONS|TEXT||0"}},
        {"t_common_dict", {"DICT_ID|INTEGER||1", "DICT_VALUE|INTEGER||2", "DICT_DESCR|TEXT||0"}},
        {"T_SOURCE",
         {"SOURCE_ID|INTEGER||1", "SOURCE_NAME|TEXT||0", "ANNOUNCEMENT_MODE|INTEGER|0|0",
          "STREAM_ADDRESS|TEXT|'127.0.0.1'|0", "STREAM_PORT|TEXT|'0'|0", "STREAM_TYPE|TEXT|'2'|0",
          "STREAM_SESSION|TEXT|'0'|0", "STREAM_LOGIN|TEXT||0", "STREAM_PASSWD|TEXT||0", "STREAM_ENCODING|TEXT|'4'|0",
          "STREAM_BITRATE|TEXT|'1000000'|0", "STREAM_SDP|TEXT||0", "CAMERA_IS_PANTILT|INTEGER|0|0",
          "CAMERA_IS_ZOOM|INTEGER|0|0", "CAMERA_IS_FOCUS|INTEGER|0|0", "CAMERA_IS_IRIS|INTEGER|0|0",
          "CAMERA_WIPER_MASK|INTEGER|2|0", "CAMERA_WASHER_MASK|INTEGER|1|0", "CAMERA_DISABLE_FEEDBACK|INTEGER|0|0",
          "USES_PRESETS_BY_HARDWARE|INTEGER||0", "USES_SERIAL_PORT||0|0", "SERIAL_UNIT_ADDR|INTEGER|0|0",
          "SERIAL_PORT||0|0", "SERIAL_SPEED|INTEGER|9600|0", "SERIAL_PARITY|TEXT||0", "SERIAL_STOP_BITS|INTEGER||0",
          "CAMERA_CTRL_IP|TEXT|'0.0.0.0'|0", "CAMERA_CTRL_PORT|INTEGER|'1234'|0",
          "CAMERA_CTRL_PROTOCOL_TYPE|INTEGER||0"}},
        {"T_PRESET",
         {"PRESET_ID|INTEGER||1", "SOURCE_ID|INTEGER||0", "PRESET_NAME|TEXT|'<new preset>'|0",
          "HARDWARE_INDEX|INTEGER||0", "PAN|INTEGER|0|0", "TILT|INTEGER|0|0", "ZOOM|INTEGER|0|0",
          "FOCUS|INTEGER|0|0"}},
        {"T_SEQUENCE", {"SEQUENCE_ID|INTEGER||1", "SEQUENCE_NAME|TEXT||0"}},
        {"T_SEQ_STEP",
         {"STEP_ID|INTEGER||1", "SEQUENCE_ID|INTEGER||0", "SOURCE_ID|INTEGER||0", "PRESET_ID|INTEGER||0",
          "DWELL_TIME_SEC|INTEGER|'30'|0"}},
        {"T_FOLDER_SOURCE", {"FOLDER_SOURCE_ID|INTEGER||1", "FOLDER_NAME|TEXT||0"}},
        {"T_VERSIONS", {"VERSION_ID|INTEGER||1", "VERSION_SUBJECT|TEXT||0", "VERSION_VALUE|TEXT||0"}},
        {"T_SETTINGS", settings},
        {"T_INTERNAL", {"INTERNAL_NAME|TEXT||1", "INTERNAL_VALUE|TEXT||0"}},
        {"T_SETTINGS2", {"ST2_NAME|TEXT||1", "ST2_VALUE|TEXT||0"}},
        {"T_OVERLAY",
         {"ID|INTEGER||1", "OVL_FONT_FACE|INTEGER|1|0", "OVL_FONT_SIZE|INTEGER|1|0", "OVL_XPOS|INTEGER||0",
          "OVL_YPOS|INTEGER||0", "OVL_SOURCE_NAME|INTEGER||0", "OVL_SOURCE_OPERATOR|INTEGER||0",
          "OVL_SOURCE_POSITION|INTEGER||0", "OVL_PRESET|INTEGER||0", "OVL_DATE|INTEGER||0", "OVL_TIME|INTEGER||0",
          "OVL_USER_TEXT|INTEGER||0", "OVL_SINGLE_LINE|INTEGER||0"}},
        {"T_MOTION_DETECTOR",
         {"MD_ID|INTEGER||1", "MD_SENSITIVITY|FLOAT||0", "MD_SUPPRESSION|FLOAT||0", "MD_THRESHOLD|FLOAT||0",
          "MD_SKIPPED_FRAMES|INTEGER||0"}},
        {"T_MOTION_DETECTOR_ZONE",
         {"MDZ_ID|INTEGER||1", "MDZ_LEFT|INTEGER||0", "MDZ_TOP|INTEGER||0", "MDZ_RIGHT|INTEGER||0",
          "MDZ_BOTTOM|INTEGER||0", "MDZ_MD_ID|INTEGER||0"}},
        {"T_SEARCH_FILE", {"SF_ID|INTEGER||1", "SF_NAME|TEXT||0"}},
        {"T_SEARCH_MKV",
         {"SM_ID|INTEGER||0", "SM_CAMERA_ID|INTEGER||0", "SM_CAMERA_NAME|TEXT||0", "SM_TIME_START|INTEGER||0",
          "SM_TIME_END|INTEGER||0", "SM_PATTERN|TEXT||0"}},
        {"T_SEARCH_DIRECTORY", {"SD_ID|INTEGER||0", "SD_DIRECTORY|TEXT||0"}},
        {"T_VIDEO_PROCESSING",
         {"VP_DISPLAY_ID|INTEGER||1", "VP_ENABLED|INTEGER||0", "VP_MODE|INTEGER||0", "VP_IMAGE_SAMPLES|INTEGER||0",
          "VP_BRIGHTNESS_GAIN|INTEGER||0", "VP_NOISE_REDUCTION|INTEGER||0", "VP_DEWARPING_PARAMETERS|TEXT||0"}},
    };
}

// No newline follows the last line, to match how the output of Sqlite() is compared throughout.
std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

// Opens a quote that it does not close: the lambda `d` below adds the number and the closing
// quote, so d("9") ends in DICT_ID=9'.
const char* const kDict = "'SELECT DICT_VALUE, DICT_DESCR FROM t_common_dict WHERE DICT_ID=";

// T_GRID_SPEC as quote() shows each value.
std::vector<std::string> ExpectedGridRows()
{
    auto d = [](const char* n) { return std::string(kDict) + n + "'"; };
    // The rows stand in insertion order, because the test reads them by rowid. In grid 2 the
    // DISPLAY_ORDER values run 0, 6, 9, 8, 2 and so on, so the list must not be sorted. A bare
    // NULL and a quoted empty text are different values here.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "0", "'!key!'", "'SOURCE_ID'", "'T_SOURCE'", "'KW'", "'0'", "NULL"},
        {"1", "1", "'Source name'", "'SOURCE_NAME'", "'T_SOURCE'", "'EW'", "'<new camera>'", "NULL"},
        {"1", "2", "'Stream type'", "'STREAM_TYPE'", "'T_SOURCE'", "'LW'", "'2'", d("9")},
        {"1", "3", "'Stream encoding'", "'STREAM_ENCODING'", "'T_SOURCE'", "'LW'", "'4'", d("8")},
        {"1", "4", "'Stream address'", "'STREAM_ADDRESS'", "'T_SOURCE'", "'EW'", "''", "NULL"},
        {"1", "5", "'Stream port'", "'STREAM_PORT'", "'T_SOURCE'", "'NW'", "''", "NULL"},
        {"1", "6", "'Session type'", "'STREAM_SESSION'", "'T_SOURCE'", "'LW'", "'0'", d("10")},
        {"1", "7", "'Login'", "'STREAM_LOGIN'", "'T_SOURCE'", "'EW'", "''", "NULL"},
        {"1", "8", "'Password'", "'STREAM_PASSWD'", "'T_SOURCE'", "'P1W'", "''", "NULL"},
        {"2", "0", "'!key!'", "'SOURCE_ID'", "'T_SOURCE'", "'KW'", "'0'", "NULL"},
        {"2", "6", "'Pan-tilt control'", "'CAMERA_IS_PANTILT'", "'T_SOURCE'", "'CW'", "'0'", "NULL"},
        {"2", "9", "'Zoom control'", "'CAMERA_IS_ZOOM'", "'T_SOURCE'", "'CW'", "'0'", "NULL"},
        {"2", "8", "'Focus control'", "'CAMERA_IS_FOCUS'", "'T_SOURCE'", "'CW'", "'0'", "NULL"},
        {"2", "2", "'Camera address'", "'SERIAL_UNIT_ADDR'", "'T_SOURCE'", "'NW'", "'0'", "NULL"},
        {"2", "1", "'Camera control protocol'", "'CAMERA_CTRL_PROTOCOL_TYPE'", "'T_SOURCE'", "'LW'", "'0'", d("21")},
        {"2", "5", "'Use hardware presets'", "'USES_PRESETS_BY_HARDWARE'", "'T_SOURCE'", "'CW'", "'0'", "NULL"},
        {"2", "3", "'Washer mask'", "'CAMERA_WASHER_MASK'", "'T_SOURCE'", "'NW'", "'2'", "NULL"},
        {"2", "4", "'Wiper mask'", "'CAMERA_WIPER_MASK'", "'T_SOURCE'", "'NW'", "'1'", "NULL"},
        {"2", "10", "'Ignore feedback'", "'CAMERA_DISABLE_FEEDBACK'", "'T_SOURCE'", "'CW'", "'0'", "NULL"},
        {"22", "0", "'!key!'", "'SOURCE_ID'", "'T_SOURCE'", "'KW'", "'0'", "NULL"},
        {"22", "7", "'Control connection'", "'USES_SERIAL_PORT'", "'T_SOURCE'", "'LW'", "'0'", d("1001")},
        {"22", "10", "'Serial port'", "'SERIAL_PORT'", "'T_SOURCE'", "'LW'", "'0'", d("1002")},
        {"22", "11", "'Serial port speed (bps)'", "'SERIAL_SPEED'", "'T_SOURCE'", "'LW'", "'0'", d("12")},
        {"22", "12", "'Parity type'", "'SERIAL_PARITY'", "'T_SOURCE'", "'LW'", "'0'", d("14")},
        {"22", "13", "'Stop bits'", "'SERIAL_STOP_BITS'", "'T_SOURCE'", "'LW'", "'0'", d("13")},
        {"22", "14", "'Terminal server IP'", "'CAMERA_CTRL_IP'", "'T_SOURCE'", "'IW'", "'0.0.0.0'", "NULL"},
        {"22", "15", "'Terminal server port'", "'CAMERA_CTRL_PORT'", "'T_SOURCE'", "'NW'", "'1234'", "NULL"},
        {"3", "0", "'!key!'", "'SEQUENCE_ID'", "'T_SEQUENCE'", "'KW'", "'0'", "NULL"},
        {"3", "1", "'Sequence name'", "'SEQUENCE_NAME'", "'T_SEQUENCE'", "'EW'", "'<new sequence>'", "NULL"},
        {"4", "0", "'!key!'", "'STEP_ID'", "'T_SEQ_STEP'", "'KW'", "'0'", "NULL"},
        {"4", "0", "'!key!'", "'SEQUENCE_ID'", "'T_SEQ_STEP'", "'H'", "'$SEQUENCE_ID'", "NULL"},
        {"4", "1", "'Source'", "'SOURCE_ID'", "'T_SEQ_STEP'", "'LW'", "'0'",
         "'SELECT SOURCE_ID, SOURCE_NAME FROM T_SOURCE ORDER BY SOURCE_NAME'"},
        {"4", "2", "'Dwell time (sec)'", "'DWELL_TIME_SEC'", "'T_SEQ_STEP'", "'NW'", "'10'", "NULL"},
        {"5", "0", "'!key!'", "'ID'", "'T_SETTINGS'", "'KW'", "'0'", "NULL"},
        {"5", "1", "'SAP listener'", "'ENABLE_LISTENER'", "'T_SETTINGS'", "'LW'", "'1'", d("1003")},
        {"5", "2", "'SAP muticast group'", "'SAP_ADDR'", "'T_SETTINGS'", "'IW'", "'0'", "NULL"},
        {"5", "3", "'SAP port'", "'SAP_PORT'", "'T_SETTINGS'", "'NW'", "'0'", "NULL"},
    };
    std::vector<std::string> lines;
    for (const auto& r : rows)
    {
        std::string line;
        for (const auto& v : r)
            line += (line.empty() ? "" : "|") + v;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ExpectedDictRows()
{
    // Vectors of pairs and not maps, since the order is part of the expectation: dictionary 14
    // comes before 13, and value 5 stands between 37 and 39 in dictionary 21.
    const std::vector<std::pair<int, std::vector<std::pair<int, std::string>>>> dict = {
        {7, {{1, "Video elementary stream"}, {2, "Audio elementary stream"}, {3, "Program stream"},
             {4, "Transport stream"}}},
        {8, {{1, "MJPEG"}, {2, "MPEG-1"}, {3, "MPEG-2"}, {4, "MPEG-4 Simple Profile"},
             {5, "MPEG-4 Advanced Simple Profile"}, {6, "MPEG-4 Sony"}, {10, "MJPEG Arecont camera"}, {11, "H264"},
             {12, "MJPEG with HTTP"}}},
        {9, {{1, "UDP"}, {2, "RTP"}, {3, "RTSP"}, {4, "RTP with RTCP control"}, {5, "RTSP with RTCP control"},
             {6, "HTTP"}}},
        {10, {{0, "Undefined"}, {1, "RTSP with Play control"}, {2, "RTSP with RTCP control"},
              {3, "Sony with RTCP control"}, {4, "Pelco Endura"}}},
        {21, {{1, "None"}, {17, "Pelco D"}, {18, "Pelco D Extended"}, {19, "BBV"}, {20, "BBV Extended"},
              {21, "Pelco D Variable Speed"}, {22, "Pelco D Extended Variable Speed"}, {23, "Sanyo VCC-ZM300P"},
              {25, "Esprit"}, {31, "Cohu"}, {32, "Vicon"}, {33, "Panasonic WV CS850"}, {37, "NTCIP"},
              {5, "Ernitec ERNA"}, {39, "American Dynamics Sensormatics"}, {38, "American Dynamics Manchester"},
              {34, "Pelco D Tonna"}, {40, "Forward Vision"}, {29, "Siemens 1225"},
              {36, "Siemens 1225 with TVI Lederer Argovision"}, {26, "Siemens/Hitachi K550"},
              {30, "Videmech Universal Protocol"}, {41, "RoboScan Control Code Protocol"},
              {42, "JVC CCV point-to-point"}, {43, "JVC CCV multi-drop"}, {1001, "Dummy (for test only)"}}},
        {12, {{1200, "1200"}, {2400, "2400"}, {4800, "4800"}, {9600, "9600"}, {14400, "14400"}, {19200, "19200"},
              {28800, "28800"}, {33600, "33600"}, {38400, "38400"}, {57600, "57600"}, {112500, "112500"}}},
        {14, {{1, "None"}, {2, "Odd"}, {3, "Even"}, {4, "Mark"}}},
        {13, {{1, "1"}, {2, "1.5"}, {3, "2"}}},
        {1001, {{1, "Serial port"}, {0, "Terminal server"}}},
        {1002, {{0, "NONE"}, {1, "COM1"}, {2, "COM2"}, {3, "COM3"}, {4, "COM4"}, {5, "COM5"}, {6, "COM6"},
                {7, "COM7"}, {8, "COM8"}, {9, "COM9"}, {10, "COM10"}, {11, "COM11"}, {12, "COM12"}, {13, "COM13"},
                {14, "COM14"}, {15, "COM15"}, {16, "COM16"}}},
        {1003, {{1, "Enabled"}, {0, "Disabled"}}},
        {1010, {{0, "Filtering"}, {1, "Dewarping"}}},
    };
    std::vector<std::string> lines;
    // One line per value, so {9, {{1, "UDP"}, ...}} starts with "9|1|UDP". Twelve dictionaries
    // give 91 lines, the count that the tests further down use.
    for (const auto& [id, values] : dict)
        for (const auto& [value, descr] : values)
            lines.push_back(std::to_string(id) + "|" + std::to_string(value) + "|" + descr);
    return lines;
}

TEST_F(SettingsDatabaseTest, FreshFileHasTheWholeSchemaAndSeedRows)
{
    CRecordingNotifier notifier;
    // Starts as true, so the check below passes only if the open really reported a file database.
    bool memory = true;
    ASSERT_TRUE(OpenAndClose(notifier, &memory));
    EXPECT_FALSE(memory);
    EXPECT_TRUE(notifier.messages.empty());

    for (const auto& shape : ExpectedTables())
    {
        SCOPED_TRACE(shape.table);
        // ifnull() is needed because joining a NULL with || makes the whole line NULL, and a
        // column without a default has NULL there.
        EXPECT_EQ(Sqlite(m_path, std::string("SELECT name||'|'||type||'|'||ifnull(dflt_value,'')||'|'||pk FROM "
                                             "pragma_table_info('") +
                                     shape.table + "');"),
                  Join(shape.columns));
    }
    // The indexes that SQLite makes by itself for keys have names starting with sqlite_ and are
    // left out; what remains is what the script creates.
    EXPECT_EQ(Sqlite(m_path, "SELECT type||' '||name||' '||tbl_name FROM sqlite_master WHERE name NOT LIKE "
                             "'sqlite_%' AND type<>'table' ORDER BY type, name;"),
              "index T_SEARCH_DIRECTORY1 T_SEARCH_DIRECTORY\nindex T_SEARCH_MKV1 T_SEARCH_MKV\n"
              "trigger T_SEARCH_FILE1 T_SEARCH_FILE\ntrigger T_SEQUENCE_BDELETE T_SEQUENCE\n"
              "trigger T_SOURCE_BDELETE T_SOURCE");
    // The loop above checks the tables it knows; this count of 18 catches one too many.
    EXPECT_EQ(Sqlite(m_path, "SELECT count(*) FROM sqlite_master WHERE type='table';"), "18");
    EXPECT_EQ(Sqlite(m_path, "SELECT name FROM pragma_index_info('T_SEARCH_MKV1');"), "SM_ID");
    EXPECT_EQ(Sqlite(m_path, "SELECT name FROM pragma_index_info('T_SEARCH_DIRECTORY1');"), "SD_ID");
    // "table" and "to" are SQL keywords, so these column names must be quoted.
    EXPECT_EQ(Sqlite(m_path, "SELECT \\\"table\\\"||'.'||\\\"to\\\" FROM pragma_foreign_key_list('T_SEARCH_MKV');"),
              "T_SEARCH_FILE.SF_ID");

    // quote() keeps NULL apart from empty text and numbers apart from digits stored as text, which
    // plain output would blur.
    EXPECT_EQ(Sqlite(m_path, "SELECT quote(GRID_ID)||'|'||quote(DISPLAY_ORDER)||'|'||quote(GUI_NAME)||'|'||"
                             "quote(DB_COL)||'|'||quote(DB_TABLE)||'|'||quote(CELL_ATTR)||'|'||quote(DEF_VAL)||'|'||"
                             "quote(SELECTIONS) FROM T_GRID_SPEC ORDER BY rowid;"),
              Join(ExpectedGridRows()));
    EXPECT_EQ(Sqlite(m_path, "SELECT DICT_ID||'|'||DICT_VALUE||'|'||DICT_DESCR FROM t_common_dict ORDER BY rowid;"),
              Join(ExpectedDictRows()));
    EXPECT_EQ(Sqlite(m_path, "SELECT VERSION_SUBJECT||'|'||VERSION_VALUE FROM T_VERSIONS;"),
              std::string("settings_dbscript|") + kSettingsScriptVersion);
    // Without a WHERE clause, so a second settings row would add a line and fail as well.
    EXPECT_EQ(Sqlite(m_path, "SELECT ID||'|'||ENABLE_LISTENER||'|'||SAP_ADDR||'|'||SAP_PORT||'|'||LAYOUT_TYPE||'|'||"
                             "LAST_LAYOUT_TYPE||'|'||DISPLAY_FLAGS_16||'|'||LANGUAGE FROM T_SETTINGS;"),
              "1|1|224.2.127.254|9875|2|1|4|English");
    // The operator column was left NULL by the seed row, and quote() stops it from turning the
    // whole line into NULL.
    EXPECT_EQ(Sqlite(m_path, "SELECT ID||'|'||OVL_FONT_FACE||'|'||OVL_FONT_SIZE||'|'||OVL_XPOS||'|'||OVL_YPOS||'|'||"
                             "OVL_SOURCE_NAME||'|'||quote(OVL_SOURCE_OPERATOR)||'|'||OVL_DATE||'|'||OVL_TIME FROM "
                             "T_OVERLAY;"),
              "1|1|2|50|800|1|NULL|1|1");
}

TEST_F(SettingsDatabaseTest, TriggersAndUniqueNames)
{
    CRecordingNotifier notifier;
    ASSERT_TRUE(OpenAndClose(notifier));
    // Each parent has a neighbour whose rows must survive: source 2, sequence 8 and search 4. A
    // trigger that deletes too much is caught as well as one that does nothing.
    Sqlite(m_path, "INSERT INTO T_SOURCE(SOURCE_ID,SOURCE_NAME) VALUES(1,'a'),(2,'b');"
                   "INSERT INTO T_PRESET(SOURCE_ID) VALUES(1),(1),(2);"
                   "INSERT INTO T_SEQUENCE(SEQUENCE_ID) VALUES(7),(8);"
                   "INSERT INTO T_SEQ_STEP(SEQUENCE_ID,SOURCE_ID) VALUES(7,1),(7,2),(8,2);"
                   "INSERT INTO T_SEARCH_FILE(SF_ID,SF_NAME) VALUES(3,'s');"
                   "INSERT INTO T_SEARCH_MKV(SM_ID) VALUES(3),(4);"
                   "INSERT INTO T_SEARCH_DIRECTORY(SD_ID) VALUES(3),(4);");
    // The cases build on each other, so their order matters. Deleting source 1 takes two of three
    // presets and step (7,1), leaving "1 2". Deleting sequence 7 then takes step (7,2) and leaves
    // one step.
    const struct
    {
        const char* action;
        const char* check;
        const char* expected;
    } cases[] = {
        {"DELETE FROM T_SOURCE WHERE SOURCE_ID=1;",
         "SELECT (SELECT count(*) FROM T_PRESET)||' '||(SELECT count(*) FROM T_SEQ_STEP);", "1 2"},
        {"DELETE FROM T_SEQUENCE WHERE SEQUENCE_ID=7;", "SELECT count(*) FROM T_SEQ_STEP;", "1"},
        {"DELETE FROM T_SEARCH_FILE WHERE SF_ID=3;",
         "SELECT (SELECT group_concat(SM_ID) FROM T_SEARCH_MKV)||' '||(SELECT group_concat(SD_ID) FROM "
         "T_SEARCH_DIRECTORY);",
         "4 4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.action);
        Sqlite(m_path, c.action);
        EXPECT_EQ(Sqlite(m_path, c.check), c.expected);
    }
    Sqlite(m_path, "INSERT INTO T_SEARCH_FILE(SF_NAME) VALUES('same');");
    // The tool's error message comes back as its output, so the violated constraint can be looked
    // for in the text.
    EXPECT_NE(Sqlite(m_path, "INSERT INTO T_SEARCH_FILE(SF_NAME) VALUES('same');").find("UNIQUE"), std::string::npos);
}

TEST_F(SettingsDatabaseTest, UnchangedScriptDoesNotRunAgain)
{
    CRecordingNotifier notifier;
    ASSERT_TRUE(OpenAndClose(notifier));
    // The script empties the seed tables; a row of our own shows whether it ran.
    Sqlite(m_path, "INSERT INTO t_common_dict VALUES(9999,1,'mine');");
    ASSERT_TRUE(OpenAndClose(notifier));
    // The 91 seed rows and the added one: had the script run, the added row would be gone.
    EXPECT_EQ(Sqlite(m_path, "SELECT count(*) FROM t_common_dict;"), "92");
    // A different stamp makes it run: exactly the seed rows again.
    Sqlite(m_path, "UPDATE T_VERSIONS SET VERSION_VALUE='old';");
    ASSERT_TRUE(OpenAndClose(notifier));
    // The added row has disappeared, the seed rows are there once and not twice, and the stamp was
    // replaced without adding a second row.
    EXPECT_EQ(Sqlite(m_path, "SELECT (SELECT count(*) FROM t_common_dict)||' '||(SELECT count(*) FROM T_GRID_SPEC)||"
                             "' '||(SELECT count(*) FROM T_VERSIONS);"),
              "91 37 1");
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(SettingsDatabaseTest, OldStampUpgradesAndKeepsRows)
{
    // The stamp row has id 5, which a fresh file would not give it, so the check below can tell an
    // updated row from a new one. The tables are cut down to a few columns to make the upgrade add
    // the others.
    Sqlite(m_path, "CREATE TABLE T_VERSIONS (VERSION_ID INTEGER PRIMARY KEY, VERSION_SUBJECT TEXT, VERSION_VALUE TEXT);"
                   "INSERT INTO T_VERSIONS VALUES(5,'settings_dbscript','0123');"
                   "CREATE TABLE T_SOURCE (SOURCE_ID INTEGER PRIMARY KEY, SOURCE_NAME TEXT, STREAM_LOGIN TEXT);"
                   "INSERT INTO T_SOURCE VALUES(4,'Gate',NULL);"
                   "CREATE TABLE T_SETTINGS (ID INTEGER PRIMARY KEY, LANGUAGE TEXT, LAYOUT_TYPE INTEGER);"
                   "INSERT INTO T_SETTINGS VALUES(1,'German',6);"
                   "CREATE TABLE T_SETTINGS2 (ST2_NAME TEXT PRIMARY KEY, ST2_VALUE TEXT);"
                   "INSERT INTO T_SETTINGS2 VALUES('player_intro','/x/intro.avi');");
    CRecordingNotifier notifier;
    ASSERT_TRUE(OpenAndClose(notifier));
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(Sqlite(m_path, "SELECT VERSION_ID||'|'||VERSION_VALUE FROM T_VERSIONS;"),
              std::string("5|") + kSettingsScriptVersion);
    // Columns the old table lacked start NULL in the kept rows.
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_ID||'|'||SOURCE_NAME||'|'||quote(STREAM_LOGIN)||'|'||"
                             "quote(CAMERA_CTRL_IP) FROM T_SOURCE;"),
              "4|Gate|NULL|NULL");
    // The new schema gives AUDIO_SAMPLING_RATE a default of 32000, yet the kept row has NULL:
    // defaults apply to rows inserted later, not to those carried over.
    EXPECT_EQ(Sqlite(m_path, "SELECT LANGUAGE||'|'||LAYOUT_TYPE||'|'||quote(AUDIO_SAMPLING_RATE) FROM T_SETTINGS;"),
              "German|6|NULL");
    // The stored definition itself must be the new one, not only the rows readable.
    EXPECT_EQ(Sqlite(m_path, "SELECT sql LIKE '%CAMERA_CTRL_PROTOCOL_TYPE%' FROM sqlite_master WHERE "
                             "name='T_SOURCE';"),
              "1");
    EXPECT_EQ(Sqlite(m_path, "SELECT ST2_VALUE FROM T_SETTINGS2;"), "/x/intro.avi");
    // The old file had no T_OVERLAY at all; the upgrade creates it together with its seed row.
    EXPECT_EQ(Sqlite(m_path, "SELECT count(*) FROM T_OVERLAY;"), "1");
}

// An old SQLite 2 "config.dat" becomes a new SQLite 3 file on first start.
// The import alone gives every table of the old file with every row, value
// for value (read by the sqlite3 tool, against the old engine's own dump
// of the file), its indexes and triggers, and keeps the old file beside
// it, byte for byte, under the name the log gives. At the start, the
// schema upgrade then runs on the new file as usual and keeps the rows of
// the operator's tables.
TEST_F(SettingsDatabaseTest, AnOldSqlite2FileIsImportedAndKept)
{
    // An SQLite 3 file built from the old engine's dump. It serves as the yardstick for the
    // import, as the sqlite3 tool does not read the SQLite 2 file itself.
    const std::string reference = m_dir.File("reference.db");
    int status = -1;
    RunCommand("sqlite3 '" + reference + "' < '" + Sqlite2Fixture("config.dump.sql") + "'", &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> names;
    SplitString(names, Sqlite(reference, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
                "\n");
    // Pins the number of tables, so that a reference that came out empty cannot make the loops
    // below pass without checking anything.
    ASSERT_EQ(names.size(), 13u);
    // The old columns of a table, for the rows after the upgrade added some.
    auto columns = [&](const std::string& table)
    { return Sqlite(reference, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "');"); };

    // The import on its own comes first, as the schema upgrade that follows at a real start would
    // change the tables and hide differences.
    const std::string alone = m_dir.File("alone/config.dat");
    ASSERT_TRUE(CopySqlite2Fixture("config.dat", alone));
    // Taken before the import, which puts a new file in place under this name.
    const std::string oldMd5 = RunCommand("md5sum < '" + alone + "'");
    TestLog().Clear();
    const std::string kept = ImportSqlite2Settings(alone);
    ASSERT_EQ(kept, alone + kSqlite2KeptSuffix);
    EXPECT_EQ(RunCommand("md5sum < '" + kept + "'"), oldMd5);
    EXPECT_TRUE(TestLog().Contains("the old file is kept as " + kept));
    // An SQLite 3 file starts with this text and a zero byte; reading 15 bytes stops before the
    // zero.
    EXPECT_EQ(RunCommand("head -c 15 '" + alone + "'"), "SQLite format 3");
    EXPECT_EQ(Sqlite(alone, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
              Sqlite(reference, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
    for (const std::string& table : names)
    {
        SCOPED_TRACE(table);
        // With rowid order both sides list the rows alike, and a plain text comparison covers
        // every value.
        const std::string select = "SELECT * FROM " + table + " ORDER BY rowid;";
        EXPECT_EQ(Sqlite(alone, select), Sqlite(reference, select));
    }
    // Two indexes and three triggers; exactly one of each must have come across.
    for (const char* object :
         {"T_SEARCH_MKV1", "T_SEARCH_DIRECTORY1", "T_SOURCE_BDELETE", "T_SEQUENCE_BDELETE", "T_SEARCH_FILE1"})
        EXPECT_EQ(
            Sqlite(alone, std::string("SELECT count(*) FROM sqlite_master WHERE name='") + object + "';"),
            "1")
            << object;

    ASSERT_TRUE(CopySqlite2Fixture("config.dat", m_path));
    CRecordingNotifier notifier;
    bool memory = true;
    ASSERT_TRUE(OpenAndClose(notifier, &memory));
    EXPECT_FALSE(memory);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    EXPECT_EQ(RunCommand("md5sum < '" + m_path + kSqlite2KeptSuffix + "'"), oldMd5);
    EXPECT_EQ(
        Sqlite(m_path, "SELECT VERSION_VALUE FROM T_VERSIONS WHERE VERSION_SUBJECT='settings_dbscript';"),
        kSettingsScriptVersion);
    EXPECT_EQ(Sqlite(m_path, "SELECT count(*) FROM T_OVERLAY;"), "1");
    for (const std::string& table : names)
    {
        // The script rewrites its own tables and the stamp.
        if (table == "T_VERSIONS" || table == "T_GRID_SPEC" || table == "t_common_dict")
            continue;
        SCOPED_TRACE(table);
        // Names the old columns one by one, because `SELECT *` on the upgraded table would also
        // give the columns the upgrade added.
        const std::string select = "SELECT " + columns(table) + " FROM " + table + " ORDER BY rowid;";
        EXPECT_EQ(Sqlite(m_path, select), Sqlite(reference, select));
    }

    // The next start opens the imported file as it is.
    CRecordingNotifier again;
    ASSERT_TRUE(OpenAndClose(again));
    EXPECT_TRUE(again.messages.empty());
    // Another import would have to keep its old file under a further name; that there is none
    // shows that the second start imported nothing.
    EXPECT_NE(::access((m_path + kSqlite2KeptSuffix + ".2").c_str(), F_OK), 0);
}

// An old SQLite 2 file that cannot be imported (here the new file cannot
// be made) is never written: the program runs on a memory copy of its
// settings and says so, and the file and its folder stay as they were.
TEST_F(SettingsDatabaseTest, AnOldSqlite2FileThatCannotBeImportedIsUsedReadOnly)
{
    ASSERT_TRUE(CopySqlite2Fixture("config.dat", m_path));
    // A folder now occupies the name the import needs for its new file, so creating that file
    // fails even for root, whom permission bits would not stop.
    ASSERT_EQ(mkdir((m_path + ".import").c_str(), 0755), 0);
    const std::string oldMd5 = Md5();
    CRecordingNotifier notifier;
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    // The open still succeeds: the program can run, only not on the file.
    ASSERT_TRUE(db.OpenSettingsDatabase(m_path));
    EXPECT_TRUE(db.IsMemoryDatabase());
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0],
              "|Configuration file seems read only. Starting with read only configuration");
    CDBRecord record(&link);
    // Read through the link, since the settings exist only in memory now and no outside tool could
    // see them.
    ASSERT_EQ(record.Query("SELECT LANGUAGE, LAST_LOOP_LOCATION FROM T_SETTINGS;"), kDBOk);
    ASSERT_FALSE(record.IsEmpty());
    EXPECT_EQ(record.GetField("LANGUAGE").AsString(), "English");
    // The backslashes are doubled for C++ only; the stored path has single ones.
    EXPECT_EQ(record.GetField("LAST_LOOP_LOCATION").AsString(), "D:\\Loops\\Loop1\\loop.dat");
    link.Close();
    EXPECT_EQ(Md5(), oldMd5);
    // No kept copy either: the old file is moved aside only for an import that works.
    EXPECT_NE(::access((m_path + kSqlite2KeptSuffix).c_str(), F_OK), 0);
}

TEST_F(SettingsDatabaseTest, FailedUpgradeKeepsOldSchemaAndStamp)
{
    // A view where the script creates a table makes one statement fail.
    Sqlite(m_path, "CREATE TABLE T_VERSIONS (VERSION_ID INTEGER PRIMARY KEY, VERSION_SUBJECT TEXT, VERSION_VALUE TEXT);"
                   "INSERT INTO T_VERSIONS VALUES(1,'settings_dbscript','0123');"
                   "CREATE TABLE T_SOURCE (SOURCE_ID INTEGER PRIMARY KEY, SOURCE_NAME TEXT);"
                   "INSERT INTO T_SOURCE VALUES(4,'Gate');"
                   "CREATE VIEW T_OVERLAY AS SELECT 1 AS ID;");
    // Types, names and definitions of all objects, to be compared as one text; a single table
    // already changed before the failure would show.
    const std::string before = Sqlite(m_path, "SELECT type||' '||name||' '||sql FROM sqlite_master ORDER BY name;");
    TestLog().Clear();
    CRecordingNotifier notifier;
    ASSERT_TRUE(OpenAndClose(notifier));
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0],
              "Error|Failed to update configuration file! It will be updated at the next start.");
    // The log names the failing statement: a table cannot be created under the name of an existing
    // view.
    EXPECT_TRUE(TestLog().Contains("Schema script: cannot upgrade: CREATE TABLE T_OVERLAY"));
    EXPECT_EQ(Sqlite(m_path, "SELECT type||' '||name||' '||sql FROM sqlite_master ORDER BY name;"), before);
    // The old stamp has to stay with the old schema, since the differing stamp is what makes the
    // next start try again.
    EXPECT_EQ(Sqlite(m_path, "SELECT VERSION_VALUE FROM T_VERSIONS;"), "0123");
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_ID||'|'||SOURCE_NAME FROM T_SOURCE;"), "4|Gate");
}

TEST_F(SettingsDatabaseTest, CorruptFileIsReportedAndLeftAlone)
{
    // Larger than the 100-byte SQLite header and without its opening text, so SQLite rejects the
    // file as not being a database at all.
    std::string garbage(8192, 'x');
    WriteFileText(m_path, garbage);
    const std::string before = Md5();
    TestLog().Clear();
    CRecordingNotifier notifier;
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    // Opening succeeds with defaults in memory, so the program still starts.
    ASSERT_TRUE(db.OpenSettingsDatabase(m_path));
    EXPECT_TRUE(db.IsMemoryDatabase());
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], "|Configuration file cannot be read. Starting with default configuration");
    EXPECT_TRUE(TestLog().Contains("Configuration file " + m_path + " cannot be read: file is not a database"));
    // The memory database holds the schema and the seed rows.
    CDBRecord record(&link);
    int rows = 0;
    EXPECT_EQ(record.QueryInt(rows, "SELECT COUNT(*) FROM T_GRID_SPEC;"), kDBOk);
    // The same 37 rows that a fresh file gets, so the memory database went through the whole
    // script.
    EXPECT_EQ(rows, 37);
    // Reuses `rows` for a plain setting; 2 is the layout type that a fresh file is seeded with.
    EXPECT_EQ(record.QueryInt(rows, "SELECT LAYOUT_TYPE FROM T_SETTINGS WHERE ID=1;"), kDBOk);
    EXPECT_EQ(rows, 2);
    link.Close();
    EXPECT_EQ(Md5(), before);
}

TEST_F(SettingsDatabaseTest, DamagedPagesAreReportedAndLeftAlone)
{
    // A sound file with a table of many pages, one of them overwritten: the
    // header and the tables the open reads stay intact.
    CRecordingNotifier first;
    ASSERT_TRUE(OpenAndClose(first));
    // The recursive query counts from 1 to 2000, and each value is 80 hex digits, so the table
    // needs far more than one page and its root is an inner page of the tree.
    Sqlite(m_path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                   "INSERT INTO T_SETTINGS2(ST2_NAME, ST2_VALUE) SELECT 'name' || i, hex(randomblob(40)) FROM n;");
    const long pageSize = std::stol(Sqlite(m_path, "PRAGMA page_size;"));
    const long root = std::stol(Sqlite(m_path, "SELECT rootpage FROM sqlite_master WHERE name = 'T_SETTINGS2';"));
    // Page 1 holds the file header and the schema table. Damaging it would make this the same case
    // as a file that is no database.
    ASSERT_GT(root, 1);
    // Confirms that the file is sound before the damage, so the failure afterwards can be due to
    // nothing else.
    ASSERT_EQ(Sqlite(m_path, "PRAGMA quick_check;"), "ok");
    {
        std::fstream file(m_path, std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1, so page p starts at (p - 1) * pageSize: with pages of 4096
        // bytes, page 10 starts at 36864. The write begins 8 bytes further in and covers pageSize
        // - 16 bytes, which leaves the first and the last 8 bytes of the page as they were.
        file.seekp((root - 1) * pageSize + 8);
        const std::string damage(static_cast<size_t>(pageSize) - 16, '\x5a');
        file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
        ASSERT_TRUE(file.good());
    }
    // Makes sure the damage is one that SQLite notices; otherwise the checks below would prove
    // nothing. The block above has closed the stream by now, so the bytes are in the file.
    ASSERT_NE(Sqlite(m_path, "PRAGMA quick_check;"), "ok");
    const std::string before = Md5();
    TestLog().Clear();
    CRecordingNotifier notifier;
    // Starts as false, the opposite of what is expected, so a value that was not set cannot pass.
    bool memory = false;
    ASSERT_TRUE(OpenAndClose(notifier, &memory));
    EXPECT_TRUE(memory);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], "|Configuration file cannot be read. Starting with default configuration");
    // The reason is SQLite's own, whichever way it reports the damage.
    const std::string prefix = "Configuration file " + m_path + " cannot be read: ";
    // Either the check lists the damaged page or reading fails with an error code, and the two
    // give different texts.
    EXPECT_TRUE(TestLog().Contains(prefix + "*** in database main ***") ||
                TestLog().Contains(prefix + "database disk image is malformed"));
    EXPECT_EQ(Md5(), before);
}

TEST_F(SettingsDatabaseTest, ClosedLinkIsReported)
{
    TestLog().Clear();
    CRecordingNotifier notifier;
    // Not opened before use, which is the whole point: both calls below must return the error
    // without touching a database.
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    EXPECT_EQ(db.UpdateSchema(IDR_SETTINGS_SCRIPT, &link, kSettingsScriptSubject, kSettingsScriptVersion),
              SettingsDbNotOpen);
    EXPECT_TRUE(TestLog().Contains("Cannot access configuration database"));
    EXPECT_EQ(db.RunSchemaScript(&link, "CREATE TABLE A(x);"), SettingsDbNotOpen);
}

// Runs `body` as the unprivileged user "nobody" (in a child process when the
// tests run as root, as CI does) and returns its exit status.
template <class Body>
int RunUnprivileged(const std::string& folder, Body body)
{
    // Root is not held back by permission bits, so a read-only test means nothing for it. Any
    // other user can run the body directly in this process.
    if (geteuid() != 0)
        return body();
    // Lets the other user enter the folder and read in it. It also replaces a mode the caller has
    // set, but 0755 gives write access to the owner alone, so the child still cannot write.
    chmod(folder.c_str(), 0755);
    pid_t child = fork();
    if (child == 0)
    {
        // The group goes first: after setuid() the process no longer has the right to change it.
        // Exit code 100 marks a failure to drop the rights, apart from the small codes of the
        // bodies.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        // _exit() leaves without running the exit handlers and flushing the buffers that the child
        // inherited from the test process.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status of its own and is reported as 200, so a crash
    // cannot pass for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(SettingsDatabaseTest, ReadOnlyFileOpensAsMemoryCopy)
{
    CRecordingNotifier first;
    ASSERT_TRUE(OpenAndClose(first));
    // The marker row shows that the settings were copied from the file and not seeded. The old
    // stamp forces an upgrade, which must then happen in memory only.
    Sqlite(m_path, "INSERT INTO T_SETTINGS2 VALUES('marker','kept');UPDATE T_VERSIONS SET VERSION_VALUE='old';");
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    // Without write access to the folder SQLite cannot create a journal beside the file either.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0555), 0);
    const std::string before = Md5();

    // The body may run in a child process, where a failed EXPECT would be lost to the parent. It
    // returns a different number for each check instead, and the number tells which one failed.
    int rc = RunUnprivileged(m_dir.Path(), [&] {
        CRecordingNotifier notifier;
        CDBLocalLink link;
        CSettingsDatabase db(link, notifier);
        if (!db.OpenSettingsDatabase(m_path) || !db.IsMemoryDatabase())
            return 1;
        if (notifier.messages.size() != 1 ||
            notifier.messages[0] != "|Configuration file seems read only. Starting with read only configuration")
            return 2;
        // Looks at the log of the process it runs in; after a fork the parent's log would not show
        // this line.
        if (!TestLog().Contains("Starting with read only configuration"))
            return 3;
        CDBRecord record(&link);
        if (record.Query("SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='marker';") != kDBOk ||
            record.IsEmpty() || record.GetField("ST2_VALUE").AsString() != "kept")
            return 4;
        // The copy in memory has been upgraded and carries the new stamp, while the file keeps
        // "old", as the last check of this test confirms.
        if (record.Query("SELECT VERSION_VALUE FROM T_VERSIONS;") != kDBOk || record.IsEmpty() ||
            record.GetField("VERSION_VALUE").AsString() != kSettingsScriptVersion)
            return 5;
        // Changes are accepted during the session although they are not written to the file: it
        // must still say English afterwards.
        if (record.Query("UPDATE T_SETTINGS SET LANGUAGE='Czech';") != kDBOk)
            return 6;
        link.Close();
        return 0;
    });
    // Gives write access back before the checks, so that the folder can be cleared away at the
    // end.
    chmod(m_dir.Path().c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Md5(), before);
    EXPECT_EQ(Sqlite(m_path, "SELECT VERSION_VALUE||'|'||(SELECT LANGUAGE FROM T_SETTINGS) FROM T_VERSIONS;"),
              "old|English");
}

TEST_F(SettingsDatabaseTest, MissingFileInReadOnlyFolderGivesSeededMemoryDatabase)
{
    // The folder is closed before any file exists, so there is nothing to copy and the database
    // has to come from the script alone.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0555), 0);
    int rc = RunUnprivileged(m_dir.Path(), [&] {
        CRecordingNotifier notifier;
        CDBLocalLink link;
        CSettingsDatabase db(link, notifier);
        if (!db.OpenSettingsDatabase(m_path) || !db.IsMemoryDatabase() || notifier.messages.size() != 1)
            return 1;
        CDBRecord record(&link);
        int count = 0;
        // One overlay row means that the seed part of the script ran as well as the table part;
        // the next check counts the tables.
        if (record.QueryInt(count, "SELECT COUNT(*) FROM T_OVERLAY;") != kDBOk || count != 1)
            return 2;
        if (record.QueryInt(count, "SELECT COUNT(*) FROM sqlite_master WHERE type='table';") != kDBOk ||
            count != 18)
            return 3;
        return 0;
    });
    chmod(m_dir.Path().c_str(), 0755);
    EXPECT_EQ(rc, 0);
    // The failed attempt must not leave an empty file behind, which a later start would find in
    // place of a missing one.
    EXPECT_NE(access(m_path.c_str(), F_OK), 0);
}

// The upgrade with the Nth read, write or sync of the file failing, for
// N = 1, 2, ... until a run meets no fault: afterwards the file is sound and
// holds the old schema with its old stamp, or the new schema, never a mix.
struct UpgradeFaultCase
{
    const char* name;
    bool sticky; // every operation from the Nth on fails: the disk is gone
};

class SettingsUpgradeFaultTest : public ::testing::TestWithParam<UpgradeFaultCase>
{
protected:
    struct FileState
    {
        // The whole output of the integrity check, "ok" and a newline for a sound file, or the
        // word "cannot open" from Read().
        std::string integrity;
        std::string schema; // type|name|sql of every object
        std::string stamp;
        std::string source; // the row the old file had
    };

    // Read in-process on the system's file layer; a hot journal left by a
    // failed run is rolled back here, as at the program's next start.
    static FileState Read(const std::string& path)
    {
        FileState state;
        sqlite3* db = nullptr;
        // Opened without the flag that creates files, so a lost file is reported and not replaced
        // by an empty one. Write access is needed to roll back a journal.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        {
            // SQLite usually hands out a handle even when the open fails, and it has to be closed
            // all the same; closing a null one does nothing.
            sqlite3_close(db);
            state.integrity = "cannot open";
            return state;
        }
        // Runs one query and returns its rows as text, values parted by "|". An error becomes text
        // too, so a missing table shows as a mismatch in the comparison.
        auto rows = [db](const char* sql) {
            std::string out;
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
                return std::string("error: ") + sqlite3_errmsg(db);
            while (sqlite3_step(stmt) == SQLITE_ROW)
            {
                for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                {
                    // A null pointer stands for an SQL NULL, and a std::string must not be built
                    // from one.
                    const unsigned char* v = sqlite3_column_text(stmt, i);
                    out += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
                }
                // Every row ends with a newline, the last one included, hence "ok\n" in the
                // checks, unlike the results of Sqlite().
                out += '\n';
            }
            sqlite3_finalize(stmt);
            return out;
        };
        state.integrity = rows("PRAGMA integrity_check;");
        state.schema = rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name;");
        state.stamp = rows("SELECT VERSION_VALUE FROM T_VERSIONS;");
        state.source = rows("SELECT SOURCE_ID, SOURCE_NAME FROM T_SOURCE;");
        sqlite3_close(db);
        return state;
    }

    static void WriteOldFile(const std::string& path)
    {
        std::remove(path.c_str());
        // A journal left by an earlier run belongs to the earlier contents; SQLite could roll it
        // back into the new file and spoil it.
        std::remove((path + "-journal").c_str());
        // Includes a T_OVERLAY with a row of its own, so the upgrade has several tables with data
        // to rebuild and more places at which a fault can strike.
        Sqlite(path, "CREATE TABLE T_VERSIONS (VERSION_ID INTEGER PRIMARY KEY, VERSION_SUBJECT TEXT, "
                     "VERSION_VALUE TEXT);"
                     "INSERT INTO T_VERSIONS VALUES(5,'settings_dbscript','0123');"
                     "CREATE TABLE T_SOURCE (SOURCE_ID INTEGER PRIMARY KEY, SOURCE_NAME TEXT, STREAM_LOGIN TEXT);"
                     "INSERT INTO T_SOURCE VALUES(4,'Gate',NULL);"
                     "CREATE TABLE T_SETTINGS (ID INTEGER PRIMARY KEY, LANGUAGE TEXT, LAYOUT_TYPE INTEGER);"
                     "INSERT INTO T_SETTINGS VALUES(1,'German',6);"
                     "CREATE TABLE T_OVERLAY (ID INTEGER PRIMARY KEY, OVL_FONT_FACE INTEGER);"
                     "INSERT INTO T_OVERLAY VALUES(1,3);");
    }

    // The whole start-up step: open, check, upgrade, seed, close.
    static void Upgrade(const std::string& path)
    {
        CRecordingNotifier notifier;
        CDBLocalLink link;
        CSettingsDatabase db(link, notifier);
        // The result is left unused on purpose: under a fault the open may end in different ways,
        // and what counts is the state of the file afterwards.
        db.OpenSettingsDatabase(path);
        link.Close();
    }
};

TEST_P(SettingsUpgradeFaultTest, FileHoldsOldOrNewSchema)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string path = dir.File("config.dat");
    WriteOldFile(path);
    // The two states a file may end in are recorded without faults first: the old one here, the
    // new one after a clean upgrade.
    const FileState old = Read(path);
    ASSERT_EQ(old.integrity, "ok\n");
    Upgrade(path);
    const FileState upgraded = Read(path);
    ASSERT_EQ(upgraded.integrity, "ok\n");
    ASSERT_EQ(upgraded.stamp, std::string(kSettingsScriptVersion) + "\n");
    // The loop tells old from new by comparing schemas, so they must differ for it to mean
    // anything.
    ASSERT_NE(upgraded.schema, old.schema);

    WriteOldFile(path);
    // Each run starts from these same bytes, so the operations come in the same order and the Nth
    // one is the next place to fail each time.
    const std::string oldBytes = ReadFileText(path);
    int oldRuns = 0, newRuns = 0;
    for (long n = 1;; ++n)
    {
        // The journal goes before the bytes are written, so the restored file is not paired with
        // what the last failed run left behind.
        std::remove((path + "-journal").c_str());
        WriteFileText(path, oldBytes);
        bool faulted;
        {
            // Lives in its own block, because Read() has to work on the system's file layer, with
            // no faults, to see what is really in the file.
            CSqliteFaultLayer faults(n, GetParam().sticky);
            Upgrade(path);
            // Asked while the layer is still in place; false means that the upgrade finished with
            // fewer than n operations.
            faulted = CSqliteFaultLayer::Failed();
        }
        SCOPED_TRACE("fault at operation " + std::to_string(n));
        const FileState now = Read(path);
        ASSERT_EQ(now.integrity, "ok\n");
        // The operator's row must survive a fault at any point, whichever schema the file ends up
        // with.
        ASSERT_EQ(now.source, old.source);
        if (now.schema == old.schema)
        {
            ++oldRuns;
            ASSERT_EQ(now.stamp, old.stamp); // the old schema never carries the new stamp
        }
        else
        {
            ++newRuns;
            // Complete or not at all: a schema with only some of the tables rebuilt matches
            // neither text and fails here.
            ASSERT_EQ(now.schema, upgraded.schema);
            // The stamp follows the committed script; a failed stamp write
            // only makes the next start run the script again.
            ASSERT_TRUE(now.stamp == upgraded.stamp || now.stamp == old.stamp) << now.stamp;
        }
        // Leaves the loop after the checks, not before, so the last run without a fault is checked
        // as well.
        if (!faulted)
            break;
    }
    // Both outcomes must have come up: early faults leave the old schema, and the final run gives
    // at least one new one. Otherwise the faults did not reach the upgrade.
    EXPECT_GT(oldRuns, 0);
    EXPECT_GT(newRuns, 0);
    // The sqlite3 tool agrees on the last file.
    EXPECT_EQ(Sqlite(path, "PRAGMA integrity_check;"), "ok");
}

// The first case is a single error after which the rollback can still work. In the second the
// rollback fails too, and recovery is left to the next open.
INSTANTIATE_TEST_SUITE_P(Faults, SettingsUpgradeFaultTest,
                         ::testing::Values(UpgradeFaultCase{"OneOperationFails", false},
                                           UpgradeFaultCase{"DiskLostFromThenOn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScriptCase
{
    // Used as the test's name, so letters and digits only, and no two alike.
    const char* name;
    const char* script;
    const char* check; // SQL whose first integer is compared
    int expected;
};

class RunSchemaScriptTest : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(RunSchemaScriptTest, Statements)
{
    const ScriptCase& c = GetParam();
    CRecordingNotifier notifier;
    CDBLocalLink link;
    // A private database in memory: each case starts empty and leaves no file behind.
    ASSERT_TRUE(link.Open(std::string(":memory:"), false, 3000, 2));
    CSettingsDatabase db(link, notifier);
    EXPECT_EQ(db.RunSchemaScript(&link, c.script), SettingsDbOk);
    CDBRecord record(&link);
    // None of the checks can give -1, so a query that did not set the value is noticed.
    int value = -1;
    // The check goes in as an argument to "%s" and not as the format itself, so a percent sign in
    // it would be taken literally.
    ASSERT_EQ(record.QueryInt(value, "%s", c.check), kDBOk);
    EXPECT_EQ(value, c.expected);
}

// The trigger row puts 1 and 2 into B, sum 3; splitting at the semicolon inside BEGIN...END would
// break it. The second row has two inserts but only one ends in a semicolon, so one row results.
// In the third, the kept 5 gives 50 and the added column is NULL, so ifnull() adds 1: 51. With the
// default of 7 filled in it would be 57.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RunSchemaScriptTest,
    ::testing::Values(
        ScriptCase{"TriggerWithTwoStatementsIsOneStatement",
                   "CREATE TABLE A(x);\r\nCREATE TABLE B(y);\r\n"
                   "CREATE TRIGGER T AFTER INSERT ON A BEGIN INSERT INTO B VALUES(new.x); "
                   "INSERT INTO B VALUES(new.x+1); END;\r\nINSERT INTO A VALUES(1);\r\n",
                   "SELECT sum(y) FROM B;", 3},
        ScriptCase{"TextAfterLastSemicolonNeverRuns", "CREATE TABLE A(x);\n\t INSERT INTO A VALUES(1);\nINSERT INTO A VALUES(2)",
                   "SELECT count(*) FROM A;", 1},
        ScriptCase{"ChangedTableKeepsRows",
                   "CREATE TABLE A(x);INSERT INTO A VALUES(5);CREATE TABLE A(x, y DEFAULT 7);",
                   "SELECT x*10+ifnull(y,1) FROM A;", 51}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunSchemaScriptFailureTest, FailingStatementRollsBackTheWholeScript)
{
    CRecordingNotifier notifier;
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(std::string(":memory:"), false, 3000, 2));
    CSettingsDatabase db(link, notifier);
    // The first two statements are valid and the third names a table that does not exist, so there
    // is work to undo when the script fails.
    EXPECT_EQ(db.RunSchemaScript(&link, "CREATE TABLE A(x);INSERT INTO A VALUES(1);INSERT INTO nowhere VALUES(1);"),
              SettingsDbScriptFailed);
    CDBRecord record(&link);
    int tables = -1;
    ASSERT_EQ(record.QueryInt(tables, "SELECT count(*) FROM sqlite_master;"), kDBOk);
    // Zero objects: table A, created successfully, is gone too, so the script runs as one
    // transaction and not statement by statement.
    EXPECT_EQ(tables, 0);
}
} // namespace
