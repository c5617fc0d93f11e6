// The GUI thread while six displays play: the program's main window on the
// engine library, the 3x2 layout, six D1 MPEG-4 recordings playing at 1x.
// Every event the GUI thread handles is timed (the longest is the step a
// user's key or click may wait behind), and a 5 ms watchdog timer measures
// how late the thread comes back to its loop. Rounds alternate between the
// six displays playing and the same six paused, which is the baseline: the
// same window and machine, only the pictures stop coming. Target: the
// longest step while playing <= 16 ms.
//
// Run in a Release build on two cores, e.g.
//   taskset -c 0,1 build-rel/bin/bench_GuiWatchdog_bench
// QB_BENCH_SECONDS sets the length of a round (default 8).
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "media/StreamFrame.h"
#include "bench/PairedRounds.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/DisplayLayout.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

namespace
{
using Clock = std::chrono::steady_clock;

int RoundSeconds()
{
    const char* s = std::getenv("QB_BENCH_SECONDS");
    const int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 8;
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Times every event the GUI thread handles at the outermost level (an event
// sent while another is handled belongs to that one's step).
class CTimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0 || !m_measuring)
        {
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        const auto start = Clock::now();
        const bool r = QApplication::notify(receiver, event);
        --m_depth;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m_steps.push_back(seconds);
        if (seconds > m_longest)
        {
            m_longest = seconds;
            m_longestWhat = std::string(receiver->metaObject()->className()) + " event " +
                            std::to_string(static_cast<int>(event->type()));
        }
        return r;
    }

    void Measure(bool on)
    {
        m_measuring = on;
        if (on)
        {
            m_steps.clear();
            m_longest = 0;
            m_longestWhat.clear();
        }
    }
    const std::vector<double>& Steps() const { return m_steps; }
    // What the longest step handled: the receiver's class and the event type.
    const std::string& LongestWhat() const { return m_longestWhat; }

private:
    int m_depth = 0;
    bool m_measuring = false;
    std::vector<double> m_steps;
    double m_longest = 0;
    std::string m_longestWhat;
};

class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        std::printf("message: %s: %s\n", caption.c_str(), text.c_str());
        m_messages = true;
    }
    bool m_messages = false;
};

struct Round
{
    double m_longestStep = 0;   // seconds
    double m_p99Step = 0;       // seconds
    double m_latestWake = 0;    // watchdog: how late the 5 ms timer came, at worst (seconds)
    double m_guiCpu = 0;        // the GUI thread's CPU seconds per second
    uint64_t m_pictures = 0;    // pictures the six windows took
    std::string m_longestWhat;  // what the longest step handled
};

// Runs the event loop for `seconds`, timing every step and the watchdog.
Round Measure(CTimedApplication& app, CDisplayFrame& frame, int seconds)
{
    Round r;
    uint64_t before = 0;
    for (int i = 0; i < 6; ++i)
        before += frame.FindPlayer(1000 + i)->PresentedCount();
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(5);
    QElapsedTimer since;
    double latest = 0;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        latest = std::max(latest, static_cast<double>(since.nsecsElapsed()) / 1e9 - 0.005);
        since.restart();
    });
    const double cpu0 = ThreadCpuSeconds();
    app.Measure(true);
    since.start();
    watchdog.start();
    // The watchdog's ticks wake the loop at least every 5 ms.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    watchdog.stop();
    app.Measure(false);
    r.m_guiCpu = (ThreadCpuSeconds() - cpu0) / seconds;
    std::vector<double> steps = app.Steps();
    std::sort(steps.begin(), steps.end());
    if (!steps.empty())
    {
        r.m_longestStep = steps.back();
        r.m_p99Step = steps[steps.size() * 99 / 100];
    }
    r.m_latestWake = std::max(0.0, latest);
    r.m_longestWhat = app.LongestWhat();
    for (int i = 0; i < 6; ++i)
        r.m_pictures += frame.FindPlayer(1000 + i)->PresentedCount();
    r.m_pictures -= before;
    return r;
}

