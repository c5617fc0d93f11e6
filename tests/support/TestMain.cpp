// Test main: installs an in-memory application log, then runs the tests.
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// From the heap with one reference nothing drops: never deleted, not even
// at exit, where a worker that outlived its test (as some tests make one on
// purpose) may still be logging.
CTestLogger& MakeTestLogger()
{
    auto* made = new CTestLogger;
    CLCReferenceCounter::AddRef(made);
    return *made;
}
CTestLogger& g_testLogger = MakeTestLogger();
} // namespace

CTestLogger& TestLog()
{
    return g_testLogger;
}

int main(int argc, char** argv)
{
    // Tests run without a display, and find checked-in files through the
    // source folder, however they are started (ctest or by hand).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QB_SOURCE_DIR", QB_SOURCE_DIR_DEFAULT, 0);
    ::testing::InitGoogleTest(&argc, argv);
    SetAppLog(SPtr<CLCLogger>(&g_testLogger));
    int rc = RUN_ALL_TESTS();
    SetAppLog(nullptr);
    return rc;
}
