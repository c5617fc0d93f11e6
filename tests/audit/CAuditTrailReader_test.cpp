#include "audit/CAuditTrailReader.h"

#include "tests/audit/AuditFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/TempDir.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

std::string Touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteFileText(path, "not a recording");
    return path;
}

// The SHA-256 of every database file below `dir`, by the sha256sum tool.
std::string DatabaseHashes(const std::string& dir)
{
    return RunCommand("cd '" + dir + "' && find . -name '*.d[ab]t' -o -name '*.db' | sort | xargs sha256sum");
}

class AuditReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("sqlite3"); }
    TempDir m_dir;
};

} // namespace

// Where the database lies relative to the recording and which name its row
// carries decide whether the row is found.
TEST_F(AuditReaderTest, SearchesUpwardWithTheRelativeName)
{
    struct Case
    {
        const char* name;
        const char* dbPath;   // relative to the temp folder; "" for none
        const char* rowName;  // FD_NAME of the one row
        int expected;
    };
    const Case cases[] = {
        {"beside the file", "top/cam1/day/ActivityLog.dat", "a.mkv", 0},
        {"two folders up, any case", "top/ActivityLog.dat", "CAM1\\Day\\A.MKV", 0},
        {"two folders up with dot prefix", "top/ActivityLog.dat", ".\\cam1\\day\\a.mkv", 0},
        {"one folder up", "top/cam1/AuditTrail.db", "day\\a.mkv", 0},
        {"forward slashes do not match", "top/ActivityLog.dat", "cam1/day/a.mkv", 2},
        {"only the file name two folders up", "top/ActivityLog.dat", "a.mkv", 2},
        {"no database", "", "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = Touch(dir.File("top/cam1/day/a.mkv"));
        if (*c.dbPath)
            MakeAuditDatabase(dir.File(c.dbPath), AuditFileRow(1, c.rowName));
        CAuditTrailReader reader;
        CXAuditDataWrapper* data = nullptr;
        EXPECT_EQ(reader.GetAuditData(file, data), c.expected);
        EXPECT_EQ(data != nullptr, c.expected == 0);
    }
}

TEST_F(AuditReaderTest, ActivityLogIsSearchedAllTheWayUpFirst)
{
    const std::string file = Touch(m_dir.File("top/cam1/a.mkv"));
    MakeAuditDatabase(m_dir.File("top/cam1/AuditTrail.db"), AuditFileRow(1, "a.mkv") +
                                                          "UPDATE T_FILE_DATA SET FD_OWNER='near';");
    MakeAuditDatabase(m_dir.File("top/ActivityLog.dat"), AuditFileRow(1, "cam1\\a.mkv") +
                                                       "UPDATE T_FILE_DATA SET FD_OWNER='far';");
    CAuditTrailReader reader;
    CXAuditDataWrapper* data = nullptr;
    ASSERT_EQ(reader.GetAuditData(file, data), 0);
    EXPECT_EQ(data->m_file.m_videoInfo.m_user.m_name.GetValueUtf8(), "far");
}

TEST_F(AuditReaderTest, DatabaseRowFillsTheRecordAndNeverMovesTheCurrentFolder)
{
    const std::string file = Touch(m_dir.File("a.mkv"));
    MakeAuditDatabase(m_dir.File("ActivityLog.dat"),
                 AuditFileRow(5, "a.mkv", 5000000000LL) +
                     "INSERT INTO T_FILE_OPERATION_LOG VALUES(5,2,1700000300,'bob','Snapshot');"
                     "INSERT INTO T_FILE_OPERATION_LOG VALUES(5,1,1700000200,'amy','Download');"
                     "INSERT INTO T_FILE_OPERATION_LOG VALUES(5,3,1700000400,'cy','no such type');"
                     "INSERT INTO T_FILE_OPERATION_LOG VALUES(6,1,1,'other','Download');"
                     "INSERT INTO T_SYSTEM_ALARMS VALUES(5000000000,11,1700000010,4,'yes','door');"
                     "INSERT INTO T_SYSTEM_ALARMS VALUES(5000000000,12,1700000020,4,'0','door shut');"
                     "INSERT INTO T_SYSTEM_ALARMS VALUES(1,13,1700000030,4,'1','other');");
    const fs::path before = fs::current_path();
    CAuditTrailReader reader;
    CXAuditDataWrapper* data = nullptr;
    ASSERT_EQ(reader.GetAuditData(file, data), 0);
    EXPECT_EQ(fs::current_path(), before);

    const XAuditFile& f = data->m_file;
    EXPECT_EQ(f.m_fileName.GetValueUtf8(), "a.mkv");
    EXPECT_EQ(f.m_originName.GetValueUtf8(), "orig.rec");
    EXPECT_EQ(f.m_videoInfo.m_user.m_systemName.GetValueUtf8(), "sysuser");
    EXPECT_EQ(f.m_videoInfo.m_videoCreated.GetValue(), 1700000000);
    EXPECT_EQ(f.m_videoInfo.m_videoBegin.GetValue(), 1700000100);
    EXPECT_EQ(f.m_videoInfo.m_materialEnd.GetValue(), 1700000050);
    EXPECT_EQ(f.m_videoInfo.m_description.GetValueUtf8(), "desc");
    ASSERT_EQ(f.m_cameras.Count(), 1u);
    EXPECT_EQ(f.m_cameras.First()->m_name.GetValueUtf8(), "Gate");
    EXPECT_EQ(f.m_cameras.First()->m_id.GetValue(), 7);
    EXPECT_EQ(f.m_host.m_name.GetValueUtf8(), "HOST");
    EXPECT_EQ(f.m_host.m_user.GetValueUtf8(), "guard");
    EXPECT_FALSE(f.m_host.m_ip.IsPresent());
    EXPECT_FALSE(f.m_fileGuid.IsPresent());
    EXPECT_EQ(f.m_videoInfo.m_sensorId.GetValue(), 3);
    EXPECT_EQ(f.m_videoInfo.m_alarmCode.GetValue(), 9);
    EXPECT_TRUE(data->m_videoFingerprint.empty());
    EXPECT_TRUE(data->m_finalFingerprint.empty());

    // In operation order, only this file's; an unknown type stays absent.
    ASSERT_EQ(data->m_actions.Count(), 3u);
    const XAuditAction* a = data->m_actions.First();
    EXPECT_EQ(a->m_user.m_name.GetValueUtf8(), "amy");
    EXPECT_EQ(a->m_actionType.GetValue(), XActionType::Download);
    a = XList<XAuditAction>::Next(a);
    EXPECT_EQ(a->m_actionTime.GetValue(), 1700000300);
    EXPECT_EQ(a->m_actionType.GetValue(), XActionType::Snapshot);
    a = XList<XAuditAction>::Next(a);
    EXPECT_FALSE(a->m_actionType.IsPresent());

    // The 64-bit trigger id selects the alarms in full.
    ASSERT_EQ(data->m_tags.Count(), 2u);
    const XAuditVideo* tag = data->m_tags.First();
    EXPECT_EQ(tag->m_alarmId.GetValue(), 5000000000LL);
    EXPECT_EQ(tag->m_alarmCode.GetValue(), 11);
    EXPECT_EQ(tag->m_videoCreated.GetValue(), 1700000010);
    EXPECT_EQ(tag->m_trigerId.GetValue(), 4);
    EXPECT_TRUE(tag->m_alarmOn.GetValue());
    EXPECT_EQ(tag->m_description.GetValueUtf8(), "door");
    EXPECT_FALSE(XList<XAuditVideo>::Next(tag)->m_alarmOn.GetValue());
}

TEST_F(AuditReaderTest, CreationPlaceAndTriggerCases)
{
    struct Case
    {
        const char* name;
        const char* place;
        long long trigger;
        const char* hostName; // nullptr: absent
        const char* hostUser;
        size_t tags;
    };
    const Case cases[] = {
        {"computer and user", "PC-7 / jane", 0, "PC-7", "jane", 0},
        {"user only", "jane", 0, nullptr, "jane", 0},
        {"second slash stays in the user", " a/b/c ", 0, "a", "b/c", 0},
        {"trigger with one alarm", "x/y", 42, "x", "y", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = Touch(dir.File("a.mkv"));
        MakeAuditDatabase(dir.File("ActivityLog.dat"), AuditFileRow(1, "a.mkv", c.trigger, c.place) +
                                                     "INSERT INTO T_SYSTEM_ALARMS VALUES(42,1,2,3,'true','d');");
        CAuditTrailReader reader;
        CXAuditDataWrapper* data = nullptr;
        ASSERT_EQ(reader.GetAuditData(file, data), 0);
        const XAuditHost& host = data->m_file.m_host;
        EXPECT_EQ(host.m_name.IsPresent(), c.hostName != nullptr);
        if (c.hostName)
        {
            EXPECT_EQ(host.m_name.GetValueUtf8(), c.hostName);
        }
        EXPECT_EQ(host.m_user.GetValueUtf8(), c.hostUser);
        EXPECT_EQ(data->m_tags.Count(), c.tags);
    }
}

TEST_F(AuditReaderTest, CachesFoundDataAndNotFailures)
{
    const std::string file = Touch(m_dir.File("a.mkv"));
    CAuditTrailReader reader;
    CXAuditDataWrapper* data = nullptr;
    EXPECT_EQ(reader.GetAuditData(file, data), 1);
    MakeAuditDatabase(m_dir.File("ActivityLog.dat"), AuditFileRow(1, "a.mkv"));
    ASSERT_EQ(reader.GetAuditData(file, data), 0);
    fs::remove(m_dir.File("ActivityLog.dat"));
    CXAuditDataWrapper* again = nullptr;
    ASSERT_EQ(reader.GetAuditData(file, again), 0);
    EXPECT_EQ(again, data);
}

TEST_F(AuditReaderTest, SnapshotTrailComesFromTheFileAndFallsBackToTheDatabase)
{
    const std::vector<uint8_t> picture = MakeJpeg(m_dir, 64, 48);
    ASSERT_FALSE(picture.empty());
    const std::string plain = m_dir.File("plain.JPG");
    const std::string signedPath = m_dir.File("signed.jpeg");
    WriteBytes(plain, picture);
    WriteBytes(signedPath, picture);
    MakeAuditDatabase(m_dir.File("ActivityLog.dat"), AuditFileRow(1, "PLAIN.jpg"));

    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    XAuditTrail doc;
    doc.m_data.m_file.m_fileName.SetValue(L"signed.jpeg");
    XAuditAction* action = doc.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Snapshot);
    action->m_user.m_name.SetValue(L"operator");
    ASSERT_TRUE(doc.SignFile(signedPath, true, keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0));
    doc.UpdateChecksum(false);
    ASSERT_TRUE(doc.WriteToFile(signedPath));

    CAuditTrailReader reader;
    CXAuditDataWrapper* data = nullptr;
    ASSERT_EQ(reader.GetAuditData(plain, data), 0);
    EXPECT_EQ(data->m_file.m_fileName.GetValueUtf8(), "PLAIN.jpg");
    EXPECT_TRUE(data->m_finalFingerprint.empty());

    ASSERT_EQ(reader.GetAuditData(signedPath, data), 0);
    EXPECT_EQ(data->m_file.m_fileName.GetValueUtf8(), "signed.jpeg");
    EXPECT_EQ(data->m_finalFingerprint, doc.m_checksum.GetValueUtf8());
    std::vector<uint8_t> signature(600);
    signature.resize(Base64Decode(doc.m_data.m_videoChecksum.GetValueUtf8(), signature.data(), signature.size()));
    WriteBytes(m_dir.File("sig.bin"), signature);
    const std::string sha1 = RunCommand("openssl dgst -sha1 -r '" + m_dir.File("sig.bin") + "' | cut -c1-40");
    std::string ours;
    for (char c : data->m_videoFingerprint)
        if (c != ':')
            ours.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    EXPECT_EQ(ours + "\n", sha1);
    ASSERT_EQ(data->m_actions.Count(), 1u);
    EXPECT_EQ(data->m_actions.First()->m_user.m_name.GetValueUtf8(), "operator");
}

// The audit databases of a real recorder: found on the way up from the
// recording, "ActivityLog.dat" searched all the way up before
// "AuditTrail.db", read as they lie and never written. Camera names in the
// system's code page read as the names they are. The same data in an
// SQLite 3 file gives the same answers.
TEST_F(AuditReaderTest, TheRecordersOwnDatabasesAreFoundAndRead)
{
    for (const SFixtureGeneration& generation : kFixtureGenerations)
    {
        SCOPED_TRACE(generation.name);
        TempDir dir;
        ASSERT_TRUE(generation.make("ActivityLog", dir.File("a/ActivityLog.dat")));
        ASSERT_TRUE(generation.make("AuditTrail", dir.File("b/AuditTrail.db")));
        ASSERT_TRUE(generation.make("ActivityLog", dir.File("c/ActivityLog.dat")));
        ASSERT_TRUE(generation.make("AuditTrail", dir.File("c/cam12/AuditTrail.db")));
        const std::string before = DatabaseHashes(dir.Path());
        struct Case
        {
            const char* recording;
            int result;
            const char* camera;
            const char* hostName;
            const char* hostUser;
            const char* owner;
            size_t actions;
            size_t tags;
        };
        const Case cases[] = {
            {"a/rec_0002.jpg", 0, "Porte arri\xC3\xA8re", nullptr, "jdupont", "admin", 1, 0},
            {"a/cam1/rec_0003.mkv", 0,
             "Entr\xC3\xA9"
             "e principale",
             "PC-ACCUEIL", "operateur", "admin", 2, 0},
            {"a/rec_0001.mkv", 0, "Toit", nullptr, "jdupont", "admin", 4, 2},
            {"b/cam12/old_0003.mkv", 0,
             "Stra\xC3\x9F"
             "e",
             "PC-ACCUEIL", "operateur", "M. M\xC3\xBCller", 8, 0},
            {"c/cam12/old_0003.mkv", 2, nullptr, nullptr, nullptr, nullptr, 0, 0},
            {"d/rec_0001.mkv", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.recording);
            const std::string file = Touch(dir.File(c.recording));
            CAuditTrailReader reader;
            CXAuditDataWrapper* data = nullptr;
            ASSERT_EQ(reader.GetAuditData(file, data), c.result);
            if (c.result != 0)
                continue;
            const XAuditFile& f = data->m_file;
            ASSERT_EQ(f.m_cameras.Count(), 1u);
            EXPECT_EQ(f.m_cameras.First()->m_name.GetValueUtf8(), c.camera);
            EXPECT_EQ(f.m_host.m_name.IsPresent(), c.hostName != nullptr);
            if (c.hostName)
                EXPECT_EQ(f.m_host.m_name.GetValueUtf8(), c.hostName);
            EXPECT_EQ(f.m_host.m_user.GetValueUtf8(), c.hostUser);
            EXPECT_EQ(f.m_videoInfo.m_user.m_name.GetValueUtf8(), c.owner);
            EXPECT_EQ(data->m_actions.Count(), c.actions);
            EXPECT_EQ(data->m_tags.Count(), c.tags);
        }
        EXPECT_EQ(DatabaseHashes(dir.Path()), before);
    }
}
