// The program's SQL functions on both function sets, run through a link
// as any statement would run them.
#include "db/DBFunctions.h"

#include "base/CLCMD5.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBNamedEvents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace
{
// The first value of the first row, "<null>" for NULL, "ERR: text" on failure.
std::string Eval(CDBLocalLink& link, const std::string& sql)
{
    CDBRecord rec(&link);
    // Many of the statements contain %s or %% for the SQL functions to read. Passed as an
    // argument, they reach the engine unchanged.
    if (rec.Query("%s", sql.c_str()) != kDBOk)
        return "ERR: " + rec.GetErrorMessage();
    // A missing row and a NULL value give the same answer, so a test that expects <null> does not
    // tell them apart.
    if (rec.IsEmpty() || rec.GetFieldAt(0).IsNull())
        return "<null>";
    return rec.GetFieldAt(0).AsString();
}

// A statement with the text Eval must return for it on each function set. A null pointer in either
// column means that the set lacks the function, and SQLite itself must then reject the call.
struct FunctionCase
{
    const char* sql;
    const char* set2; // null: absent from that set
    const char* set3;
};

// The sets differ in how they show a 32-bit half: 4294967295 has all its low bits set, which set 2
// returns as 4294967295 and set 3 as the signed -1. 4294967296 is one more, so its low half is 0
// and its high half 1. For format_opt the last argument picks one of the options split by @@, and
// the values of earlier options are skipped: with 2, A%s uses up x, so B%s%s prints y and z and
// gives Byz.
const FunctionCase kCases[] = {
    {"SELECT strlocaltime(0)", "", ""},
    {"SELECT strlocaltime(NULL)", "", ""},
    {"SELECT strlocaltime(-5)", "ERR: Incorrect argument.", "ERR: Incorrect argument."},
    {"SELECT lo32('4294967296')", "0", "0"},
    {"SELECT hi32('4294967296')", "1", "1"},
    {"SELECT lo32(4294967295)", "4294967295", "-1"},
    {"SELECT hi32(-1)", "4294967295", "-1"},
    {"SELECT lo32(4294967295) = 4294967295", "1", "0"},
    {"SELECT pk_index('pk')", "0", "0"},
    {"SELECT pk_index('nopk')", "-1", "-1"},
    {"SELECT pk_index('missing')", "<null>", "<null>"},
    {"SELECT pk_name('pk')", "id", "id"},
    {"SELECT pk_name('nopk')", "<null>", "<null>"},
    {"SELECT index_count('nopk')", "3", "3"},
    {"SELECT index_count('missing')", "0", "0"},
    {"SELECT index_column_count('nopk', 0)", "2", "2"},
    {"SELECT index_column('nopk', 0, 1)", "b", "b"},
    {"SELECT index_column('nopk', 0, 2)", "<null>", "<null>"},
    {"SELECT index_column_count('nopk', 1)", "2", "1"},
    {"SELECT index_column('nopk', 2, 0)", "<null>", "a"},
    {"SELECT regexp('[a-c^-]+$', 'x-b^')", "1", "1"},
    {"SELECT index_column_count('missing', 0)", "<null>", "<null>"},
    {"SELECT length(randstrex(5, 5, 1)) || ':' || (randstrex(5, 5, 1) GLOB '[a-zA-Z][a-zA-Z][a-zA-Z][a-zA-Z][a-zA-Z]')",
     "5:1", "5:1"},
    {"SELECT randstrex(0, 0, 1)", "", ""},
    {"SELECT length(randstrex(1200, 1500, 1))", "999", "999"},
    {"SELECT set_event('no such event')", "-1", "-1"},
    {"SELECT get_event_state('no such event')", "-1", "-1"},
    {"SELECT sync_object('id1')", "-1", "-1"},
    {"SELECT pop_last_mod_query()", "SELECT pop_last_mod_query()", "SELECT pop_last_mod_query()"},
    {"SELECT get_user() || '|' || get_ipaddress() || '|' || get_timestamp()", "||0", "||0"},
    {"SELECT change_pass('a', 'b', 'c')", "ERR: Function not initialized.", "ERR: Function not initialized."},
    {"SELECT convert_id(10, 1, 2, 0, 0)", "1073741834", nullptr},
    {"SELECT convert_id(0, 0, 0, 1, 1)", "3221225472", nullptr},
    {"SELECT format('%s-%s', 'a', 'b')", "a-b", "a-b"},
    {"SELECT format('100%% %s', NULL)", "100% (null)", "100% (null)"},
    {"SELECT format('%d', 1)", "ERR: Invalid argument type specifier. Only '%s' are allowed!",
     "ERR: Invalid argument type specifier. Only '%s' are allowed!"},
    {"SELECT format('%s')", "ERR: Improper argument count in format string!",
     "ERR: Improper argument count in format string!"},
    {"SELECT format()", "<null>", "<null>"},
    {"SELECT format_opt('A%s@@B%s%s', 'x', 'y', 'z', 2)", "Byz", "Byz"},
    {"SELECT format_opt('A%s@@B%s%s', 'x', 'y', 'z', 1)", "Ax", "Ax"},
    {"SELECT format_opt('A%s@@B%s%s', 'x', 'y', 'z', 3)",
     "ERR: Selected option number is greater than available options count!",
     "ERR: Selected option number is greater than available options count!"},
    {"SELECT format_opt('A%s@@B%s%s', 'x', 'y', 'z', -1)", "ERR: Selected option number is incorrect!",
     "ERR: Selected option number is incorrect!"},
    {"SELECT format_opt('A%s', 'x', 0)", "ERR: Option number must be grater than zero!",
     "ERR: Option number must be grater than zero!"},
    {"SELECT format_opt('A%s', 1)", "ERR: Improper argument count in format string!",
     "ERR: Improper argument count in format string!"},
    {"SELECT regexp('^ab', 'xab', 'abc')", "1", "1"},
    {"SELECT regexp('^ab', 'xab')", "0", "0"},
    {"SELECT regexp('a(b', 'x')", "ERR: unmatched ()", "ERR: unmatched ()"},
    {"SELECT regexp('[z-a]', 'x')", "ERR: invalid [] range", "ERR: invalid [] range"},
    {"SELECT regexp('*a', 'x')", "ERR: ?+* follows nothing", "ERR: ?+* follows nothing"},
    {"SELECT regexp('a**', 'x')", "ERR: nested *?+", "ERR: nested *?+"},
    {"SELECT regexp('(^)*', 'x')", "ERR: *+ operand could be empty", "ERR: *+ operand could be empty"},
    {"SELECT regexp('ab\\', 'x')", "ERR: trailing \\", "ERR: trailing \\"},
    {"SELECT regexp('[ab', 'x')", "ERR: unmatched []", "ERR: unmatched []"},
    {"SELECT regexp('\\d+\\b\\u', 'id 42 X')", "1", "1"},
    {"SELECT regexp('\\<cam\\>', 'a camera')", "0", "0"},
    {"SELECT regexp('\\<cam\\>', 'a cam 1')", "1", "1"},
    {"SELECT regexp('a{2}', 'a{2}')", "1", "1"},
    {"SELECT regexp('[]x]', ']')", "1", "1"},
    {"SELECT regexp('ABC', 'abc')", "0", "0"},
    {"SELECT regexp('x')", "ERR: Invalid argument count for regexp function",
     "ERR: Invalid argument count for regexp function"},
    // NULL reaches the matcher, which refuses it with an empty text.
    {"SELECT regexp(NULL, 'x')", "ERR: ", "ERR: "},
    {"SELECT regexp('x', NULL)", "ERR: ", "ERR: "},
    {"SELECT regexp('x', 'y', NULL, 'x')", "ERR: ", "ERR: "},
    {"SELECT regexp('x', 'x', NULL)", "1", "1"},
    // Nested repetition that backtracking matchers take exponential time on.
    {"SELECT regexp('(x+x+)+y', 'xxxxxxxxxxxxxxxxxxxxxxxxx')", "0", "0"},
    {"SELECT regexp('(x+x+)+y', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy')", "1", "1"},
    {"SELECT regexp('^(a|aa)+$', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab')", "0", "0"},
    // Word starts and ends beside other atoms.
    {"SELECT regexp('^\\<cam', 'camera')", "1", "1"},
    {"SELECT regexp('a\\> b', 'a b')", "1", "1"},
    {"SELECT regexp('a\\>', 'ab')", "0", "0"},
    {"SELECT regexp('\\<.', '  x')", "1", "1"},
    {"SELECT regexp('\\<.', '  ')", "0", "0"},
    {"SELECT regexp('\\>.$', 'ab ')", "1", "1"},
    {"SELECT regexp('\\<[^a]', 'a b')", "1", "1"},
    {"SELECT regexp('\\<[^a]', 'a a')", "0", "0"},
    {"SELECT regexp('x\\<?y', 'xy')", "1", "1"},
    {"SELECT regexp('^\\<a\\>$', 'a')", "1", "1"},
    // Any character, the line feed among them; classes on wide characters.
    {"SELECT regexp('a.b', 'a' || char(10) || 'b')", "1", "1"},
    {"SELECT regexp('^\\u\\l+$', 'Éta')", "1", "1"},
    {"SELECT regexp('^\\w+$', 'naïve_1')", "1", "1"},
    {"SELECT regexp('[é-ë]', 'café')", "1", "1"},
    {"SELECT regexp('a|b|(', 'a')", "ERR: unmatched ()", "ERR: unmatched ()"},
    {"SELECT scratch(3, 'I') || ',' || scratch(3) || ',' || scratch(3, 'D') || ',' || scratch(3, 40) || ',' || "
     "scratch(3, 'I')",
     "0,1,1,0,40", "0,1,1,0,40"},
    {"SELECT scratch(128)", "ERR: Scratch index out of range.", "ERR: Scratch index out of range."},
    {"SELECT scratch()", "<null>", "<null>"},
    {"SELECT getvolume('C:\\dir\\f.txt')", "C:", "C:"},
    {"SELECT getvolume('\\\\server\\share\\f')", "server", "server"},
    {"SELECT getvolume('//host/share')", "host", "host"},
    {"SELECT getvolume('\\\\\\x')", "", ""},
    {"SELECT getvolume('/plain/path')", "", ""},
    {"SELECT open_listener(1)", "ERR: FATAL: User function not defined!", "ERR: FATAL: User function not defined!"},
    {"SELECT info('?')", "2", "2"},
    {"SELECT info('')", "2", "2"},
    {"SELECT info(1, 'param_name')", "TCP_DB_TRANSFER", "TCP_DB_TRANSFER"},
    {"SELECT info(2, 'PARAM_DESCR')", "Count of modification queries", "Count of modification queries"},
    {"SELECT info(1)", "ERR: Second argument not specified", "ERR: Second argument not specified"},
    {"SELECT info(1, 'x')", "ERR: Invalid argument", "ERR: Invalid argument"},
    {"SELECT info('tcp_db_transfer')", "1", "ERR: Option is not supported."},
    {"SELECT info('CHANGES_COUNT')", "0", "0"},
    {"SELECT info()", "ERR: Invalid argument count", "ERR: Invalid argument count"},
    {"SELECT md5('')", "d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
    {"SELECT md5(NULL)", "<null>", "<null>"},
    {"SELECT md5('a', 'b')", "ERR: wrong number of arguments to function md5()", "<null>"},
    {"SELECT md5sum(v) FROM (SELECT 'a' AS v UNION ALL SELECT NULL UNION ALL SELECT 'bc')",
     "900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f72"},
    {"SELECT md5sum(v) FROM (SELECT 1 AS v) WHERE 0", "<null>", "<null>"},
    {"SELECT maxstr(v) FROM (SELECT 'b' AS v UNION ALL SELECT NULL UNION ALL SELECT 'é' UNION ALL SELECT 'z')", "é",
     "é"},
    {"SELECT maxstr(v) FROM (SELECT NULL AS v)", "<null>", "<null>"},
    {"SELECT utf8upper('abc äöü ÿ ǆ ɘ ა ᾀ ｚ ς')", "ABC ÄÖÜ Ÿ Ǆ Ǝ Ⴀ ᾈ Ｚ ς", "ABC ÄÖÜ Ÿ Ǆ Ǝ Ⴀ ᾈ Ｚ ς"},
    {"SELECT utf8lower('ABC ÄÖÜ Ÿ Ǆ Ⴀ Ｚ')", "abc äöü ÿ ǆ ა ｚ", "abc äöü ÿ ǆ ა ｚ"},
    {"SELECT utf8upper(NULL)", "<null>", "<null>"},
    {"SELECT utf8lower('')", "", ""},
    {"SELECT to_dwc('streamd.md.12.level')", "streamd.md.$.level", "streamd.md.$.level"},
    {"SELECT to_dwc('a1b22')", "a1b22", "a$b$"},
    {"SELECT to_dwc('data7x9')", "data$x9", "data$x$"},
    {"SELECT dwc_cmp('streamd.md.$.level', 'streamd.md.7.level')", "1", nullptr},
    {"SELECT dwc_cmp('x$', 'x')", "0", nullptr},
    {"SELECT dwc_cmp('x$', 'x12')", "1", nullptr},
    {"SELECT dwc_cmp('x$y', 'xy')", "1", nullptr},
    {"SELECT dwc_cmp('ab', 'abc')", "0", nullptr},
    {"SELECT encrypt_aes(NULL, 1)", "<null>", "<null>"},
    {"SELECT encrypt_aes('x', 3)", "ERR: encrypt_aes failed.", "ERR: encrypt_aes_v3 failed."},
    {"SELECT length(encrypt_aes('', 1))", "39", "39"},
    {"SELECT length(encrypt_aes('0123456789', 1))", "71", "71"},
    {"SELECT substr(encrypt_aes('x', 2), 1, 7)", "aes256:", "aes256:"},
};

// Each test runs once for each function set, with the engine constant as its parameter.
class FunctionsTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        // An in-memory database belongs to its one connection, so each test starts with an empty
        // schema and leaves no file behind.
        ASSERT_TRUE(m_link.Open(":memory:", false, 3000, GetParam()));
        CDBRecord rec(&m_link);
        // nopk has a key of two columns, for which pk_index gives -1 and pk_name gives NULL. Its
        // index count of 3 is made up of the indexes SQLite creates for UNIQUE and for PRIMARY
        // KEY, and ixab.
        ASSERT_EQ(rec.Query("CREATE TABLE pk (id INTEGER PRIMARY KEY, v);"
                            "CREATE TABLE nopk (a, b, u UNIQUE, PRIMARY KEY (a, b));"
                            "CREATE INDEX ixab ON nopk (a, b);"),
                  kDBOk);
    }
    CDBLocalLink m_link;
};
} // namespace

