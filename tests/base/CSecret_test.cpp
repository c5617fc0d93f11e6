/*
 * Checks that a secret's text is zeroed whenever its buffer is cleared, reused or given up.
 * Buffers that stay in use are inspected through RawBufferForTest, while those being freed are
 * seen by a release observer that copies their bytes into a shared list. That observer is global
 * to CSecret, so a scoped object installs it and takes it away again. The remaining tests cover
 * self-assignment, comparison, explicit copies and the wiping of ordinary strings.
 */
#include "base/CSecret.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace
{

bool AllZero(std::string_view bytes)
{
    for (char c : bytes)
        if (c != '\0')
            return false;
    return true;
}

// Holds copies of the bytes, since the buffers themselves are gone by the time a test looks.
std::vector<std::string> g_released;
void NoteRelease(const char* buffer, size_t size)
{
    g_released.emplace_back(buffer, size);
}

// Must outlive the secrets being watched: a buffer released after this destructor has run is not
// recorded.
struct ObserveReleases
{
    ObserveReleases()
    {
        g_released.clear();
        CSecret::SetReleaseObserverForTest(&NoteRelease);
    }
    ~ObserveReleases() { CSecret::SetReleaseObserverForTest(nullptr); }
};

} // namespace

// Copies have to be asked for through Copy(), and neither direction converts implicitly, so no
// duplicate of the text arises by accident in a call or an assignment.
static_assert(!std::is_copy_constructible_v<CSecret>);
static_assert(!std::is_copy_assignable_v<CSecret>);
static_assert(std::is_nothrow_move_constructible_v<CSecret>);
static_assert(!std::is_convertible_v<CSecret, std::string>);
static_assert(!std::is_convertible_v<std::string, CSecret>);

TEST(CSecretTest, ClearWipesTheBufferItKeeps)
{
    CSecret secret("correct horse");
    ASSERT_EQ(secret.View(), "correct horse");
    const std::string_view raw = secret.RawBufferForTest();
    // Thirteen characters and the terminating zero.
    ASSERT_EQ(raw.size(), 14u);
    secret.Clear();
    EXPECT_TRUE(secret.Empty());
    EXPECT_STREQ(secret.CStr(), "");
    // Same buffer, every byte zero.
    EXPECT_EQ(secret.RawBufferForTest().data(), raw.data());
    EXPECT_TRUE(AllZero(secret.RawBufferForTest()));
}

TEST(CSecretTest, ShorterAssignLeavesNoTailOfTheOldText)
{
    CSecret secret("a-long-password");
    secret.Assign("short");
    EXPECT_EQ(secret.View(), "short");
    const std::string_view raw = secret.RawBufferForTest();
    // From index 5 on lie the terminator and what was the rest of the longer password.
    EXPECT_TRUE(AllZero(raw.substr(5)));
}

TEST(CSecretTest, DestructionAndReplacementWipeBeforeFreeing)
{
    ObserveReleases observe;
    {
        CSecret secret("first");
        secret.Assign("a longer second one"); // grows: the old buffer goes
        CSecret moved = std::move(secret);
        EXPECT_TRUE(secret.Empty());
        EXPECT_EQ(moved.View(), "a longer second one");
        CSecret other("third");
        other = std::move(moved); // "third"'s buffer goes
    }
    // The order is "first" when the text grows, "third" at the move assignment, and the long text
    // when other goes out of scope. The two moved-from secrets release nothing.
    ASSERT_EQ(g_released.size(), 3u);
    for (const std::string& bytes : g_released)
    {
        SCOPED_TRACE(bytes.size());
        EXPECT_TRUE(AllZero(bytes));
    }
}

TEST(CSecretTest, AssignFromItsOwnText)
{
    CSecret secret("abcdef");
    // The argument points into the secret's own buffer, so wiping before copying would destroy the
    // source; characters 2 to 4 of "abcdef" are "cde".
    secret.Assign(secret.View().substr(2, 3));
    EXPECT_EQ(secret.View(), "cde");
    secret.Assign(secret.View());
    EXPECT_EQ(secret.View(), "cde");
}

TEST(CSecretTest, CompareAndCopy)
{
    struct Case
    {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"same", "pass", "pass", true},
        {"both empty", "", "", true},
        {"last byte differs", "pass", "pasS", false},
        {"prefix", "pass", "pas", false},
        {"empty against text", "", "x", false},
        {"trailing space", "a", "a ", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSecret a(c.a);
        EXPECT_EQ(a.Equals(c.b), c.equal);
        CSecret copy = a.Copy();
        EXPECT_TRUE(copy == a);
        if (!a.Empty())
            EXPECT_NE(copy.CStr(), a.CStr());
    }
}

TEST(CSecretTest, WipeStringClearsItsWholeCapacity)
{
    // The long text forces a large buffer, and the short assignment leaves old x characters beyond
    // the new end. Checking the whole capacity covers them, where checking the size would not.
    std::string text(64, 'x');
    text = "short";
    const char* data = text.data();
    const size_t capacity = text.capacity();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(AllZero(std::string_view(data, capacity)));
}
