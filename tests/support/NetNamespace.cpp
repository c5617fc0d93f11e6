// Running test cases inside a network namespace of their own.
#include "tests/support/NetNamespace.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <cstdlib>

// Reruns the test program as a child in a fresh network namespace. QB_IN_NETNS, set only for that
// child's command, is how its cases know where they run, and the child's exit status and output
// decide the calling test's result.
const char* const kVethSetup =
    "ip link set lo up && ip link add v0 type veth peer name v1 && "
    "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && "
    "ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0 && "
    "echo 1 > /proc/sys/net/ipv4/conf/all/accept_local && echo 1 > /proc/sys/net/ipv4/conf/v1/accept_local";

bool InNetNamespace()
{
    return std::getenv("QB_IN_NETNS") != nullptr;
}

void RunInNetNamespace(const std::string& setup, const std::string& filter)
{
    QB_REQUIRE_TOOLS("unshare", "ip");
    // Arguments there are separated by NUL bytes, so c_str() keeps just argv[0], the fallback if
    // readlink fails.
    std::string self = ReadFileText("/proc/self/cmdline").c_str();
    char exe[4096] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        self = std::string(exe, static_cast<size_t>(n));
    // The setup sits inside single quotes, so it must contain none. Exit 77 marks a failed setup,
    // apart from failing cases.
    std::string command = "QB_IN_NETNS=1 unshare -rn sh -c '" + setup + " || exit 77; exec \"" + self +
                          "\" --gtest_filter=" + filter + "' 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    // RunCommand gives the exit status itself, not the wait status.
    QB_REQUIRE(status != 77, "a network namespace: " + output);
    EXPECT_EQ(status, 0) << output;
}