// regexp takes its values from left to right and stops at the first match. So ('x', 'x', NULL)
// gives 1, as the NULL is not reached, while ('x', 'y', NULL, 'x') fails at the NULL before it
// gets to the last value.
TEST_P(FunctionsTest, Table)
{
    const bool set2 = GetParam() == kDBEngineV2;
    // The cases share one link and run in table order. The scratch case needs slot 3 to be 0
    // still, because each call returns the value from before its change: 'I' returns 0 and leaves
    // 1, the plain read returns 1, 'D' returns 1 and leaves 0, storing 40 returns 0, and the last
    // 'I' returns 40. A case added earlier must not touch that slot.
    for (const FunctionCase& c : kCases)
    {
        SCOPED_TRACE(c.sql);
        // Some functions exist in both sets with different results: to_dwc('a1b22') stays as it is
        // on set 2 and becomes a$b$ on set 3.
        const char* expected = set2 ? c.set2 : c.set3;
        std::string got = Eval(m_link, c.sql);
        if (expected)
        {
            EXPECT_EQ(got, expected);
        }
        else
        {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix; the name of the function follows it in SQLite's message.
            EXPECT_EQ(got.rfind("ERR: no such function", 0), 0u) << got;
        }
    }
}

TEST_P(FunctionsTest, StrLocalTimeMatchesTheCLibrary)
{
    const time_t t = 1700000000;
    std::tm tm{};
    // The expected text is built in the time zone of the running process, so the test does not
    // depend on where it runs.
    localtime_r(&t, &tm);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(Eval(m_link, "SELECT strlocaltime(1700000000)"), expected);
}

