// The picture-database client binder against stand-in libraries built for
// the tests, and the reader's answer to a picture database without one.
#include "media/CKDWrapperMgr.h"
#include "media/CSelvoRecFilter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
struct LoadCase
{
    // Also the suffix of the generated test's name, where gtest accepts letters, digits and
    // underscores and refuses duplicates.
    const char* name;
    std::string path;
    int32_t status;
    // The entry point Missing() must name; empty unless the status is KDMissingEntry.
    const char* missing;
};

std::vector<LoadCase> LoadCases()
{
    // The path /dev/null is absolute and exists, so its KDCannotLoad comes from the loading itself
    // and not from the path check that gives KDNotAbsolute.
    return {
        {"complete_interface_7", QB_FAKE_KD_FULL, KDLoaded, ""},
        {"interface_6", QB_FAKE_KD_V6, KDWrongVersion, ""},
        {"no_version_entry", QB_FAKE_KD_NOVERSION, KDNoVersion, ""},
        {"last_name_missing", QB_FAKE_KD_NOLAST, KDMissingEntry, "KdErrCode_Selections"},
        {"query_missing", QB_FAKE_KD_NOQUERY, KDMissingEntry, "KDDS_Query"},
        {"missing_file", "/nonexistent/libKDWrapper.so", KDCannotLoad, ""},
        {"relative_path", "libKDWrapper.so", KDNotAbsolute, ""},
        {"empty_named_file_not_a_library", "/dev/null", KDCannotLoad, ""},
    };
}

class KDLoad : public ::testing::TestWithParam<LoadCase>
{
};
} // namespace

TEST_P(KDLoad, StatusAndEntries)
{
    const LoadCase& c = GetParam();
    CKDWrapperMgr mgr(c.path);
    EXPECT_EQ(mgr.Load(), c.status == KDLoaded);
    EXPECT_EQ(mgr.Status(), c.status) << KDLoadStatusText(mgr.Status());
    EXPECT_EQ(mgr.Missing(), c.missing);
    // A failed load must leave the pointers null even for names found before the failure: with
    // KdErrCode_Selections missing, the last name of the table, KDDS_Query is still expected to be
    // null.
    EXPECT_EQ(mgr.KDDS_Query != nullptr, c.status == KDLoaded);
    EXPECT_EQ(mgr.KD_DBTimeAsSysTime != nullptr, c.status == KDLoaded);
    if (c.status == KDLoaded)
    {
        EXPECT_EQ(mgr.GetInterfaceVersion(), 7);
        EXPECT_TRUE(mgr.Load()) << "a second load keeps the library";
        // Unload has to clear the pointers along with the status, or KDDS_Query would go on
        // pointing into a released library.
        mgr.Unload();
        EXPECT_EQ(mgr.Status(), KDNotLoaded);
        EXPECT_EQ(mgr.KDDS_Query, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KDLoad, ::testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Valid indexes run from 0 to 46; one step outside at either end gives null.
TEST(CKDWrapperMgr, BindsFortySevenNamesInOrder)
{
    EXPECT_STREQ(KDEntryPointName(0), "GetInterfaceVersion");
    EXPECT_STREQ(KDEntryPointName(31), "KDDCI_DecompressImage");
    EXPECT_STREQ(KDEntryPointName(46), "KdErrCode_Selections");
    EXPECT_EQ(KDEntryPointName(47), nullptr);
    EXPECT_EQ(KDEntryPointName(-1), nullptr);
}

TEST(CKDWrapperMgr, DefaultPathIsTheSettingElseBesideTheProgram)
{
    // The path setting is shared by the whole test program, so tests that change it put the empty
    // setting back at their end.
    SetKDLibraryPath("");
    const std::string beside = KDLibraryPath();
    ASSERT_FALSE(beside.empty());
    EXPECT_EQ(beside.front(), '/');
    // A path shorter than the library name would make substr throw here.
    EXPECT_EQ(beside.substr(beside.size() - std::string(kKDLibraryName).size()), kKDLibraryName);
    SetKDLibraryPath("/opt/recorder/libKDWrapper.so");
    EXPECT_EQ(KDLibraryPath(), "/opt/recorder/libKDWrapper.so");
    SetKDLibraryPath("");
}

// A picture database ("MHD0") without a usable client library leaves the
// reader empty with E_UNEXPECTED; with one it is not refused as a missing
// library.
TEST(CKDWrapperMgr, ReaderAnswersUnexpectedWithoutTheLibrary)
{
    TempDir dir;
    const std::string file = dir.File("pictures.db");
    {
        // The inner block closes the stream, which flushes the bytes before the reader opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        std::string bytes(2048, '\0');
        bytes.replace(0, 4, "MHD0");
        out << bytes;
    }
    // With the complete library the reader gets past loading, and E_INVALIDARG is its answer to
    // the zero bytes behind the signature.
    struct Row
    {
        const char* name;
        std::string library;
        HRESULT expected;
    } rows[] = {
        {"missing library", "/nonexistent/libKDWrapper.so", E_UNEXPECTED},
        {"interface 6", QB_FAKE_KD_V6, E_UNEXPECTED},
        {"entry missing", QB_FAKE_KD_NOLAST, E_UNEXPECTED},
        {"relative path", "libKDWrapper.so", E_UNEXPECTED},
        {"complete library", QB_FAKE_KD_FULL, E_INVALIDARG},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetKDLibraryPath(row.library);
        CSelvoRecFilter reader;
        EXPECT_EQ(reader.LoadFromPath(file), row.expected);
        // The kind is expected in the failing rows too, so it must be set before the library is
        // needed.
        EXPECT_EQ(reader.GetSourceKind(), SourcePictureDatabase);
    }
    SetKDLibraryPath("");
}
