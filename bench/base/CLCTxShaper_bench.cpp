// CPU cost of one shaper tick with 10 senders, beside the least any pacer
// must do per tick: ask each sender for its queue and send once.
#include "base/CLCTxShaper.h"
#include "bench/base/RatioReporter.h"

#include <vector>

namespace
{
constexpr int kClients = 10;

class CBenchSender : public CLCTxShaper::ShaperClientIfc
{
public:
    int SendNext() override { return 1400; }
    int GetQueueLength() override { return 10; }
    const char* GetName() override { return "bench"; }
};

void Ours(benchmark::State& state)
{
    double now = 0;
    SPtr<CLCTxShaper> shaper = CLCTxShaper::CreateManual([&now] { return now; }, 1000.0);
    std::vector<CBenchSender> senders(kClients);
    for (auto& s : senders)
        shaper->AddClient(&s);
    for (auto _ : state)
    {
        now += 0.001;
        shaper->Tick();
    }
    for (auto& s : senders)
        shaper->RemoveClient(&s);
}

void Baseline(benchmark::State& state)
{
    std::vector<CBenchSender> senders(kClients);
    std::vector<CLCTxShaper::ShaperClientIfc*> clients;
    for (auto& s : senders)
        clients.push_back(&s);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (auto* c : clients)
            if (c->GetQueueLength() > 0)
                bytes += c->SendNext();
        benchmark::DoNotOptimize(bytes);
    }
}
} // namespace

BENCHMARK(Ours)->Name("tick10/ours");
BENCHMARK(Baseline)->Name("tick10/baseline");

QB_BENCHMARK_MAIN_WITH_RATIO()