TEST_P(FunctionsTest, RandomBytesHaveNoLineBreaks)
{
    for (int i = 0; i < 50; ++i)
    {
        CDBRecord rec(&m_link);
        // The table's cases pass 1 as the third argument and get letters. With 0 the content is
        // open, so each of the 50 samples is held only to the maximum length and to having no line
        // break.
        ASSERT_EQ(rec.Query("SELECT randstrex(2, 9, 0) AS r;"), kDBOk);
        std::string r = rec.GetField("r").AsString();
        EXPECT_LE(r.size(), 9u);
        EXPECT_EQ(r.find_first_of("\r\n"), std::string::npos);
    }
}

TEST_P(FunctionsTest, NamedEventsActOnTheProcessTable)
{
    // Registers the name in a table of the process, where the SQL functions look it up; for an
    // unknown name they answer -1.
    auto event = CreateDBNamedEvent("qb.test.event");
    EXPECT_EQ(Eval(m_link, "SELECT get_event_state('qb.test.event')"), "0");
    EXPECT_EQ(Eval(m_link, "SELECT set_event('qb.test.event')"), "1");
    // The C++ object and the SQL functions act on the same event, so a change made on one side is
    // visible on the other.
    EXPECT_TRUE(event->IsSet());
    EXPECT_EQ(Eval(m_link, "SELECT get_event_state('qb.test.event')"), "1");
    EXPECT_EQ(Eval(m_link, "SELECT reset_event('qb.test.event')"), "1");
    EXPECT_FALSE(event->IsSet());
    // Reports success, yet the event reads as unset right after, so a pulse cannot be detected
    // later through its state.
    EXPECT_EQ(Eval(m_link, "SELECT pulse_event('qb.test.event')"), "1");
    EXPECT_FALSE(event->IsSet());
    // sync_object gets no event name as an argument; it sets the event registered under this one.
    auto sync = CreateDBNamedEvent("SELVO_ASF_SYNC_OBJECT_EVENT");
    EXPECT_EQ(Eval(m_link, "SELECT sync_object('x:1')"), "1");
    EXPECT_TRUE(sync->IsSet());
    // The table outlives the test, so names left in it would still be found by later tests in the
    // same process.
    RemoveDBNamedEvent("SELVO_ASF_SYNC_OBJECT_EVENT");
    RemoveDBNamedEvent("qb.test.event");
    // The object is still held by event, but the lookup goes by name, so after the removal it
    // counts as unknown.
    EXPECT_EQ(Eval(m_link, "SELECT set_event('qb.test.event')"), "-1");
}

