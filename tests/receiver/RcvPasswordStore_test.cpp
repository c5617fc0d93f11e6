// The password store: only accepted passwords are kept, refused ones
// leave the stored one alone, forgetting wipes, and nothing is logged.
#include "receiver/RcvPasswordStore.h"

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvOpen.h"

#include "receiver/RcvResult.h"
#include "tests/receiver/support/InfoFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include "media/CSelvoRecFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Exercises CRcvPasswordStore first with a scripted tester, then with an observer that records the
// buffers CSecret releases, and last with real readers over generated recordings. TestAndStore
// passes the password to a tester, whose answer settles whether it is kept, and Stored reads back
// what the store then holds. The final test works on a receiver's own store and lets the
// receiver's decoder factory open the recording afterwards. The release observer and the log
// outlive a single test, so the tests that read them clear them first.
CTestLogger& TestLog();

namespace
{
// A private reader with the password, as the receiver tests one.
int32_t ReaderTester(const std::string& name, const char* password)
{
    // A fresh reader for each attempt, so nothing from an earlier password can affect the result.
    CSelvoRecFilter reader;
    reader.SetPassword(password);
    // Only E_ACCESSDENIED counts as a refused password; other failures become an unknown
    // recording, which keeps a wrong password apart from a file that cannot be read.
    switch (reader.LoadFromPath(name))
    {
    case S_OK:
        return RcvOk;
    case E_ACCESSDENIED:
        return RcvAccessDenied;
    default:
        return RcvUnknownRecording;
    }
}

// Returns a marker for a name without an entry, so a table row can expect absence and a stored
// password through the same string comparison.
std::string Stored(const CRcvPasswordStore& store, const std::string& name)
{
    CSecret secret;
    return store.Find(name, &secret) ? std::string(secret.View()) : std::string("<none>");
}
} // namespace

TEST(RcvPasswordStore, KeepsOnlyWhatTheTesterAccepts)
{
    CRcvPasswordStore store;
    // The name is checked before the password, so "/missing" fails even with "right".
    auto tester = [](const std::string& name, const char* password) -> int32_t
    {
        if (name == "/missing")
            return RcvUnknownRecording;
        // A std::string must not be built from null, so the null row relies on the store answering
        // RcvIncorrectParameter before it calls the tester.
        return std::string(password) == "right" ? RcvOk : RcvAccessDenied;
    };
    // The rows share one store and their order matters: the third expects "right" only because the
    // second stored it under the same name.
    struct Row
    {
        const char* m_step;
        const char* m_name;
        const char* m_password;
        int32_t m_result;
        const char* m_stored; // afterwards
    } rows[] = {
        {"wrong first", "/a", "wrong", RcvAccessDenied, "<none>"},
        {"right", "/a", "right", RcvOk, "right"},
        {"wrong keeps the right one", "/a", "wrong", RcvAccessDenied, "right"},
        {"other name apart", "/b", "wrong", RcvAccessDenied, "<none>"},
        {"missing file", "/missing", "right", RcvUnknownRecording, "<none>"},
        {"null password", "/c", nullptr, RcvIncorrectParameter, "<none>"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_step);
        EXPECT_EQ(store.TestAndStore(row.m_name, row.m_password, tester), row.m_result);
        EXPECT_EQ(Stored(store, row.m_name), row.m_stored);
    }
    EXPECT_TRUE(store.Forget("/a"));
    // The entry is already gone, so a second Forget reports that there was nothing to remove.
    EXPECT_FALSE(store.Forget("/a"));
    EXPECT_EQ(Stored(store, "/a"), "<none>");
    // Store takes no tester and keeps the password directly.
    store.Store("/x", "one");
    store.Store("/y", "two");
    EXPECT_EQ(store.Count(), 2u);
    store.WipeAll();
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_FALSE(store.Has("/x"));
}

namespace
{
// NoteRelease has no context argument, so what it sees is collected at namespace scope.
std::vector<std::string> g_released;
// Copies by size, not up to a terminator, so a wiped buffer of seven bytes is recorded as seven
// zeros instead of an empty string.
void NoteRelease(const char* buffer, size_t size)
{
    g_released.emplace_back(buffer, size);
}
} // namespace

