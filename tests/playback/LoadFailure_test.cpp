// A failed load in the program's words: the engine's result and the file
// system's reason judged together, the text naming the file, and the file
// system asked about real files made here.
#include "playback/LoadFailure.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace
{
// One row of the table below. The name also becomes the suffix of the generated test, so it must
// be unique and hold only letters, digits and underscores.
struct ClassifyCase
{
    const char* name;
    int32_t result;
    // An errno value, or 0 when the file system has nothing to report; in the rows with 0 the
    // result alone decides.
    int reason;
    ELoadFailure failure;
    const char* text; // after "Cannot open '/r/x.rec': "
};

class LoadFailureTextTest : public ::testing::TestWithParam<ClassifyCase>
{
};

TEST_P(LoadFailureTextTest, NamesTheFileAndTheReason)
{
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(ClassifyLoadFailure(c.result, c.reason), c.failure);
    EXPECT_EQ(LoadFailureText(c.result, c.reason, "/r/x.rec").toStdString(),
              std::string("Cannot open '/r/x.rec': ") + c.text);
}

// Result 30 comes with six different reasons and gives five different failures, so the result
// alone cannot tell them apart. With reason 0 the result decides: 30 is not a recording, 9 and 22
// are damage, 20 is the password.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailureTextTest,
    ::testing::Values(
        ClassifyCase{"Missing", 30, ENOENT, ELoadFailure::NotFound, "the file was not found."},
        ClassifyCase{"MissingFolderOnTheWay", 30, ENOTDIR, ELoadFailure::NotFound, "the file was not found."},
        ClassifyCase{"Unreadable", 30, EACCES, ELoadFailure::PermissionDenied, "permission denied."},
        ClassifyCase{"AFolder", 30, EISDIR, ELoadFailure::Folder, "it is a folder, not a recording."},
        ClassifyCase{"Empty", 30, ENODATA, ELoadFailure::Empty, "the file is empty."},
        ClassifyCase{"ReadError", 9, EIO, ELoadFailure::Damaged, "the recording is damaged."},
        ClassifyCase{"RandomBytes", 30, 0, ELoadFailure::NotARecording, "the file is not a recording."},
        ClassifyCase{"UndecodablePicture", 22, 0, ELoadFailure::Damaged, "the recording is damaged."},
        ClassifyCase{"FailedRead", 9, 0, ELoadFailure::Damaged, "the recording is damaged."},
        ClassifyCase{"PasswordRefused", 20, 0, ELoadFailure::PasswordRefused, "the password was not accepted."},
        // Anything else keeps the engine's own words, translated.
        ClassifyCase{"Unsupported", 15, 0, ELoadFailure::Other, "Unsupported operation."},
        ClassifyCase{"UnknownCode", 1234, 0, ELoadFailure::Other, "Unknown error."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFailureProbe, TheFileSystemsReasonForRealFiles)
{
    TempDir dir;
    std::ofstream(dir.File("empty.rec")).close();
    std::ofstream(dir.File("bytes.rec")) << "not a recording";
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_directory(dir.File("loop"));
    std::ofstream(dir.File("locked.rec")) << "x";
    // With no permission bits left the file cannot be read by an ordinary user, but root is exempt
    // from that check, which is why the last row expects 0 under root.
    std::filesystem::permissions(dir.File("locked.rec"), std::filesystem::perms::none);
    // On a POSIX system a backslash is an ordinary character, so the two strings ending in Camera
    // 1 name no existing file as a whole. The expected 0 for the existing loop folder and ENOENT
    // for the absent one show that the part before the backslash is judged.
    struct Row
    {
        const char* name;
        std::string path;
        int reason;
    } rows[] = {
        {"missing", dir.File("missing.rec"), ENOENT},
        {"under a file", dir.File("bytes.rec") + "/x.rec", ENOTDIR},
        {"a folder", dir.File("folder"), EISDIR},
        {"empty", dir.File("empty.rec"), ENODATA},
        {"some bytes", dir.File("bytes.rec"), 0},
        {"inside a loop directory", dir.File("loop") + "\\Camera 1", 0},
        {"inside a missing loop directory", dir.File("gone") + "\\Camera 1", ENOENT},
        {"no name", "", ENOENT},
        {"unreadable", dir.File("locked.rec"), ::geteuid() == 0 ? 0 : EACCES},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProbeRecordingFile(row.path), row.reason);
    }
}
} // namespace