// Runs the event loop until `done` (60 s at most); false when it never came.
bool WaitFor(const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::seconds(60);
    QTimer tick;
    tick.start(20);
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Summarise(const char* label, const std::vector<Round>& rounds)
{
    std::vector<double> longest, p99, wake, cpu;
    uint64_t pictures = 0;
    const Round* worst = &rounds.front();
    for (const Round& r : rounds)
    {
        if (r.m_longestStep > worst->m_longestStep)
            worst = &r;
        longest.push_back(r.m_longestStep * 1e3);
        p99.push_back(r.m_p99Step * 1e3);
        wake.push_back(r.m_latestWake * 1e3);
        cpu.push_back(r.m_guiCpu * 100);
        pictures += r.m_pictures;
    }
    auto spread = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto [l0, l1] = spread(longest);
    const auto [w0, w1] = spread(wake);
    std::printf("%s over %zu rounds: longest GUI step median %.1f ms (%.1f-%.1f), p99 step median %.2f ms, "
                "watchdog late at worst median %.1f ms (%.1f-%.1f), GUI thread CPU median %.1f %%, %llu pictures "
                "taken\n",
                label, rounds.size(), qb_bench::Median(longest), l0, l1, qb_bench::Median(p99),
                qb_bench::Median(wake), w0, w1, qb_bench::Median(cpu), static_cast<unsigned long long>(pictures));
    std::printf("    the longest step handled: %s\n", worst->m_longestWhat.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CTimedApplication app(argc, argv);
    const int seconds = RoundSeconds();
    constexpr int kRounds = 5; // of each side, the first dropped

    TempDir dir;
    std::printf("making recordings in %s ...\n", dir.Path().c_str());
    std::fflush(stdout);
    // Enough for every round of play, a key picture each second.
    const int length = (kRounds + 1) * seconds + 10;
    EncodedStream stream;
    if (!EncodeStream(dir.Path(), "mpeg4", "m4v", length * 25, 25, stream, "-s 704x576 -b:v 2M"))
    {
        std::printf("the recording could not be made\n");
        return 1;
    }
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
    {
        files.push_back(dir.File("camera" + std::to_string(i + 1) + ".mkv"));
        if (!WriteMkvRecording(files.back(), stream, CodecMpeg4))
        {
            std::printf("the recording could not be written\n");
            return 1;
        }
    }

    CQuietNotifier notifier;
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    auto window = std::make_unique<CMainFrame>(std::move(options));
    if (!window->OnCreate() || window->Proxy() == nullptr || window->Proxy()->GetReceiver() == nullptr)
    {
        std::printf("the main window or the engine could not be made\n");
        return 1;
    }
    window->resize(1600, 1000);
    window->show();
    CDisplayFrame& frame = window->DisplayFrame();
    frame.SetLayout(Layout3x2, 1000);
    for (int i = 0; i < 6; ++i)
        frame.LoadRecording(files[static_cast<size_t>(i)], 1000 + i, nullptr, nullptr, false);
    if (!WaitFor([&] {
            for (int i = 0; i < 6; ++i)
                if (frame.FindPlayer(1000 + i)->PresentedCount() < 5)
                    return false;
            return true;
        }))
    {
        std::printf("the six displays never played\n");
        return 1;
    }
    CPemoReceiverProxy& proxy = *window->Proxy();
    std::vector<Round> playing, paused;
    for (int round = 0; round <= kRounds; ++round)
    {
        for (int i = 0; i < 6; ++i)
            proxy.Play(1000 + i, 0);
        Round p = Measure(app, frame, seconds);
        for (int i = 0; i < 6; ++i)
            proxy.JogMotion(1000 + i, 0, 0);
        Round q = Measure(app, frame, seconds);
        if (round == 0)
            continue;
        playing.push_back(p);
        paused.push_back(q);
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < playing.size(); ++i)
        ratios.push_back(playing[i].m_longestStep / std::max(paused[i].m_longestStep, 1e-6));
    std::sort(ratios.begin(), ratios.end());
    std::printf("GUI watchdog, six D1 displays in the 3x2 layout of a 1600x1000 window, %d s rounds:\n", seconds);
    Summarise("  playing", playing);
    Summarise("  paused (baseline)", paused);
    std::vector<double> longest;
    for (const Round& r : playing)
        longest.push_back(r.m_longestStep * 1e3);
    std::printf("GUI longest step while playing / while paused: median %.2f (%.2f-%.2f); longest step while "
                "playing %.1f ms at worst (target <= 16 ms)%s\n",
                qb_bench::Median(ratios), ratios.front(), ratios.back(),
                *std::max_element(longest.begin(), longest.end()), notifier.m_messages ? " (messages shown)" : "");
    std::fflush(stdout);
    window.reset();
    return 0;
}
