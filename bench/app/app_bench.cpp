// Costs of the application core's everyday operations: a log line, an MD5 name,
// cache entry replacements, appends and reads, and a settings lookup.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/cacheservice.h"
#include "app/settings_service.h"
#include "app/utilities.h"
#include "app/temp_stage.h"

namespace {

// Sends standard output to /dev/null while a benchmark prints log lines.
class QuietStdout {
public:
    // The real standard output is duplicated before it is replaced, and pending output is flushed
    // first so that it reaches the console rather than /dev/null.
    QuietStdout() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    // Flushing before dup2 sends lines still buffered from the benchmark to /dev/null; the saved
    // copy is then put back on descriptor 1 and closed.
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_FormatLogLine(benchmark::State& state) {
    const std::vector<std::string> parts = {"Processing time:", "312", "ms | Period:", "4700"};
    // A fixed time and type 2 (information) give the same line on every iteration, so only the
    // formatting is timed.
    for (auto _ : state) benchmark::DoNotOptimize(Utilities::FormatLogLine("controller", parts, 2, "", 1709647629));
}
BENCHMARK(BM_FormatLogLine);

void BM_LogLineToConsoleAndFile(benchmark::State& state) {
    talvoro_test::TempStage stage;
    QuietStdout quiet;
    // Type 2 with verbosity 2 passes the type <= verbosity test, so each iteration writes to the
    // console (silenced) and appends to the log file.
    for (auto _ : state) Utilities::Log("controller", {"Processing time:", "312", "ms"}, 2, 2);
}
BENCHMARK(BM_LogLineToConsoleAndFile);

void BM_MD5Name(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Utilities::MD5Compute("global-history-13.12.26"));
}
BENCHMARK(BM_MD5Name);

void BM_CacheReplace(benchmark::State& state) {
    talvoro_test::TempStage stage;
    // range(0) is the entry's size, 64 bytes or 64 KiB, and the bytes-processed counter turns
    // iterations times that size into a throughput.
    const std::vector<std::string> lines = {std::string(static_cast<std::size_t>(state.range(0)), 'x')};
    for (auto _ : state) CacheService::doCacheWrite("events", lines);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheReplace)->Arg(64)->Arg(64 << 10);

void BM_CacheAppendMinuteRecord(benchmark::State& state) {
    talvoro_test::TempStage stage;
    // Each iteration appends another 2048-byte record, so the entry grows throughout the run.
    const std::vector<std::string> record = {std::string(2048, 'm')};
    for (auto _ : state) CacheService::doCacheWriteA("global-history-13.12.26", record);
}
BENCHMARK(BM_CacheAppendMinuteRecord);

void BM_CacheRead(benchmark::State& state) {
    talvoro_test::TempStage stage;
    // The entry is written once, outside the timing, as range(0) lines of 1 KiB; with 1440 lines
    // each read counts 1440 * 1024 = 1,474,560 bytes.
    CacheService::doCacheWrite("events", std::vector<std::string>(static_cast<std::size_t>(state.range(0)), std::string(1024, 'e')));
    for (auto _ : state) benchmark::DoNotOptimize(CacheService::doCacheRead("events"));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024);
}
BENCHMARK(BM_CacheRead)->Arg(1)->Arg(1440);

void BM_SettingsGetLocale(benchmark::State& state) {
    talvoro_test::TempStage stage;
    nlohmann::json doc = {{"app_settings", SettingsService::makeDefaultAppSettings("C", false)}};
    {
        // Standard output is silenced only around the save, leaving the timed loop to getLocale
        // alone.
        QuietStdout quiet;
        SettingsService::doSave(doc);
    }
    for (auto _ : state) benchmark::DoNotOptimize(SettingsService::getLocale());
}
BENCHMARK(BM_SettingsGetLocale);

void BM_String2Hex(benchmark::State& state) {
    // String2Hex writes four hex digits per UTF-16 unit, so this ASCII line of n characters
    // becomes 4n digits.
    const std::string text = "Kernel: EXT4-fs error (device sda1): ext4_find_entry:1455: inode #2";
    for (auto _ : state) benchmark::DoNotOptimize(Utilities::String2Hex(text, 0));
}
BENCHMARK(BM_String2Hex);

}  // namespace
