// Measures our code against its baseline fairly: the two sides run in
// alternating rounds (ours, baseline, ours, baseline, ...), each after the
// same preparation (both warm, or both with the file dropped from the page
// cache), the first round of each side is dropped, and the ratio is the
// median of the per-round ratios, printed with its spread. One side running
// once, always second, lets the page cache and the allocator favour it.
//
// Use from a Google Benchmark program: register the pair with
// QB_PAIRED_BENCHMARK, or call RunPairedRounds() from main().
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

struct SPairedOptions
{
    int rounds = 7; // measured rounds; one more is run first and dropped
    // Called before each side of each round, e.g. DropFileCache() or WarmFile().
    std::function<void()> prepare;
    // kThroughput: baseline time / our time (higher is better);
    // kTime: our time / baseline time (lower is better).
    enum Kind
    {
        kThroughput,
        kTime
    } kind = kThroughput;
    // kWall: elapsed time. kProcessCpu: CPU time of all the process's
    // threads, for work that threads of its own share (a device's receive
    // thread), so that spare cores neither help nor a busy machine hurt.
    // kProcessAndChildrenCpu: the same plus the CPU of child processes
    // waited for meanwhile, for baselines that are command-line tools.
    enum Clock
    {
        kWall,
        kProcessCpu,
        kProcessAndChildrenCpu
    } clock = kWall;
};

struct SPairedResult
{
    double median = 0;
    double low = 0;  // smallest per-round ratio
    double high = 0; // largest per-round ratio
    double oursSeconds = 0;     // median seconds of our side
    double baselineSeconds = 0; // median seconds of the baseline side
    double oursLowSeconds = 0;  // our side's fastest round
    double oursHighSeconds = 0; // our side's slowest round
    int rounds = 0;
};

namespace qb_bench
{
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double ProcessAndChildrenCpuSeconds()
{
    double seconds = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN})
    {
        rusage u{};
        ::getrusage(who, &u);
        seconds += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

inline double TimeOnce(const std::function<void()>& body, SPairedOptions::Clock clock = SPairedOptions::kWall)
{
    if (clock == SPairedOptions::kProcessAndChildrenCpu)
    {
        const double start = ProcessAndChildrenCpuSeconds();
        body();
        return ProcessAndChildrenCpuSeconds() - start;
    }
    if (clock == SPairedOptions::kProcessCpu)
    {
        const double start = ProcessCpuSeconds();
        body();
        return ProcessCpuSeconds() - start;
    }
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace qb_bench

// Writes back and drops a file's pages from the page cache, so that the next
// read comes from the disk for whichever side reads it.
inline void DropFileCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads a file once so that both sides find it in the page cache.
inline void WarmFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0)
    {
    }
    ::close(fd);
}

inline SPairedResult RunPairedRounds(const std::function<void()>& ours,
                                     const std::function<void()>& baseline,
                                     const SPairedOptions& options = {})
{
    std::vector<double> ratios, oursTimes, baseTimes;
    const int total = std::max(options.rounds, 5) + 1;
    for (int round = 0; round < total; ++round)
    {
        // Alternate which side goes first, so neither always follows the other.
        double o = 0, b = 0;
        const auto runOurs = [&] {
            if (options.prepare)
                options.prepare();
            o = qb_bench::TimeOnce(ours, options.clock);
        };
        const auto runBase = [&] {
            if (options.prepare)
                options.prepare();
            b = qb_bench::TimeOnce(baseline, options.clock);
        };
        if (round % 2 == 0)
            runOurs(), runBase();
        else
            runBase(), runOurs();
        if (round == 0 || o <= 0 || b <= 0)
            continue;
        oursTimes.push_back(o);
        baseTimes.push_back(b);
        ratios.push_back(options.kind == SPairedOptions::kThroughput ? b / o : o / b);
    }
    SPairedResult r;
    r.rounds = static_cast<int>(ratios.size());
    if (ratios.empty())
        return r;
    r.median = qb_bench::Median(ratios);
    r.low = *std::min_element(ratios.begin(), ratios.end());
    r.high = *std::max_element(ratios.begin(), ratios.end());
    r.oursSeconds = qb_bench::Median(oursTimes);
    r.baselineSeconds = qb_bench::Median(baseTimes);
    r.oursLowSeconds = *std::min_element(oursTimes.begin(), oursTimes.end());
    r.oursHighSeconds = *std::max_element(oursTimes.begin(), oursTimes.end());
    return r;
}

inline void PrintPairedRatio(const char* label, const SPairedResult& r, const char* target,
                             SPairedOptions::Kind kind = SPairedOptions::kThroughput)
{
    std::printf("ratio %s (%s): median %.3f, spread %.3f-%.3f over %d rounds "
                "(ours %.4f s, baseline %.4f s)%s%s%s\n",
                label,
                kind == SPairedOptions::kThroughput ? "our throughput / baseline throughput"
                                                    : "our time / baseline time",
                r.median, r.low, r.high, r.rounds, r.oursSeconds, r.baselineSeconds,
                target && *target ? " (target " : "", target ? target : "",
                target && *target ? ")" : "");
    std::fflush(stdout);
}

// Registers a Google Benchmark that runs the pair in alternating rounds and
// reports the median ratio as counters and as a printed "ratio" line.
// `setup` returns the two bodies and the options (it may create data).
struct SPairedBench
{
    std::function<void()> ours;
    std::function<void()> baseline;
    SPairedOptions options;
    std::function<void()> teardown;
};

inline void RunPairedBenchmark(benchmark::State& state, const char* label, const char* target,
                               const std::function<SPairedBench()>& setup)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        SPairedBench bench = setup();
        state.ResumeTiming();
        const SPairedResult r = RunPairedRounds(bench.ours, bench.baseline, bench.options);
        state.PauseTiming();
        if (bench.teardown)
            bench.teardown();
        state.counters["ratio_median"] = r.median;
        state.counters["ratio_low"] = r.low;
        state.counters["ratio_high"] = r.high;
        PrintPairedRatio(label, r, target, bench.options.kind);
        state.ResumeTiming();
    }
}

#define QB_PAIRED_BENCHMARK(fn, label, target, setup)                                              \
    static void fn(benchmark::State& state) { RunPairedBenchmark(state, label, target, setup); } \
    BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
