// CPU cost of one processing cycle of the Controller, with the Linux provider
// as it stands and with a provider that hands over a fixed hardware list.
#include <benchmark/benchmark.h>

#include "app/controller.h"
#include "app/temp_stage.h"
#include "controller/controller_probe.h"
#include "controller/fake_provider.h"

namespace {

void runCycles(benchmark::State& state, ControllerOptions options) {
    talvoro_test::TempStage stage;
    options.timing = talvoro_test::idleTiming();
    options.requestExit = [] {};
    options.internalWebPort = 0;
    Controller controller(nullptr, false, false, false, std::move(options));
    LoopTiming timing(options.timing, true);
    for (auto _ : state) {
        // Advancing by exactly untilDue() makes a cycle due at once without sleeping, and
        // finishCycle(0, true) closes it before the next iteration, so only the cycle's CPU is
        // measured.
        timing.advance(timing.untilDue(), true);
        benchmark::DoNotOptimize(ControllerProbe::runCycle(controller, timing));
        timing.finishCycle(0, true);
    }
}

// Default options leave makeProvider unset, giving the controller its own provider instead of a
// fixed list.
void BM_ProcessCycleLinuxProvider(benchmark::State& state) { runCycles(state, ControllerOptions()); }
BENCHMARK(BM_ProcessCycleLinuxProvider)->Unit(benchmark::kMicrosecond);

void BM_ProcessCycleFixedHardwareList(benchmark::State& state) {
    talvoro_test::FakeProviderState provider;
    ControllerOptions options;
    // The provider state lives on this frame and is captured by reference; runCycles returns
    // before it goes, so every FakeProvider made from it sees it alive.
    options.makeProvider = [&provider] { return std::make_unique<talvoro_test::FakeProvider>(provider); };
    runCycles(state, std::move(options));
}
BENCHMARK(BM_ProcessCycleFixedHardwareList)->Unit(benchmark::kMicrosecond);

void BM_LoopTimingAdvance(benchmark::State& state) {
    LoopTiming timing;
    for (auto _ : state) {
        // The cycle's work runs only when advance reports it due; other iterations time advance
        // and untilDue alone.
        if (timing.advance(timing.untilDue(), true)) {
            benchmark::DoNotOptimize(timing.takeEventRead());
            timing.finishCycle(12, true);
        }
    }
}
BENCHMARK(BM_LoopTimingAdvance);

}  // namespace