TEST_P(FunctionsTest, Md5FileReadsRegularFilesOnly)
{
    TempDir dir;
    const std::string file = dir.File("data.bin");
    std::string content;
    // Since 7 is odd, i * 7 cut to one byte runs through all 256 values, zero and line feed among
    // them. A reader that stopped at or changed such bytes would get another digest.
    for (int i = 0; i < 250000; ++i)
        content += static_cast<char>(i * 7);
    WriteFileText(file, content);
    std::string expected = RunCommand("md5sum '" + file + "' | cut -d' ' -f1");
    // Drops the line feed that ends the command's output.
    expected.pop_back();
    EXPECT_EQ(Eval(m_link, "SELECT md5_file('" + file + "')"), expected);
    EXPECT_EQ(Eval(m_link, "SELECT md5_file('" + dir.Path() + "')"), "<null>");
    // This device has no end, so a function that tried to read it through would not return. Like
    // the directory above, it gives NULL and not an error.
    EXPECT_EQ(Eval(m_link, "SELECT md5_file('/dev/zero')"), "<null>");
    // A file that is not there is an error, unlike a path that exists but is no regular file; the
    // text carries the system's error number.
    EXPECT_EQ(Eval(m_link, "SELECT md5_file('" + dir.File("none") + "')"),
              "ERR: Unable to open '" + dir.File("none") + "' file. errno(2)");
    // '*' stands for the connection's own database file, and an in-memory database has none.
    EXPECT_EQ(Eval(m_link, "SELECT md5_file('*')"), "ERR: Undefined database structure");
    CDBLocalLink onDisk;
    ASSERT_TRUE(onDisk.Open(dir.File("self.db"), false, 3000, GetParam()));
    // SQLite puts content into a new file only with the first change, so a table is created before
    // the digest is taken.
    Eval(onDisk, "CREATE TABLE t (x)");
    std::string self = RunCommand("md5sum '" + dir.File("self.db") + "' | cut -d' ' -f1");
    self.pop_back();
    EXPECT_EQ(Eval(onDisk, "SELECT md5_file('*')"), self);
}

