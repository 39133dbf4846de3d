// Resident memory of the running loop stays flat over a thousand cycles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/controller.h"
#include "app/temp_stage.h"
#include "controller/controller_probe.h"
#include "controller/fake_provider.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks would otherwise sit in the sanitizer's quarantine and look like growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }
#endif

namespace {

// The second field of /proc/self/statm is resident pages; with 4096-byte pages each counts 4 kB,
// so 300 pages read as 1200 kB. An unreadable file leaves zero.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The baseline is taken only after 200 cycles so start-up allocations are not counted, then growth
// over the next thousand must stay under 256 kB; RecordProperty keeps both readings in the test
// report.
TEST(ControllerMemory, ResidentSizeFlatOverAThousandCycles) {
    talvoro_test::TempStage stage;
    stage.writeOfflineSettings();
    talvoro_test::FakeProviderState state;
    state.ownPath = Utilities::AppPath();

    ControllerOptions options;
    options.internalWebPort = 0;
    options.timing = talvoro_test::fastTiming();
    options.timing.activeMs = 1;  // one cycle every millisecond
    options.makeProvider = [&state] { return std::make_unique<talvoro_test::FakeProvider>(state); };
    // Exit requests are ignored here; the loop ends when the controller is destroyed at the end of
    // the test.
    options.requestExit = [] {};
    Controller controller(nullptr, false, false, false, std::move(options));

    // This resolves to the probe's waitFor, which takes milliseconds; hardwareCalls counts cycles,
    // one hardware read each.
    ASSERT_TRUE(talvoro_test::waitFor([&] { return state.hardwareCalls >= 200; }, std::chrono::seconds(30)));
    const long warm = residentKb();
    ASSERT_TRUE(talvoro_test::waitFor([&] { return state.hardwareCalls >= 1200; }, std::chrono::seconds(60)));
    const long after = residentKb();
    RecordProperty("rss_warm_kb", std::to_string(warm));
    RecordProperty("rss_after_kb", std::to_string(after));
    EXPECT_LT(after - warm, 256) << "warm " << warm << " kB, after a thousand cycles " << after << " kB";
}

}  // namespace
