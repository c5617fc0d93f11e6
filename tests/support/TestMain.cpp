// Test main: installs an in-memory application log, then runs the tests.
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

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
    ::testing::InitGoogleTest(&argc, argv);
    SetAppLog(SPtr<CLCLogger>(&g_testLogger));
    int rc = RUN_ALL_TESTS();
    SetAppLog(nullptr);
    return rc;
}