TEST_P(FunctionsTest, EncryptAesIsTheSameOnEveryConnection)
{
    CDBLocalLink other;
    // Opened with set 3 whatever the parameter is. The run for set 2 therefore compares across the
    // sets, and the run for set 3 compares two connections of the same set.
    ASSERT_TRUE(other.Open(":memory:", false, 3000, kDBEngineV3));
    EXPECT_EQ(Eval(m_link, "SELECT encrypt_aes('secret', 1)"), Eval(other, "SELECT encrypt_aes('secret', 1)"));
    EXPECT_NE(Eval(m_link, "SELECT encrypt_aes('secret', 1)"), Eval(m_link, "SELECT encrypt_aes('secret', 2)"));
}

TEST_P(FunctionsTest, RegexpFromTwoThreadsAtOnce)
{
    // Each thread gets its own link, so the test bears on the matching code that both use and not
    // on sharing a connection.
    CDBLocalLink second;
    ASSERT_TRUE(second.Open(":memory:", false, 3000, GetParam()));
    // Each thread counts into its own integer, and gtest checks run only on the main thread after
    // the joins, so the threads share no test state.
    auto work = [](CDBLocalLink* link, int seed, int* mismatches) {
        for (int i = 0; i < 200; ++i)
        {
            // Both threads go through the same 17 patterns from different starting points, so they
            // meet the same texts at different times. With seed 5 and i 12 the remainder is 0,
            // which gives ^cam0\d*$ and the matching value cam042.
            std::string pattern = "^cam" + std::to_string((seed + i) % 17) + "\\d*$";
            std::string yes = "cam" + std::to_string((seed + i) % 17) + "42";
            // The matching value comes second, after one that fails, so the search must go on past
            // the first. The broken pattern runs in every round to show that an error does not
            // disturb the answers that follow.
            if (Eval(*link, "SELECT regexp('" + pattern + "', 'x', '" + yes + "')") != "1" ||
                Eval(*link, "SELECT regexp('" + pattern + "', 'camera')") != "0" ||
                Eval(*link, "SELECT regexp('(', 'x')") != "ERR: unmatched ()")
                ++*mismatches;
        }
    };
    int bad1 = 0, bad2 = 0;
    std::thread a(work, &m_link, 0, &bad1);
    std::thread b(work, &second, 5, &bad2);
    // Both counters may be read only after the joins; before that the threads could still be
    // writing to them.
    a.join();
    b.join();
    EXPECT_EQ(bad1, 0);
    EXPECT_EQ(bad2, 0);
}

