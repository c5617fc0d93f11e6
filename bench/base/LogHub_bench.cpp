// Lines per second through the application log hub into its file, beside
// the same finished lines written with one write(2) each. Prints the ratio
// hub / plain for 1 and 8 threads; the hub should reach at least half.
#include "base/CLCLogApp.h"
#include "base/LCTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
std::string g_dir;
SPtr<CLCLogApp> g_hub;
int g_plainFd = -1;

void BM_Hub(benchmark::State& state)
{
    int64_t n = 0;
    for (auto _ : state)
    {
        g_hub->LogInfo("camera %d frame %lld decoded in %d ms", state.thread_index(), static_cast<long long>(n), 7);
        ++n;
    }
    state.SetItemsProcessed(n);
}

void BM_PlainWrite(benchmark::State& state)
{
    // The same finished line: stamp, level and message, CR LF.
    std::string line = CurrentLogTimeStamp() + "> I camera 0 frame 123456 decoded in 7 ms\r\n";
    int64_t n = 0;
    for (auto _ : state)
    {
        if (write(g_plainFd, line.data(), line.size()) < 0)
            state.SkipWithError("write failed");
        ++n;
    }
    state.SetItemsProcessed(n);
}

BENCHMARK(BM_Hub)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
        {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end())
                m_rates[r.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int threads : {1, 8})
        {
            std::string suffix = "/real_time/threads:" + std::to_string(threads);
            double hub = m_rates["BM_Hub" + suffix];
            double plain = m_rates["BM_PlainWrite" + suffix];
            if (plain > 0)
                std::printf("ratio hub/plain, %d thread(s): %.2f (target >= 0.5)\n", threads, hub / plain);
        }
    }

private:
    std::map<std::string, double> m_rates;
};
} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/qblogbench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_hub = new CLCLogApp("bench.log", 1, false, true, 0, false);
    g_hub->OpenLogFile(g_dir, nullptr);
    g_hub->SetFileLimits(1u << 30, 10);
    g_plainFd = open((g_dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_hub = nullptr;
    close(g_plainFd);
    std::system(("rm -rf " + g_dir).c_str());
    return 0;
}
