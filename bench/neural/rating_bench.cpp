// Cost of rating one reading the way the monitor does: one neuron with the
// entry "IN", one step, one pattern comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "neural/neuralnet.h"
#include "neural/neuron.h"
#include "neural/receptor.h"

// GCC pairs the replaced operators below with inlined library code and warns
// about a malloc/delete mismatch that does not exist: both sides use malloc/free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations, to show that rating a reading allocates nothing
// (resident memory must stay flat over months of readings).
static std::atomic<long> Allocations{0};

void* operator new(std::size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const char* const Model = R"({"name":"bench","desc":"","version":"1","entries":["IN"],"output_signals":["p"],
  "neurons":[{"name":"p","size":100,"dimensions":3,"input_signals":["IN"],
    "synapses":[{"entry":0,"position":[50,50,50]}],
    "receptors":[{"position":[50,50,60],"scopes":[[50,50,60.1],[50,50,60.2],[50,50,60.3],[50,50,60.4]]},
                 {"position":[50,60,50],"scopes":[[50,60.1,50],[50,60.2,50],[50,60.3,50],[50,60.4,50]]}]},
   {"name":"q","size":100,"dimensions":3,"input_signals":["p"],
    "synapses":[{"entry":0,"position":[50,50,50]}],
    "receptors":[{"position":[50,50,60],"scopes":[[50,50,60.1]]}]}]})";

void BM_RateOneReading(benchmark::State& state) {
    zerv::NeuralNet net;
    net.setStructure(Model);
    zerv::Neuron* n = net.getNeuron("p");
    float value = 0.5f;
    const long before = Allocations.load();
    for (auto _ : state) {
        n->setLearned(true);
        n->doPrepare();
        n->doSignalSendEntry("IN", value, static_cast<long>(n->getTime()));
        benchmark::DoNotOptimize(n->doComparePattern(0));
        value = value < 2.0f ? value + 0.01f : 0.5f;
    }
    state.counters["allocs_per_reading"] =
        static_cast<double>(Allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RateOneReading);

void BM_RateOutlierReading(benchmark::State& state) {
    // An outlier raises Error 8, which the rating path catches per reading.
    zerv::NeuralNet net;
    net.setStructure(Model);
    zerv::Neuron* n = net.getNeuron("p");
    for (auto _ : state) {
        n->setLearned(true);
        n->doPrepare();
        try {
            n->doSignalSendEntry("IN", 1e9f, 0);
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(BM_RateOutlierReading);

void BM_TransferTwoNeurons(benchmark::State& state) {
    zerv::NeuralNet net;
    net.setStructure(Model);
    const zerv::NeuralNet::Values X(static_cast<size_t>(state.range(0)), std::vector<float>{1.0f});
    for (auto _ : state) benchmark::DoNotOptimize(net.doRecognise(X));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransferTwoNeurons)->Arg(1)->Arg(64);

}  // namespace