// The lambda supplies the ending of each test's name, where gtest accepts letters and digits but
// no blanks.
INSTANTIATE_TEST_SUITE_P(Sets, FunctionsTest, ::testing::Values(kDBEngineV2, kDBEngineV3),
                         [](const auto& info) { return info.param == kDBEngineV2 ? "Set2" : "Set3"; });

namespace
{
// More distinct patterns than a thread keeps compiled: every answer stays
// right, a pattern compiled again after being dropped included.
TEST(RegexpMatcherTest, ManyPatternsKeepTheirAnswers)
{
    std::string error;
    // Called directly, with no link behind it. The result is -1 for an error, with the text in
    // error, 1 for a match and 0 for none.
    EXPECT_EQ(RegexpMatcher(nullptr, "(", "x", &error), -1);
    EXPECT_EQ(error, "unmatched ()");
    for (int i = 0; i < 5000; ++i)
    {
        const std::string pattern = "^p" + std::to_string(i) + "$";
        ASSERT_EQ(RegexpMatcher(nullptr, pattern.c_str(), ("p" + std::to_string(i)).c_str(), &error), 1) << i;
        // Each pattern gets one text that matches and one that does not: ^p12$ accepts p12 and
        // refuses p. An answer taken from another pattern's compiled form would therefore show.
        ASSERT_EQ(RegexpMatcher(nullptr, pattern.c_str(), "p", &error), 0) << i;
    }
    // The loop used 4992 other patterns, 8 to 4999, since it last used this one.
    EXPECT_EQ(RegexpMatcher(nullptr, "^p7$", "p7", &error), 1);
    // The broken pattern must fail again with the same text after all the good ones.
    EXPECT_EQ(RegexpMatcher(nullptr, "(", "x", &error), -1);
    EXPECT_EQ(error, "unmatched ()");
    EXPECT_EQ(RegexpMatcher(nullptr, nullptr, "x", &error), -1);
    // error still held the text of the call before, so the empty string shows that a null pattern
    // overwrites it.
    EXPECT_EQ(error, "");
}
} // namespace
