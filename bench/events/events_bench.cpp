// Cost of storing journal events: the bytes written and the CPU spent per
// stored read of 50 events into a full list of 10,000, the CPU and private
// memory of one-event batches handed on to a web server, and the resident memory
// and CPU per read while a backlog of 10,000 journal errors is worked off the
// way the processing cycle does it (read 50, analyse, store, commit the cursor).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "analysis/events.h"
#include "analysis/system_event_analysis.h"
#include "app/cacheservice.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "journal/journal_fixture.h"
#include "sources/event_reader.h"
#include "sources/journal_opener.h"
#include "bench/proc_status.h"
#include "interface/data_container.h"
#include "interface/web.h"

namespace {

using nlohmann::json;

using benchutil::statusKiB;

// A field of /proc/self/io: "wchar" (bytes handed to write()) or
// "write_bytes" (bytes sent towards the disk).
long long ioField(const char* key) {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::string(key).size() + 1);
    return -1;
}

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// The events of one read stored as one batch where the event manager has
// batches; one by one otherwise (the build this is compared with).
template <typename M, typename F>
auto storeBatch(M& events, const F& raise, int) -> decltype(events.doStoreBatch(raise), void()) {
    events.doStoreBatch(raise);
}
template <typename M, typename F>
void storeBatch(M&, const F& raise, long) {
    raise();
}
// The cursor committed after the store where the reader waits for it.
template <typename R, typename Res>
auto commit(R& reader, const Res& result, int) -> decltype(reader.doCommitCursor(result.cursor), void()) {
    reader.doCommitCursor(result.cursor);
}
template <typename R, typename Res>
void commit(R&, const Res&, long) {}

json journalInfo(int i) {
    // A typical kernel or smartd error text, as the analysis stores it.
    const std::string message =
        "Device: /dev/sda [SAT], 8 Currently unreadable (pending) sectors, error #" + std::to_string(i);
    return json{{"type", "1"},
                {"value", 0},
                {"group", ""},
                {"name", Utilities::String2Hex(message)},
                {"entry_time", std::to_string(1765000000000000LL + i)}};
}

// A stored list of 10,000 journal events, written directly.
void seedFullList() {
    std::string text = "[";
    for (int i = 0; i < 10000; ++i) {
        if (i) text += ',';
        text += json{{"timestamp", 1765000000}, {"type_id", 0}, {"hw_type", "smartd"}, {"hw_name", ""},
                     {"info", journalInfo(-1 - i)}}
                    .dump();
    }
    CacheService::doCacheWrite("events", {text + "]"});
}

void BM_StoreFiftyIntoFullList(benchmark::State& state) {
    talvoro_test::TempStage stage;
    seedFullList();
    EventManager events([](const std::string&) {});
    const std::size_t listBytes = events.getEventListText().size();
    int n = static_cast<int>(EventManager::MaxEvents);
    const long long wchar = ioField("wchar");
    const long long diskBytes = ioField("write_bytes");
    for (auto _ : state) {
        storeBatch(events, [&] {
            for (int i = 0; i < 50; ++i) events.doGenerateEvent(0, "", "smartd", journalInfo(n++));
        }, 0);
    }
    const double batches = static_cast<double>(state.iterations());
    state.counters["list_kb"] = static_cast<double>(listBytes) / 1024.0;
    state.counters["written_kb_per_batch"] = static_cast<double>(ioField("wchar") - wchar) / 1024.0 / batches;
    state.counters["disk_kb_per_batch"] = static_cast<double>(ioField("write_bytes") - diskBytes) / 1024.0 / batches;
}
BENCHMARK(BM_StoreFiftyIntoFullList)->Unit(benchmark::kMillisecond)->Iterations(20);

// One-event batches into a full list of 10,000 journal events, each handed on
// the way the cycle does it: the list and the new record into the container,
// the container pushed to a web server that no page asks. CPU (user and
// system) per batch, and private memory before the list is loaded and after
// the batches, beside the size of the list's text.
void BM_OneEventBatchesPushedToAWebServer(benchmark::State& state) {
    const int batches = static_cast<int>(state.range(0));
    talvoro_test::TempStage stage;
    seedFullList();
    malloc_trim(0);
    const long fresh = statusKiB("RssAnon:");
    long after = 0;
    std::size_t listBytes = 0;
    double cpuPerBatch = 0;
    for (auto _ : state) {
        Web web(true, "token");
        DataContainer container;
        EventManager* manager = nullptr;
        EventManager events([&](const std::string& record) {
            container.eventList = manager->getEventListShared();
            container.eventData.push_back(record);
        });
        manager = &events;
        listBytes = events.getEventListShared()->textSize();
        int n = 0;
        const double start = cpuMs();
        for (int b = 0; b < batches; ++b) {
            storeBatch(events, [&] { events.doGenerateEvent(0, "", "smartd", journalInfo(n++)); }, 0);
            web.doUpdateData(container);
            container.eventData.clear();
        }
        cpuPerBatch = (cpuMs() - start) / batches;
        after = statusKiB("RssAnon:");
    }
    state.counters["list_kb"] = static_cast<double>(listBytes) / 1024.0;
    state.counters["cpu_ms_per_batch"] = cpuPerBatch;
    state.counters["private_kb_fresh"] = static_cast<double>(fresh);
    state.counters["private_kb_after_batches"] = static_cast<double>(after);
    state.counters["private_kb_over_list"] = static_cast<double>(after - fresh) - static_cast<double>(listBytes) / 1024.0;
}
BENCHMARK(BM_OneEventBatchesPushedToAWebServer)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 journal errors waiting behind a full list: each read takes 50 of them
// through the analysis into the list, as the cycle does. Resident memory after
// a quarter, half and all of the reads (flat), and the CPU per read.
// stored_new: the events of this backlog in the list (the seeded ones have
// another text).
void BM_BacklogOfTenThousandErrors(benchmark::State& state) {
    const int reads = static_cast<int>(state.range(0));
    talvoro_test::TempStage stage;
    talvoro_test::JournalDir dir;
    const std::string file = dir.file("system.journal");
    {
        talvoro_test::ExportText quiet(1764000000000000ull);
        quiet.entry("systemd-logind", 6, "quiet start");
        talvoro_test::writeJournal(file, quiet.text());
    }
    ler::ScopedJournalSource source(ler::JournalSource::files({file}));
    seedFullList();
    EventReader reader;
    EventManager events([](const std::string&) {});
    json counters = json::object();
    {
        const SystemEventsInfoResult first = reader.getEvents();
        commit(reader, first, 0);
    }
    talvoro_test::ExportText backlog(1765000000000000ull);
    for (int i = 0; i < 10000; ++i)
        backlog.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"_PID", "812"}, {"_COMM", "smartd"},
                       {"MESSAGE", "Device: /dev/sda [SAT], 8 Currently unreadable (pending) sectors #" +
                                       std::to_string(i)}});
    if (!talvoro_test::writeJournal(file, backlog.text())) {
        state.SkipWithError("systemd-journal-remote failed");
        return;
    }
    GenerateEventCallback raise = [&](int level, const std::string& hwName, const std::string& hwType,
                                      const json& info) { events.doGenerateEvent(level, hwName, hwType, info); };
    long rssQuarter = 0;
    long rssHalf = 0;
    double cpuHalf = 0;
    const double cpuStart = cpuMs();
    int done = 0;
    for (auto _ : state) {
        for (int r = 0; r < reads; ++r) {
            SystemEventsInfoResult result = reader.getEvents();
            storeBatch(events, [&] {
                SystemEventAnalysis::doAnalyzeSystemEvents(result.events, *result.eventList, counters, raise);
            }, 0);
            commit(reader, result, 0);
            if (done + 1 == reads / 4) {
                malloc_trim(0);
                rssQuarter = statusKiB("VmRSS:");
            }
            if (++done == reads / 2) {
                malloc_trim(0);
                rssHalf = statusKiB("VmRSS:");
                cpuHalf = cpuMs();
            }
        }
    }
    malloc_trim(0);
    state.counters["rss_quarter_kb"] = static_cast<double>(rssQuarter);
    state.counters["rss_half_kb"] = static_cast<double>(rssHalf);
    state.counters["rss_end_kb"] = static_cast<double>(statusKiB("VmRSS:"));
    state.counters["reads"] = done;
    std::size_t stored = 0;
    const std::string text = events.getEventListText();
    const std::string mark = Utilities::String2Hex("sectors #");
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++stored;
    state.counters["stored_new"] = static_cast<double>(stored);
    state.counters["cpu_ms_per_read"] = (cpuMs() - cpuStart) / done;
    state.counters["cpu_ms_per_read_2nd_half"] = (cpuMs() - cpuHalf) / (done - reads / 2);
}
BENCHMARK(BM_BacklogOfTenThousandErrors)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BacklogOfTenThousandErrors)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);


// Private memory of the event list, as the program holds it: fresh (no stored
// list), after loading a stored list of 10,000 journal events, and after three
// batches of one event each, with the latest shared list text held the way the
// interface holds it. Also the bytes written per batch of one event and the
// compactions (whole rewrites) over 10,000 further events, each its own batch.
void BM_ListMemoryAndWrites(benchmark::State& state) {
    talvoro_test::TempStage stage;
    const int rounds = static_cast<int>(state.range(0));
    long fresh = 0, loaded = 0, batches = 0;
    std::size_t listBytes = 0;
    double perBatch = 0, recordBytes = 0, rewrites = 0;
    for (auto _ : state) {
        seedFullList();
        malloc_trim(0);
        fresh = statusKiB("RssAnon:");
        {
            EventManager events([](const std::string&) {});
            auto held = events.getEventListShared();
            loaded = statusKiB("RssAnon:");
            listBytes = held->textSize();
            int n = 0;
            for (int b = 0; b < 3; ++b) {
                storeBatch(events, [&] { events.doGenerateEvent(0, "", "smartd", journalInfo(n++)); }, 0);
                held = events.getEventListShared();
            }
            batches = statusKiB("RssAnon:");

            // Bytes per batch of one event over `rounds` batches, against the
            // batch's own record text; a write of more than half the list is a
            // compaction (or a whole rewrite).
            const std::string path = CacheService::getCacheEntryPath("events");
            const long long start = ioField("wchar");
            double own = 0;
            int whole = 0;
            for (int b = 0; b < rounds; ++b) {
                const long long before = ioField("wchar");
                storeBatch(events, [&] { events.doGenerateEvent(0, "", "smartd", journalInfo(n++)); }, 0);
                own += static_cast<double>(json{{"timestamp", 1765000000}, {"type_id", 0}, {"hw_type", "smartd"},
                                                {"hw_name", ""}, {"info", journalInfo(n - 1)}}
                                               .dump()
                                               .size());
                if (static_cast<double>(ioField("wchar") - before) > listBytes / 2.0) ++whole;
            }
            perBatch = static_cast<double>(ioField("wchar") - start) / rounds;
            recordBytes = own / rounds;
            rewrites = whole * 10000.0 / rounds;
        }
        CacheService::doCacheDelete("events");
    }
    state.counters["list_kb"] = static_cast<double>(listBytes) / 1024.0;
    state.counters["private_kb_fresh"] = static_cast<double>(fresh);
    state.counters["private_kb_loaded"] = static_cast<double>(loaded);
    state.counters["private_kb_3_batches"] = static_cast<double>(batches);
    state.counters["written_b_per_batch"] = perBatch;
    state.counters["record_b_per_batch"] = recordBytes;
    state.counters["rewrites_per_10000"] = rewrites;
    state.counters["batches"] = rounds;
}
// 20,002 batches: from a full list, a compaction falls at the 10,001st and the 20,002nd.
BENCHMARK(BM_ListMemoryAndWrites)->Arg(20002)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
