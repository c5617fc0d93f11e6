// Test main: installs an in-memory application log, then runs the tests.
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
CTestLogger g_testLogger; // a static: never deleted by releases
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
