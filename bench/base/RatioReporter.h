// A console reporter that also prints, for each benchmark named
// "<name>/ours" or "<name>/baseline", the ratio of our time to the
// baseline's measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Prints the usual console table while collecting CPU times, then prints one ratio per pair of
// benchmarks once all have run. ReportRuns splits each name into a role and a key, and Finalize
// divides the times stored under the same key. Waiting until the end means the two sides may be
// reported in either order.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // "<name>/<role>[/<argument>]"
            const std::string name = run.benchmark_name();
            const size_t first = name.find('/');
            // Names without a slash have no role, and a run with no iterations has no time to
            // compare.
            if (first == std::string::npos || run.iterations == 0)
                continue;
            const size_t second = name.find('/', first + 1);
            const std::string role =
                name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            // The argument stays in the key, so only equal arguments are paired:
            // "Receive1316/ours/real_time" gives role "ours" and key "Receive1316/real_time".
            const std::string key =
                name.substr(0, first) + (second == std::string::npos ? "" : name.substr(second));
            // A later run with the same key and role replaces the earlier time.
            m_times[key][role] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A filter that leaves out one side prints no ratio for that key. Times of 30 and 20 print
        // 1.500.
        for (auto& [key, roles] : m_times)
            if (roles.count("ours") && roles.count("baseline") && roles["baseline"] > 0)
                std::printf("ratio %s: ours / baseline = %.3f\n", key.c_str(),
                            roles["ours"] / roles["baseline"]);
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
};

#define QB_BENCHMARK_MAIN_WITH_RATIO()                                                                       \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        benchmark::Initialize(&argc, argv);                                                                  \
        CRatioReporter reporter;                                                                             \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                        \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }
