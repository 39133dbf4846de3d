// Cost of the journal road: a read of 50 entries from the tail and after a
// cursor in a journal of 100,000 entries, the analysis of 50 entries, and the
// resident memory while the whole journal is read 50 at a time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "analysis/system_event_analysis.h"
#include "journal/journal_fixture.h"
#include "sources/journal_opener.h"
#include "sources/system_event_reader.h"
#include "bench/proc_status.h"

namespace {

constexpr int kEntries = 100000;

using benchutil::statusKiB;

// One generated journal for every benchmark of the run: smartd errors with
// unwatched entries in between, as a busy machine's journal would have.
struct Journal {
    talvoro_test::JournalDir dir;
    std::string file = dir.file("system.journal");
    bool ok = false;
    Journal() {
        talvoro_test::ExportText text;
        for (int i = 0; i < kEntries; ++i) {
            if (i % 3 == 0)
                text.entry("systemd-logind", 6, "New session " + std::to_string(i) + " of user someone.");
            else
                text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"_PID", "812"}, {"_UID", "0"},
                            {"_COMM", "smartd"}, {"_HOSTNAME", "bench-host"},
                            {"MESSAGE", "Device: /dev/sda [SAT], 8 Currently unreadable (pending) sectors #" +
                                            std::to_string(i)}});
        }
        ok = talvoro_test::writeJournal(file, text.text());
    }
};

Journal& journal() {
    static Journal j;
    return j;
}

ler::ReadEventsRequest watched(const std::string& cursor) {
    ler::ReadEventsRequest r;
    r.priorities = {3, 2, 1, 0};
    r.identifiers = {"kernel", "smartd", "nvme", "mdadm", "edac", "rasdaemon", "mcelog", "fsck", "ext4", "xfs", "btrfs"};
    r.limit = 50;
    r.afterCursor = cursor;
    return r;
}

void BM_ReadFiftyFromTail(benchmark::State& state) {
    if (!journal().ok) return state.SkipWithError("journal not generated");
    ler::ScopedJournalSource source(ler::JournalSource::files({journal().file}));
    for (auto _ : state) benchmark::DoNotOptimize(ler::read_system_events(watched("")).events.size());
}
BENCHMARK(BM_ReadFiftyFromTail)->Unit(benchmark::kMicrosecond);

void BM_ReadFiftyAfterCursor(benchmark::State& state) {
    if (!journal().ok) return state.SkipWithError("journal not generated");
    ler::ScopedJournalSource source(ler::JournalSource::files({journal().file}));
    // A cursor halfway through the journal.
    std::string cursor;
    for (int i = 0; i < 666; ++i) cursor = ler::read_system_events(watched(cursor)).cursor;
    for (auto _ : state) benchmark::DoNotOptimize(ler::read_system_events(watched(cursor)).events.size());
}
BENCHMARK(BM_ReadFiftyAfterCursor)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeFifty(benchmark::State& state) {
    talvoro_test::TempStage stage;
    ler::ScopedJournalSource source(ler::JournalSource::files({journal().file}));
    const std::vector<SystemEventInfo> events = ler::read_system_events(watched("")).events;
    nlohmann::json table = nlohmann::json::array({{{"parameter", "smartd"}, {"history", {1}}}});
    nlohmann::json counters = nlohmann::json::object();
    const GenerateEventCallback sink = [](int, const std::string&, const std::string&, const nlohmann::json&) {};
    // The analysis prints console debug lines; they go to /dev/null meanwhile.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) SystemEventAnalysis::doAnalyzeSystemEvents(events, table, counters, sink);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
}
BENCHMARK(BM_AnalyzeFifty)->Unit(benchmark::kMicrosecond);

// The whole journal, 50 at a time, from the oldest entry: resident and private
// memory after the first 100 reads and at the end.
void BM_WholeJournalFiftyAtATime(benchmark::State& state) {
    if (!journal().ok) return state.SkipWithError("journal not generated");
    ler::ScopedJournalSource source(ler::JournalSource::files({journal().file}));
    // The journal's oldest entry, as if its cursor had been stored earlier.
    const std::string oldest = nlohmann::json::parse(talvoro_test::runCommand(
        "journalctl --no-pager -q -o json --file '" + journal().file + "' | head -n 1"))["__CURSOR"];
    long rssEarly = 0, anonEarly = 0, rssEnd = 0, anonEnd = 0, reads = 0;
    for (auto _ : state) {
        std::string cursor = oldest;
        reads = 0;
        for (;;) {
            ler::ReadEventsResult r = ler::read_system_events(watched(cursor));
            if (r.events.empty()) break;
            cursor = r.cursor;
            if (++reads == 100) {
                rssEarly = statusKiB("VmRSS:");
                anonEarly = statusKiB("RssAnon:");
            }
        }
        rssEnd = statusKiB("VmRSS:");
        anonEnd = statusKiB("RssAnon:");
    }
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["rss_kib_after_100"] = static_cast<double>(rssEarly);
    state.counters["rss_kib_end"] = static_cast<double>(rssEnd);
    state.counters["anon_kib_after_100"] = static_cast<double>(anonEarly);
    state.counters["anon_kib_end"] = static_cast<double>(anonEnd);
}
BENCHMARK(BM_WholeJournalFiftyAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
