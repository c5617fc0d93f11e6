// A console reporter that, once every benchmark has run, prints the ratio
// between named pairs of benchmarks measured in the same run: our code
// against its baseline on the same data. A pair compares either the real
// time per iteration or a user counter (such as a rate).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

struct SBenchRatio
{
    enum Kind
    {
        kTimeRatio,       // our time / baseline time (lower is better)
        kThroughputRatio, // baseline time / our time (higher is better)
        kCounterRatio     // our counter / baseline counter
    };
    std::string label;
    std::string ours;     // function name of our benchmark
    std::string baseline; // function name of the baseline benchmark
    Kind kind = kThroughputRatio;
    std::string counter; // for kCounterRatio
    std::string target;  // printed as written, e.g. ">= 0.5"
};

class CPairRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so that captured output stays plain.
    explicit CPairRatioReporter(std::vector<SBenchRatio> pairs)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None), m_pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            Measured& m = m_measured[run.run_name.function_name];
            m.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters)
                m.counters[name] = counter.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const SBenchRatio& pair : m_pairs)
        {
            const auto ours = m_measured.find(pair.ours);
            const auto base = m_measured.find(pair.baseline);
            if (ours == m_measured.end() || base == m_measured.end())
            {
                std::printf("ratio %s: not measured\n", pair.label.c_str());
                continue;
            }
            double num = 0, den = 0;
            std::string what;
            switch (pair.kind)
            {
            case SBenchRatio::kTimeRatio:
                num = ours->second.seconds, den = base->second.seconds;
                what = "our time / baseline time";
                break;
            case SBenchRatio::kThroughputRatio:
                num = base->second.seconds, den = ours->second.seconds;
                what = "our throughput / baseline throughput";
                break;
            case SBenchRatio::kCounterRatio:
                num = ours->second.counters[pair.counter], den = base->second.counters[pair.counter];
                what = "our " + pair.counter + " / baseline " + pair.counter;
                break;
            }
            if (den <= 0)
            {
                std::printf("ratio %s: baseline not measured\n", pair.label.c_str());
                continue;
            }
            std::printf("ratio %s (%s): %.3f%s%s%s\n", pair.label.c_str(), what.c_str(), num / den,
                        pair.target.empty() ? "" : " (target ", pair.target.c_str(),
                        pair.target.empty() ? "" : ")");
        }
        std::fflush(stdout);
    }

private:
    struct Measured
    {
        double seconds = 0;
        std::map<std::string, double> counters;
    };
    std::vector<SBenchRatio> m_pairs;
    std::map<std::string, Measured> m_measured;
};

// main() for a benchmark file that prints the given pairs' ratios.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<SBenchRatio> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CPairRatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
