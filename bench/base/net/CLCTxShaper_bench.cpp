// CPU cost of shaper ticks with 10 senders, beside the least any pacer
// must do per tick: ask each sender for its queue and send once. Both run
// the same number of ticks in alternating rounds; the ratio is our time
// over the baseline's.
#include "base/net/CLCTxShaper.h"

#include "bench/PairedRounds.h"

#include <memory>
#include <vector>

namespace
{
constexpr int kClients = 10;
constexpr int kTicksPerRound = 200000;

class CBenchSender : public CLCTxShaper::ShaperClientIfc
{
public:
    int SendNext() override { return 1400; }
    int GetQueueLength() override { return 10; }
    const char* GetName() override { return "bench"; }
};

struct Rig
{
    Rig() : senders(kClients)
    {
        shaper = CLCTxShaper::CreateManual([this] { return now; }, 1000.0);
        for (auto& s : senders)
        {
            shaper->AddClient(&s);
            clients.push_back(&s);
        }
    }
    ~Rig()
    {
        for (auto& s : senders)
            shaper->RemoveClient(&s);
    }
    void Ours()
    {
        for (int i = 0; i < kTicksPerRound; ++i)
        {
            now += 0.001;
            shaper->Tick();
        }
    }
    void Baseline()
    {
        for (int i = 0; i < kTicksPerRound; ++i)
        {
            for (auto* c : clients)
                if (c->GetQueueLength() > 0)
                    bytes += c->SendNext();
            benchmark::DoNotOptimize(bytes);
        }
    }

    double now = 0;
    std::vector<CBenchSender> senders;
    std::vector<CLCTxShaper::ShaperClientIfc*> clients;
    SPtr<CLCTxShaper> shaper;
    int64_t bytes = 0;
};

void BM_Tick10(benchmark::State& state)
{
    RunPairedBenchmark(state, "shaper tick with 10 senders vs plain pacing loop", "",
                       []
                       {
                           auto rig = std::make_shared<Rig>();
                           SPairedBench bench;
                           bench.ours = [rig] { rig->Ours(); };
                           bench.baseline = [rig] { rig->Baseline(); };
                           bench.options.kind = SPairedOptions::kTime;
                           bench.teardown = [rig] {};
                           return bench;
                       });
}
} // namespace

BENCHMARK(BM_Tick10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
