// The device library's wrapper against the stand-in library: which
// libraries load, the lock that keeps a second process away, and calls
// that never reach the library.
#include "export/COrvane2kLibWrapper.h"

#include "tests/export/support/FakeOrvane.h"
#include "tests/export/support/OtherProcessLock.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The wrappers here take their lock in this folder, so a session using the real lock folder
// neither blocks the tests nor is blocked by them.
class OrvaneWrapperTest : public ::testing::Test
{
protected:
    TempDir m_lockDir;
};
} // namespace

TEST_F(OrvaneWrapperTest, LoadStatusOfEachLibrary)
{
    TempDir dir;
    const std::string notLibrary = dir.File("liborvane2klib.so");
    // The file has the library's name but holds plain text, so it exists and still cannot be
    // loaded as a shared object.
    WriteFileText(notLibrary, "not a shared library");
    struct Row
    {
        const char* name;
        std::string path;
        int32_t status;
        const char* missing;
    };
    // The negative statuses encode the position of the missing entry point: ORV_Initialise is
    // number 1 and gives -2, while ORV_PutPlaybackVideoFrame is number 22 and gives -22. The last
    // test of this file walks through the whole mapping.
    const Row rows[] = {
        {"every entry point", QB_FAKE_ORVANE_FULL, kOrvaneLoaded, ""},
        {"older library without ORV_SpeedPlaybackEx", QB_FAKE_ORVANE_NOSPEEDEX, -18, "ORV_SpeedPlaybackEx"},
        {"no ORV_Initialise", QB_FAKE_ORVANE_NOINIT, -2, "ORV_Initialise"},
        {"no ORV_PutPlaybackVideoFrame", QB_FAKE_ORVANE_NOPUTFRAME, -22, "ORV_PutPlaybackVideoFrame"},
        {"not a shared library", notLibrary, kOrvaneNoLibrary, ""},
        {"no file", dir.File("missing.so"), kOrvaneNoLibrary, ""},
        {"relative path", "liborvane2klib.so", kOrvaneNoLibrary, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so the previous row's user and any lock it held are gone before
        // the next library is tried.
        COrvane2kLibWrapper device(row.path, m_lockDir.Path());
        EXPECT_EQ(row.status, device.LoadStatus());
        EXPECT_EQ(row.missing, device.MissingEntryPoint());
        // The error text is empty exactly when the library was loaded.
        EXPECT_EQ(row.status == kOrvaneLoaded, device.LoadError().empty()) << device.LoadError();
        if (*row.missing != '\0')
        {
            EXPECT_NE(std::string::npos, device.LoadError().find(row.missing)) << device.LoadError();
        }
    }
}

TEST_F(OrvaneWrapperTest, RefusedLibraryIsNeverCalled)
{
    // Each of these libraries fails the load over one entry point. The calls below must not get
    // through to the functions that it does have.
    for (const char* path : {QB_FAKE_ORVANE_NOSPEEDEX, QB_FAKE_ORVANE_NOPUTFRAME})
    {
        SCOPED_TRACE(path);
        FakeOrvane fake(path);
        ASSERT_TRUE(fake.Ok());
        COrvane2kLibWrapper device(path, m_lockDir.Path());
        ASSERT_NE(kOrvaneLoaded, device.LoadStatus());
        int a = 0, b = 0, channels = 0;
        uint8_t record[kOrvaneConfigBytes] = {};
        EXPECT_EQ(0, device.Initialise(&a, &b, &channels));
        EXPECT_EQ(0, device.StartPlayback(0));
        EXPECT_EQ(0, device.GetPlaybackConfig(0, record));
        EXPECT_EQ(0, device.Uninitialise());
        EXPECT_TRUE(fake.Calls().empty());
    }
}

TEST_F(OrvaneWrapperTest, ChannelOutsideZeroToFifteenIsAnsweredWithoutACall)
{
    FakeOrvane fake(QB_FAKE_ORVANE_FULL);
    ASSERT_TRUE(fake.Ok());
    COrvane2kLibWrapper device(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
    ASSERT_EQ(kOrvaneLoaded, device.LoadStatus());
    uint8_t status[kOrvaneStatusBytes], second[kOrvaneStatusBytes];
    // 16 is the first channel past the range and -1 the first one below it.
    for (int channel : {16, -1, 1000})
    {
        SCOPED_TRACE(channel);
        EXPECT_EQ(0, device.StartPlayback(channel));
        EXPECT_EQ(0, device.InitPlayback(channel));
        EXPECT_EQ(0, device.GetStatus(channel, status, second));
        EXPECT_EQ(0, device.PutPlaybackVideoFrame(channel, status, 4, nullptr));
    }
    EXPECT_TRUE(fake.Calls().empty());
    // Channel 15 is the last valid one. Its answer is 0 like that of the refused channels, so the
    // call record is what tells the two apart.
    EXPECT_EQ(0, device.StartPlayback(15));
    EXPECT_EQ((std::vector<std::string>{"StartPlayback(15)"}), fake.Calls());
    device.Release();
    EXPECT_EQ(0, device.StartPlayback(0)) << "a released user calls nothing";
    EXPECT_EQ(1u, fake.Calls().size());
}

TEST_F(OrvaneWrapperTest, SecondProcessHoldingTheLockIsRefused)
{
    QB_REQUIRE_TOOLS("flock");
    const std::string lockFile = m_lockDir.File(kOrvaneLockName);
    {
        // The inner block ends the other process's hold at its closing brace, before the second
        // wrapper below asks for the lock.
        OtherProcessLock other(lockFile);
        ASSERT_TRUE(other.Holding());
        COrvane2kLibWrapper device(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
        EXPECT_EQ(kOrvaneInUse, device.LoadStatus());
        // A held lock is reported apart from a faulty library: no entry point is named.
        EXPECT_TRUE(device.MissingEntryPoint().empty());
        EXPECT_NE(std::string::npos, device.LoadError().find("another process")) << device.LoadError();
    }
    // Released by the other process: this one gets the device, and while it
    // holds it another process cannot.
    COrvane2kLibWrapper device(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
    EXPECT_EQ(kOrvaneLoaded, device.LoadStatus());
    int status = 0;
    // With -n the command fails at once when the lock is taken instead of waiting for it. It runs
    // as a separate process, which is the case the lock is meant to keep out.
    RunCommand("flock -n '" + lockFile + "' true", &status);
    EXPECT_NE(0, status);
    // Release gives the lock back while the object still exists, so the next command must succeed
    // before any destructor has run.
    device.Release();
    RunCommand("flock -n '" + lockFile + "' true", &status);
    EXPECT_EQ(0, status) << "the last user gives the lock back";
}

TEST_F(OrvaneWrapperTest, UsersInOneProcessShareTheLibrary)
{
    FakeOrvane fake(QB_FAKE_ORVANE_FULL);
    // Held by a pointer so that the first user can be destroyed while the second one is alive.
    auto first = std::make_unique<COrvane2kLibWrapper>(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
    COrvane2kLibWrapper second(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
    EXPECT_EQ(kOrvaneLoaded, first->LoadStatus());
    EXPECT_EQ(kOrvaneLoaded, second.LoadStatus());
    first.reset();
    // The library must stay loaded after the first user has gone; the record shows that this call
    // still arrived.
    EXPECT_EQ(0, second.StopPlayback(3));
    EXPECT_EQ((std::vector<std::string>{"StopPlayback(3)"}), fake.Calls());
}

TEST_F(OrvaneWrapperTest, LockFileIsMadeWithExclusiveCreate)
{
    // A link planted at the lock's name is never followed.
    TempDir elsewhere;
    // Nothing exists at the link's target. Opening the lock through the link with plain creation
    // would make this file, so its absence shows that the link was not followed.
    const std::string target = elsewhere.File("victim");
    std::filesystem::create_symlink(target, m_lockDir.File(kOrvaneLockName));
    {
        COrvane2kLibWrapper device(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
        // A link in the lock's place is answered like a held lock: the device is refused, and the
        // link is not replaced.
        EXPECT_EQ(kOrvaneInUse, device.LoadStatus());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    std::filesystem::remove(m_lockDir.File(kOrvaneLockName));
    COrvane2kLibWrapper device(QB_FAKE_ORVANE_FULL, m_lockDir.Path());
    ASSERT_EQ(kOrvaneLoaded, device.LoadStatus());
    struct stat st{};
    // lstat looks at the name itself. stat would follow a link and could report a regular file
    // behind it.
    ASSERT_EQ(0, ::lstat(m_lockDir.File(kOrvaneLockName).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(OrvaneWrapperTest, LockFolderIsTheRuntimeFolderElseAPrivateOne)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer be valid after setenv or unsetenv has
    // changed the variable.
    const std::string keep = saved != nullptr ? saved : "";
    TempDir runtime;
    const std::string fallback = "/tmp/quillbeam-" + std::to_string(::geteuid());
    struct Row
    {
        const char* name;
        const char* value; // null: unset
        mode_t mode;
        std::string expected;
    };
    // The first two rows name the same folder and differ only in its mode, so the permissions
    // alone decide between the runtime folder and the fallback.
    const Row rows[] = {
        {"private runtime folder", runtime.Path().c_str(), 0700, runtime.Path()},
        {"runtime folder others may write", runtime.Path().c_str(), 0777, fallback},
        {"relative runtime folder", "run", 0700, fallback},
        {"unset", nullptr, 0700, fallback},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ::chmod(runtime.Path().c_str(), row.mode);
        if (row.value != nullptr)
            ::setenv("XDG_RUNTIME_DIR", row.value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(row.expected, OrvaneLockFolder());
    }
    ::chmod(runtime.Path().c_str(), 0700);
    // The old pointer is only tested for null here; the value put back comes from the copy.
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    struct stat st{};
    ASSERT_EQ(0, ::lstat(fallback.c_str(), &st));
    // The mask 077 covers the group's and the others' bits, so a single bit set for anyone but the
    // owner fails the check.
    EXPECT_EQ(0u, st.st_mode & 077) << "the fallback folder is private";
}

TEST(OrvaneEntryPoints, StatusOfEachMissingEntryPoint)
{
    EXPECT_STREQ("ORV_Initialise", OrvaneEntryPointName(1));
    EXPECT_STREQ("ORV_PutPlaybackVideoFrame", OrvaneEntryPointName(22));
    EXPECT_EQ(nullptr, OrvaneEntryPointName(0));
    EXPECT_EQ(nullptr, OrvaneEntryPointName(23));
    // Positions 1 to 17 answer -(position + 1) and positions 18 to 22 answer -position. Positions
    // 17 and 18 therefore share -18, and a status of -18 needs the entry point's name to tell them
    // apart.
    const int32_t expected[] = {-2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12,
                                -13, -14, -15, -16, -17, -18, -18, -19, -20, -21, -22};
    // Positions count from 1 while the table counts from 0, hence the position - 1 below.
    for (int position = 1; position <= kOrvaneEntryPoints; ++position)
    {
        SCOPED_TRACE(OrvaneEntryPointName(position));
        EXPECT_EQ(expected[position - 1], OrvaneMissingEntryStatus(position));
    }
}