TEST(RcvPasswordStore, SecretsAreWipedWhenDropped)
{
    // Every buffer the store, its copies and its replacements free is zero
    // by then: forgotten, replaced, found and emptied passwords alike.
    g_released.clear();
    // Set before the inner block and removed after it, so the store's destruction at the closing
    // brace is observed too.
    CSecret::SetReleaseObserverForTest(&NoteRelease);
    {
        CRcvPasswordStore store;
        store.Store("/a", "hunter2");
        store.Store("/a", "hunter3"); // replaces
        {
            CSecret found;
            ASSERT_TRUE(store.Find("/a", &found));
            EXPECT_EQ(found.View(), "hunter3");
        }
        EXPECT_TRUE(store.Forget("/a"));
        store.Store("/b", "swordfish");
        store.WipeAll();
        store.Store("/c", "left at destruction");
    }
    CSecret::SetReleaseObserverForTest(nullptr);
    // Five is the least possible: hunter2, hunter3, the found copy, swordfish and the entry left
    // at destruction. Without this check the loop below would pass on an empty list.
    EXPECT_GE(g_released.size(), 5u);
    for (const std::string& bytes : g_released)
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << bytes.size();

    std::string text = "a password long enough for the heap";
    const char* heap = text.data();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    // The string must still own the same buffer, because the loop reads through the old address
    // after the size has become zero. It checks the first 20 of the 35 bytes.
    EXPECT_EQ(text.data(), heap);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(heap[i], '\0') << i;
}

TEST(RcvPasswordStore, ReadersDecideOverRealRecordings)
{
    TempDir dir;
    CInfoFixtures fixtures(dir.Path());
    QB_REQUIRE(fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "rfl2-secret";
    // Has a password digest but does not set m_encrypted, so its row expects the wrong password to
    // be accepted as well.
    InfoRecSpec bound;
    bound.m_passwordDigest = true;
    bound.m_password = "bound-secret";
    struct Row
    {
        const char* m_name;
        std::string m_path;
        const char* m_right;
        bool m_anyAccepted; // unprotected: every password is accepted
    } rows[] = {
        {"RFL2 encrypted", fixtures.RecImage("enc", encrypted), "rfl2-secret", false},
        {"RFL2 bound by the trailer only", fixtures.RecImage("bound", bound), "bound-secret", true},
        {"RFL2 plain", fixtures.RecImage("plain", InfoRecSpec{}), "anything", true},
        {"Matroska encrypted", fixtures.Matroska("mkvenc", "mkv-secret"), "mkv-secret", false},
        {"Matroska plain", fixtures.Matroska("mkvplain"), "anything", true},
    };
    // Cleared after the fixtures are built, so only the password attempts below are searched.
    TestLog().Clear();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_path.empty());
        CRcvPasswordStore store;
        // Where any password is accepted, "wrong-one" is stored here and the next call must
        // replace it.
        EXPECT_EQ(store.TestAndStore(row.m_path, "wrong-one", ReaderTester),
                  row.m_anyAccepted ? RcvOk : RcvAccessDenied);
        EXPECT_EQ(store.TestAndStore(row.m_path, row.m_right, ReaderTester), RcvOk);
        EXPECT_EQ(Stored(store, row.m_path), row.m_right);
    }
    for (const Row& row : rows)
        EXPECT_FALSE(TestLog().Contains(row.m_right)) << row.m_name;
    EXPECT_FALSE(TestLog().Contains("wrong-one"));
}

// A refused password leaves nothing behind: after a wrong and then the
// right one, the engine's decoder opens the protected recording with the
// password it holds and shows its first picture.
TEST(RcvPasswordStore, AWrongThenTheRightPasswordStillOpensTheRecording)
{
    TempDir dir;
    CInfoFixtures fixtures(dir.Path());
    QB_REQUIRE(fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "rfl2-secret";
    struct Row
    {
        const char* m_name;
        std::string m_path;
        const char* m_right;
    } rows[] = {
        {"RFL2 encrypted", fixtures.RecImage("enc", encrypted), "rfl2-secret"},
        {"Matroska encrypted", fixtures.Matroska("mkvenc", "mkv-secret"), "mkv-secret"},
    };
    CRcvReceiver receiver(1, nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_path.empty());
        std::unique_ptr<RcvDecoderIfc> decoder;
        // With no password held yet the open has to fail, which shows that the later success comes
        // from the stored one.
        EXPECT_NE(receiver.DecoderFactory()(receiver, row.m_path, 0, 0, &decoder), RcvOk);
        // The password is filed under the normalised name while the factory is given the raw path,
        // so the later open also checks that both lead to the same entry.
        const std::string name = RcvNormaliseName(row.m_path);
        // Ignores the name the store passes in and reads the recording by its raw path.
        auto tester = [&](const std::string&, const char* password) { return ReaderTester(row.m_path, password); };
        EXPECT_EQ(receiver.Passwords().TestAndStore(name, "wrong-one", tester), RcvAccessDenied);
        EXPECT_EQ(receiver.Passwords().TestAndStore(name, row.m_right, tester), RcvOk);
        ASSERT_EQ(receiver.DecoderFactory()(receiver, row.m_path, 0, 0, &decoder), RcvOk);
        ASSERT_TRUE(decoder);
        RcvPicturePtr picture;
        // Getting a picture proves that the password also serves for decoding, not just for
        // opening.
        EXPECT_EQ(decoder->Seek(decoder->GetRange().m_begin, &picture), RcvOk);
        EXPECT_TRUE(picture);
    }
}

