// Lines through the application log hub into its file, beside the same
// finished lines written with one write(2) each, with 1 and 8 threads. The
// two sides run in alternating rounds, each into an emptied file; prints
// the median ratio of line rates, hub / plain; the hub should reach half.
#include "base/CLCLogApp.h"
#include "base/LCTime.h"
#include "bench/PairedRounds.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kLines = 100000; // per side and round, shared by the threads

void OnThreads(int threads, const std::function<void(int thread, int lines)>& body)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back(body, t, kLines / threads);
    for (auto& r : running)
        r.join();
}

SPairedBench HubAgainstWrite(int threads)
{
    char pattern[] = "/tmp/qblogbench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    SPtr<CLCLogApp> hub(new CLCLogApp("bench.log", 1, false, true, 0, false));
    hub->OpenLogFile(dir, nullptr);
    hub->SetFileLimits(1u << 30, 10);
    const std::string hubFile = hub->GetLogFileName();
    const int plainFd = open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    SPairedBench bench;
    bench.ours = [hub, threads] {
        OnThreads(threads, [&hub](int thread, int lines) {
            for (int n = 0; n < lines; ++n)
                hub->LogInfo("camera %d frame %d decoded in %d ms", thread, n, 7);
        });
    };
    bench.baseline = [plainFd, threads] {
        OnThreads(threads, [plainFd](int, int lines) {
            // The same finished line: stamp, level and message, CR LF.
            const std::string line = CurrentLogTimeStamp() + "> I camera 0 frame 123456 decoded in 7 ms\r\n";
            for (int n = 0; n < lines; ++n)
                if (write(plainFd, line.data(), line.size()) < 0)
                    std::abort();
        });
    };
    // Both sides start each round on an empty file.
    bench.options.prepare = [hubFile, plainFd] {
        if (truncate(hubFile.c_str(), 0) != 0 || ftruncate(plainFd, 0) != 0)
            std::abort();
    };
    bench.teardown = [hub, plainFd, dir]() mutable {
        hub = nullptr;
        close(plainFd);
        std::system(("rm -rf '" + dir + "'").c_str());
    };
    return bench;
}
} // namespace

QB_PAIRED_BENCHMARK(LogHub1, "log hub / write(2), 1 thread", ">= 0.5", [] { return HubAgainstWrite(1); });
QB_PAIRED_BENCHMARK(LogHub8, "log hub / write(2), 8 threads", ">= 0.5", [] { return HubAgainstWrite(8); });

BENCHMARK_MAIN();
