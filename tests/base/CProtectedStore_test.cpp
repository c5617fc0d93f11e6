// The user's protected store: a secret written is read back, its file
// never holds it in the clear (grep finds nothing), files and folder are
// the user's alone, and every way the store can be opened to others or
// tampered with is refused with a message.
#include "base/CProtectedStore.h"

#include "base/CSecret.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
// Holds no single quote, since GrepFinds puts the text between single quotes on a shell command
// line.
constexpr char kSecret[] = "7f3c1d9e quill pass phrase";

// Uses lstat, so a symbolic link reports its own mode rather than its target's. A path that can't
// be read gives 0, which matches none of the modes expected below, so a missing file fails those
// checks too.
unsigned Mode(const std::string& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// grep's verdict on the store's bytes: true when the text is anywhere in
// the folder's files.
bool GrepFinds(const std::string& folder, const std::string& text)
{
    int status = 0;
    // -F takes the text literally, -a searches binary files as if they were text, and -- keeps a
    // text that begins with a dash from being read as an option. grep exits with 0 only when
    // something matched.
    RunCommand("grep -rqaF -- '" + text + "' '" + folder + "'", &status);
    return status == 0;
}

TEST(ProtectedStore, ASecretIsReadBackAndNeverStoredInTheClear)
{
    QB_REQUIRE_TOOLS("grep");
    TempDir dir;
    // The test makes neither level of this folder itself, so the first Write has to create the
    // path before it can store anything.
    const CProtectedStore store(dir.File("config/SelvoQuillbeam"));
    CSecret got;
    EXPECT_EQ(store.Read("snapshot_signer", got), ProtectedStoreNotFound) << "no store yet";
    ASSERT_EQ(store.Write("snapshot_signer", kSecret), ProtectedStoreOk);
    ASSERT_EQ(store.Read("snapshot_signer", got), ProtectedStoreOk);
    EXPECT_TRUE(got.Equals(kSecret));

    EXPECT_EQ(Mode(dir.File("config/SelvoQuillbeam")), 0700u);
    EXPECT_EQ(Mode(store.EntryPath("snapshot_signer")), 0600u);
    // Folder() ends with a slash, so a file name can be appended to it directly.
    EXPECT_EQ(Mode(store.Folder() + "store.key"), 0600u);
    // The search starts at the temporary root, not at the store's folder, so a copy left beside
    // the store would be found as well.
    EXPECT_FALSE(GrepFinds(dir.Path(), kSecret));
    // A fragment is searched for too, because a file holding just part of the secret would not
    // match the full text.
    EXPECT_FALSE(GrepFinds(dir.Path(), "quill pass"));

    // A second write replaces the first and leaves no temporary file.
    ASSERT_EQ(store.Write("snapshot_signer", "another"), ProtectedStoreOk);
    ASSERT_EQ(store.Read("snapshot_signer", got), ProtectedStoreOk);
    EXPECT_TRUE(got.Equals("another"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(store.Folder()))
        names.insert(e.path().filename().string());
    // Comparing the exact set of names makes a leftover temporary file show up as an extra entry.
    EXPECT_EQ(names, (std::set<std::string>{"snapshot_signer.secret", "store.key"}));
}

TEST(ProtectedStore, TheDefaultFolderFollowsXdgConfigHome)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    // From here on, old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/home/op/.cfg", 1);
    EXPECT_EQ(CProtectedStore::DefaultFolder(), "/home/op/.cfg/SelvoQuillbeam/");
    // A relative value is ignored, and the folder falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    if (home && home[0])
    {
        EXPECT_EQ(CProtectedStore::DefaultFolder(), std::string(home) + "/.config/SelvoQuillbeam/");
    }
    // A variable that was unset is removed again rather than set to an empty text, since the two
    // are different states for later readers.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(ProtectedStore, RefusesWhatOthersCouldReadOrChange)
{
    struct Row
    {
        const char* name;
        // Runs after "pass" has been written and changes the files on disk behind the store's
        // back; entry is the name that is then read.
        std::function<void(const CProtectedStore&)> spoil;
        const char* entry;
        int expected;
        const char* says; // part of the message
    };
    // Wrong modes and links must give Unsafe, while content that can't be unsealed gives Damaged.
    // The copy under another name shows that sealed bytes are tied to their entry name:
    // pass.secret copied to the path of "other" does not open.
    const Row rows[] = {
        {"file open to the group", [](auto& s) { chmod(s.EntryPath("pass").c_str(), 0640); }, "pass",
         ProtectedStoreUnsafe, "chmod 600"},
        {"file open to others", [](auto& s) { chmod(s.EntryPath("pass").c_str(), 0604); }, "pass",
         ProtectedStoreUnsafe, "chmod 600"},
        {"folder open to others", [](auto& s) { chmod(s.Folder().c_str(), 0755); }, "pass", ProtectedStoreUnsafe,
         "chmod 700"},
        {"key open to the group", [](auto& s) { chmod((s.Folder() + "store.key").c_str(), 0660); }, "pass",
         ProtectedStoreUnsafe, "chmod 600"},
        {"file is a link",
         [](auto& s)
         {
             // The real file stays in the same folder under a new name, so the link standing in
             // its place is what the read has to object to.
             fs::rename(s.EntryPath("pass"), s.Folder() + "elsewhere");
             fs::create_symlink(s.Folder() + "elsewhere", s.EntryPath("pass"));
         },
         "pass", ProtectedStoreUnsafe, "symbolic link"},
        {"edited file",
         [](auto& s)
         {
             std::string bytes = ReadFileText(s.EntryPath("pass"));
             // Flips one bit in the middle byte and keeps the length, so the change can't be
             // noticed by size alone.
             bytes[bytes.size() / 2] ^= 1;
             WriteFileText(s.EntryPath("pass"), bytes);
             // Sets the mode the store demands, so the row reaches the unsealing step and ends as
             // Damaged instead of stopping at Unsafe.
             chmod(s.EntryPath("pass").c_str(), 0600);
         },
         "pass", ProtectedStoreDamaged, "unsealed"},
        {"file of another name", [](auto& s) { fs::copy_file(s.EntryPath("pass"), s.EntryPath("other")); }, "other",
         ProtectedStoreDamaged, "unsealed"},
        {"key missing", [](auto& s) { fs::remove(s.Folder() + "store.key"); }, "pass", ProtectedStoreDamaged,
         "missing"},
        {"no such secret", [](auto&) {}, "absent", ProtectedStoreNotFound, ""},
        {"name leaving the folder", [](auto&) {}, "../pass", ProtectedStoreBadName, ""},
        {"hidden name", [](auto&) {}, ".pass", ProtectedStoreBadName, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const CProtectedStore store(dir.File("store"));
        ASSERT_EQ(store.Write("pass", kSecret), ProtectedStoreOk);
        row.spoil(store);
        // Starts with text in it, so the Empty check below proves that a failed Read clears its
        // output and doesn't just leave it untouched.
        CSecret got("left over");
        std::string problem;
        EXPECT_EQ(store.Read(row.entry, got, &problem), row.expected);
        EXPECT_TRUE(got.Empty()) << "nothing is handed out";
        // Searching for an empty text succeeds at position 0, so rows with an empty says accept
        // whatever message comes back.
        EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
        EXPECT_EQ(problem.find(kSecret), std::string::npos);
        fs::permissions(store.Folder(), fs::perms::owner_all); // for the clean-up
    }
}

TEST(ProtectedStore, WritingRefusesAFolderOpenToOthers)
{
    TempDir dir;
    const std::string folder = dir.File("shared");
    fs::create_directory(folder);
    // The mode is set by chmod because the one given at creation is cut down by the umask.
    chmod(folder.c_str(), 0777);
    std::string problem;
    EXPECT_EQ(CProtectedStore(folder).Write("pass", kSecret, &problem), ProtectedStoreUnsafe);
    EXPECT_NE(problem.find("chmod 700"), std::string::npos) << problem;
    // The refusal has to come before the entry file is created, not after.
    EXPECT_FALSE(fs::exists(folder + "/pass.secret"));
}
} // namespace
