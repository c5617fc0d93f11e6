// Announced streams into T_SOURCE: only with the operator's switch on,
// each stream once, texts from the network stored as texts; a deletion
// takes away what its announcement wrote and nothing else. sqlite3 reads
// what was written.
#include "app/SapSourceImport.h"

#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "media/SdpSession.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

namespace
{
SdpSession Session(const std::string& name, const std::string& media)
{
    SdpSession s;
    s.Parse("v=0\no=- 1 1 IN IP4 10.0.0.1\ns=" + name + "\nc=IN IP4 239.1.1.1/16\n" + media);
    return s;
}

class SapSourceImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
        CSettingsDatabase db(m_link, m_notifier);
        ASSERT_TRUE(db.OpenSettingsDatabase(m_path));
        m_sessions = {Session("Gate", "m=video 5004 RTP/AVP 96\n"), Session("Yard", "m=video 6000 udp 33\n"),
                      Session("Mic", "m=audio 7000 RTP/AVP 0\n"),
                      Session("x'); DROP TABLE T_SOURCE;--", "m=video 5006 RTP/AVP 96\n")};
    }

    TempDir m_dir;
    std::string m_path;
    CRecordingNotifier m_notifier;
    CDBLocalLink m_link;
    std::vector<SdpSession> m_sessions;
};
} // namespace

TEST_F(SapSourceImportTest, NothingWrittenUnlessTheOperatorSwitchedItOn)
{
    struct Row
    {
        const char* name;
        const char* setup;
    };
    const Row rows[] = {
        {"absent", ""},
        {"zero", "INSERT INTO T_SETTINGS2 VALUES('sap_trust_announcements','0');"},
        {"text", "INSERT INTO T_SETTINGS2 VALUES('sap_trust_announcements','yes');"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Sqlite(m_path,
               std::string("DELETE FROM T_SETTINGS2 WHERE ST2_NAME='sap_trust_announcements';") + r.setup);
        std::vector<SAnnouncedSource> added;
        EXPECT_EQ(AddAnnouncedSources(&m_link, m_sessions, &added), 0);
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(Sqlite(m_path, "SELECT COUNT(*) FROM T_SOURCE;"), "0");
    }
}

TEST_F(SapSourceImportTest, SwitchedOnAddsEachVideoStreamOnce)
{
    Sqlite(m_path, "INSERT INTO T_SETTINGS2 VALUES('sap_trust_announcements','1');");
    std::vector<SAnnouncedSource> added;
    ASSERT_EQ(AddAnnouncedSources(&m_link, m_sessions, &added), 3);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].name, "Gate");
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_ID FROM T_SOURCE WHERE SOURCE_NAME='Gate';"),
              std::to_string(added[0].sourceId));
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_NAME,ANNOUNCEMENT_MODE,STREAM_ADDRESS,STREAM_PORT,STREAM_TYPE,"
                             "instr(STREAM_SDP, char(13,10)) > 0, instr(STREAM_SDP, char(10)) = "
                             "instr(STREAM_SDP, char(13,10)) + 1 FROM T_SOURCE ORDER BY SOURCE_ID;"),
              "Gate|1|239.1.1.1|5004|2|1|1\n"
              "Yard|1|239.1.1.1|6000|1|1|1\n"
              "x'); DROP TABLE T_SOURCE;--|1|239.1.1.1|5006|2|1|1");
    added.clear();
    EXPECT_EQ(AddAnnouncedSources(&m_link, m_sessions, &added), 0);
    EXPECT_EQ(Sqlite(m_path, "SELECT COUNT(*) FROM T_SOURCE;"), "3");
}

// A deleted session takes its own row away: not the operator's row of the
// same stream, not a row another announcement of the stream wrote, not a
// row made permanent, and nothing while the switch is off.
TEST_F(SapSourceImportTest, DeletionRemovesOnlyWhatItsAnnouncementWrote)
{
    Sqlite(m_path, "INSERT INTO T_SETTINGS2 VALUES('sap_trust_announcements','1');");
    std::vector<SAnnouncedSource> added;
    ASSERT_EQ(AddAnnouncedSources(&m_link, m_sessions, &added), 3);
    // The operator's own source of the Gate stream, a Yard row another
    // announcement of that stream wrote, and the hostile row made permanent.
    Sqlite(m_path,
           "INSERT INTO T_SOURCE (SOURCE_NAME,ANNOUNCEMENT_MODE,STREAM_ADDRESS,STREAM_PORT,STREAM_TYPE) "
           "VALUES ('Gate',0,'239.1.1.1',5004,2);"
           "UPDATE T_SOURCE SET STREAM_SDP='v=0' WHERE SOURCE_NAME='Yard';"
           "UPDATE T_SOURCE SET ANNOUNCEMENT_MODE=0 WHERE SOURCE_NAME LIKE 'x%';");
    const std::string before =
        Sqlite(m_path, "SELECT SOURCE_ID,SOURCE_NAME FROM T_SOURCE ORDER BY SOURCE_ID;");

    Sqlite(m_path, "UPDATE T_SETTINGS2 SET ST2_VALUE='0' WHERE ST2_NAME='sap_trust_announcements';");
    std::vector<int> removed;
    EXPECT_EQ(RemoveAnnouncedSources(&m_link, m_sessions, &removed), 0);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_ID,SOURCE_NAME FROM T_SOURCE ORDER BY SOURCE_ID;"), before);

    Sqlite(m_path, "UPDATE T_SETTINGS2 SET ST2_VALUE='1' WHERE ST2_NAME='sap_trust_announcements';");
    EXPECT_EQ(RemoveAnnouncedSources(&m_link, m_sessions, &removed), 1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], added[0].sourceId);
    EXPECT_EQ(Sqlite(m_path, "SELECT SOURCE_NAME,ANNOUNCEMENT_MODE FROM T_SOURCE ORDER BY SOURCE_ID;"),
              "Yard|1\n"
              "x'); DROP TABLE T_SOURCE;--|0\n"
              "Gate|0");
    removed.clear();
    EXPECT_EQ(RemoveAnnouncedSources(&m_link, m_sessions, &removed), 0)
        << "a deletion repeated finds nothing";
}
