// Information, passwords and fragment export through the receiver
// library's C interface, loaded with dlopen as the program loads it: the
// password rules of the display frame and the player window, the record
// the playback page reads, a fragment job in UTF-16 with its callbacks,
// and a log that never sees a password.
#include "tests/receiver/support/CoreLibrary.h"
#include "tests/receiver/support/InfoFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "media/CSelvoRecFilter.h"
#include "media/MediaResult.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// The log callback has no context argument, so its lines gather in globals. Nothing clears them,
// so a search also covers what earlier tests in the same process logged.
std::mutex g_logLock;
std::vector<std::string> g_log; // guarded by g_logLock

// A null tag or text becomes an empty string, since building a std::string from null is undefined.
void CollectLog(uint32_t, uint32_t, const char* tag, const char* text)
{
    std::scoped_lock lock(g_logLock);
    g_log.push_back(std::string(tag ? tag : "") + " " + (text ? text : ""));
}

// Holds the lock for the whole scan, so a line arriving meanwhile cannot move the vector's
// storage. The tag is searched along with the text.
bool LogMentions(const std::string& text)
{
    std::scoped_lock lock(g_logLock);
    for (const std::string& line : g_log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Widens byte by byte, which is right for ASCII alone: a two-byte UTF-8 character would turn into
// two wrong units. The paths given here must therefore be ASCII.
std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// The context is the caller's int, which has to outlive the job. The answer is 1 on each call, and
// the jobs below are expected to run to their end with it.
int CountProgress(void* ctx, uint64_t, uint64_t, uint64_t)
{
    ++*static_cast<int*>(ctx);
    return 1;
}

// Has the shape of OpenSSL's pass phrase callback. It writes no terminating zero; the returned
// length marks the end. For the 14 characters of "phrase-for-key", a size of 8 would copy 8 and
// return 8.
int GivePhrase(char* buffer, int size, int, void* user)
{
    const std::string phrase = *static_cast<const std::string*>(user);
    const int length = std::min<int>(size, static_cast<int>(phrase.size()));
    std::memcpy(buffer, phrase.data(), static_cast<size_t>(length));
    return length;
}
} // namespace

class RcvInfoLibraryTest : public ::testing::Test
{
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so m_handle may still be
    // 0 there.
    void SetUp() override
    {
        ASSERT_TRUE(m_lib.IsOpen());
        QB_REQUIRE(m_fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
        // The exported names lack the PemoRcv prefix of the header's declarations. The casts take
        // their types from those declarations, so the compiler cannot notice a wrong name; the
        // null check below has to.
        m_getInfo = reinterpret_cast<decltype(m_getInfo)>(m_lib.Symbol("GetRecordingInfo"));
        m_setPassword = reinterpret_cast<decltype(m_setPassword)>(m_lib.Symbol("SetRecMaterialPassword"));
        m_getPassword = reinterpret_cast<decltype(m_getPassword)>(m_lib.Symbol("GetRecMaterialPassword"));
        m_hasPassword = reinterpret_cast<decltype(m_hasPassword)>(m_lib.Symbol("HasRecMaterialPassword"));
        m_extract = reinterpret_cast<decltype(m_extract)>(m_lib.Symbol("ExtractFileEx"));
        ASSERT_TRUE(m_getInfo && m_setPassword && m_getPassword && m_hasPassword && m_extract);
        const uint32_t record[2] = {0, 1};
        m_handle = m_lib.CreateReceiver(record, PEMO_RCV_INTERFACE_VERSION, CollectLog);
        ASSERT_NE(m_handle, 0u);
    }
    void TearDown() override
    {
        if (m_handle != 0)
            m_lib.DeleteReceiver(m_handle);
    }
    int32_t Info(const std::string& file, ReceiverRecordingInfo* info)
    {
        return m_getInfo(m_handle, file.c_str(), info, nullptr, nullptr, 0);
    }

    // Declaration order matters: m_fixtures is built from m_dir's path, and m_lib, declared first,
    // is destroyed last.
    CCoreLibrary m_lib;
    TempDir m_dir;
    CInfoFixtures m_fixtures{m_dir.Path()};
    PemoRcvHandle m_handle = 0;
    // decltype does not evaluate its operand, so naming the header's function gives the pointer
    // type without linking against it.
    decltype(&::PemoRcvGetRecordingInfo) m_getInfo = nullptr;
    decltype(&::PemoRcvSetRecMaterialPassword) m_setPassword = nullptr;
    decltype(&::PemoRcvGetRecMaterialPassword) m_getPassword = nullptr;
    decltype(&::PemoRcvHasRecMaterialPassword) m_hasPassword = nullptr;
    decltype(&::PemoRcvExtractFileEx) m_extract = nullptr;
};

// Takes each file through four states: no password, a refused one, the right one, and cleared
// again. Information is refused with E_ACCESSDENIED, while the password calls answer 20.
TEST_F(RcvInfoLibraryTest, PasswordsGateTheInformationOfProtectedRecordings)
{
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "right-pass";
    const std::string path = m_fixtures.RecImage("enc", encrypted);
    const std::string mkv = m_fixtures.Matroska("mkvenc", "mkv-right");
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(mkv.empty());
    // Another spelling of the same file.
    const std::string other = m_dir.Path() + "/./sub/../enc.rec";
    // The other spelling passes through sub/.., which the file system can resolve only if sub
    // exists.
    std::filesystem::create_directory(m_dir.File("sub"));

    for (const std::string& file : {path, mkv})
    {
        SCOPED_TRACE(file);
        const std::string right = file == path ? "right-pass" : "mkv-right";
        ReceiverRecordingInfo info = {};
        char buffer[511] = {};
        EXPECT_EQ(Info(file, &info), E_ACCESSDENIED);
        EXPECT_EQ(m_getPassword(m_handle, file.c_str(), buffer, sizeof buffer), 20);
        EXPECT_EQ(m_hasPassword(m_handle, file.c_str()), 20);
        EXPECT_EQ(m_setPassword(m_handle, file.c_str(), "wrong-pass"), 20);
        EXPECT_EQ(m_hasPassword(m_handle, file.c_str()), 20) << "a refused password is not held";
        EXPECT_EQ(Info(file, &info), E_ACCESSDENIED);
        EXPECT_EQ(m_setPassword(m_handle, file.c_str(), right.c_str()), 0);
        EXPECT_EQ(m_hasPassword(m_handle, file.c_str()), 0);
        ASSERT_EQ(Info(file, &info), 0);
        // Both low bits must be set; a value with just one of them would fail.
        EXPECT_EQ(info.flags & 3u, 3u);
        EXPECT_EQ(info.record_size, sizeof(ReceiverRecordingInfo));
        EXPECT_EQ(info.width, 176u);
        ASSERT_NE(info.info_text, nullptr);
        ASSERT_EQ(m_getPassword(m_handle, file.c_str(), buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer), right);
        // The size must leave room for the terminating zero: "right-pass" has 10 characters, so 10
        // gives 18 and 11 gives 0.
        EXPECT_EQ(m_getPassword(m_handle, file.c_str(), buffer, static_cast<uint32_t>(right.size())), 18);
        EXPECT_EQ(m_getPassword(m_handle, file.c_str(), buffer, static_cast<uint32_t>(right.size() + 1)), 0);
        if (file == path)
        {
            EXPECT_EQ(Info(other, &info), 0) << "names normalising alike share the password";
            ASSERT_EQ(m_getPassword(m_handle, other.c_str(), buffer, sizeof buffer), 0);
            EXPECT_EQ(m_hasPassword(m_handle, other.c_str()), 0);
        }
        // A null password clears the stored one, and the checks after it expect the same answers
        // as at the start.
        EXPECT_EQ(m_setPassword(m_handle, file.c_str(), nullptr), 0);
        EXPECT_EQ(Info(file, &info), E_ACCESSDENIED);
        EXPECT_EQ(m_getPassword(m_handle, file.c_str(), buffer, sizeof buffer), 20);
        EXPECT_EQ(m_hasPassword(m_handle, file.c_str()), 20);
    }
    ReceiverRecordingInfo info = {};
    // A file that does not exist gives 30 from both calls, distinct from the 20 of a missing
    // password. A null record, a null name or an unknown handle gives 11.
    EXPECT_EQ(Info(m_dir.File("missing.rec"), &info), 30);
    EXPECT_EQ(m_setPassword(m_handle, m_dir.File("missing.rec").c_str(), "x"), 30);
    EXPECT_EQ(m_getInfo(m_handle, path.c_str(), nullptr, nullptr, nullptr, 0), 11);
    EXPECT_EQ(m_getInfo(m_handle + 1000, path.c_str(), &info, nullptr, nullptr, 0), 11);
    EXPECT_EQ(m_hasPassword(m_handle + 1000, path.c_str()), 11);
    EXPECT_EQ(m_hasPassword(m_handle, nullptr), 11);

    // The refused password is looked for too, since a failed attempt must not reach the log
    // either.
    for (const char* secret : {"right-pass", "wrong-pass", "mkv-right"})
        EXPECT_FALSE(LogMentions(secret)) << secret;
}

TEST_F(RcvInfoLibraryTest, AFragmentJobInUtf16WithItsCallbacks)
{
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("job", signer));
    // The program's key is kept encrypted under a pass phrase.
    const std::string phrase = "phrase-for-key";
    // Reads the key file that MakeSigner leaves in the directory, so the signer has to be made
    // first. The check below stops the test if openssl gave no encrypted key.
    const std::string encryptedKey =
        RunCommand("openssl pkey -in '" + m_dir.File("job_key.pem") + "' -aes256 -passout pass:" + phrase);
    ASSERT_NE(encryptedKey.find("ENCRYPTED"), std::string::npos);
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "in-pass";
    const std::string rec = m_fixtures.RecImage("jobin", encrypted);
    const std::string mkv = m_fixtures.Matroska("jobmkv");
    // The job has a field for the output password but none is set for the input, so the input's
    // password must be stored on the handle beforehand.
    ASSERT_EQ(m_setPassword(m_handle, rec.c_str(), "in-pass"), 0);

    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char16_t* m_outputPassword;
        std::string m_output;
        int32_t m_result; // 9: written, from a source with no signature to check
    } rows[] = {
        {"rec with the stored password, protected anew", rec, u"out-pass", m_dir.File("frag.rec"), 0},
        {"Matroska, signed", mkv, nullptr, m_dir.File("frag.mkv"), 9},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // The job keeps raw pointers, so these strings need names that live until the extract call
        // returns; c_str() on a temporary would dangle.
        const std::u16string input = Utf16(row.m_input);
        const std::u16string output = Utf16(row.m_output);
        FragmentJob job = {};
        job.input_name = input.c_str();
        job.output_name = output.c_str();
        job.output_password = row.m_outputPassword;
        // The range runs from period 15 to period 35 after the recording's start, 20 periods in
        // all.
        job.start = kTestStart + 15 * kTestPeriod;
        job.end = kTestStart + 35 * kTestPeriod;
        job.certificate_pem = signer.certificatePem.c_str();
        job.key_pem = encryptedKey.data();
        job.key_length = static_cast<uint32_t>(encryptedKey.size());
        job.pass_phrase_cb = GivePhrase;
        // The cast is needed because the field is a plain void pointer; GivePhrase only reads the
        // string through it.
        job.pass_phrase_user = const_cast<std::string*>(&phrase);
        int calls = 0;
        ASSERT_EQ(m_extract(m_handle, &job, CountProgress, &calls), row.m_result);
        EXPECT_GE(calls, 2);
        CSelvoRecFilter reader;
        // The fragment is opened with its new password, not the input's "in-pass"; the Matroska
        // row set none, so it is opened without one.
        reader.SetPassword(row.m_outputPassword ? "out-pass" : nullptr);
        EXPECT_EQ(reader.LoadFromPath(row.m_output), S_OK);
    }
    // Searched after both rows, so the input password, the output password and the key's phrase
    // are checked against the lines of both jobs.
    EXPECT_FALSE(LogMentions("in-pass"));
    EXPECT_FALSE(LogMentions("out-pass"));
    EXPECT_FALSE(LogMentions(phrase));
}
