// System event analysis: counting per source, the table's "value" and
// "history", the events each kind of entry yields, the stored counters and
// their recovery, and journal bytes that are no UTF-8.
#include "analysis/system_event_analysis.h"

#include <gtest/gtest.h>

#include "analysis/events.h"
#include "analysis/monitor.h"
#include "app/cacheservice.h"
#include "app/json_text.h"
#include "app/utilities.h"
#include "journal/journal_fixture.h"
#include "sources/event_reader.h"
#include "sources/journal_opener.h"

namespace {

using nlohmann::json;

// The cache entry whose single record is a JSON object mapping each source to {"value": count}.
const char* const CountersEntry = "system-event-reader-list";

// Records the arguments of each event callback so tests can check level, names and info in order.
struct Raised {
    int level;
    std::string hwName;
    std::string hwType;
    json info;
};

// Every test entry has priority err, so only source, message and data vary.
SystemEventInfo entry(const std::string& source, const std::string& message,
                      std::map<std::string, std::string> data = {}) {
    SystemEventInfo e;
    e.source = source;
    e.message = message;
    e.priority = "err";
    e.data = std::move(data);
    return e;
}

// Event texts are stored as String2Hex output, so expected values are encoded the same way.
std::string hex(const std::string& text) { return Utilities::String2Hex(text); }

class SystemEventAnalysisTest : public ::testing::Test {
protected:
    // Every row starts with history [1], so each test begins from the same known history.
    SystemEventAnalysisTest() : table(json::parse(EventListString)) {
        for (json& row : table) row["history"] = {1};
    }

    // Only the second callback, which raises events, is recorded into raised. The other two are
    // ignored.
    Monitor makeMonitor() {
        return Monitor([](const std::string&, float) {},
                       [this](int level, const std::string& name, const std::string& type, const json& info) {
                           raised.push_back({level, name, type, info});
                       },
                       [](const std::string&, const std::string&, const std::string&, float, float, int) {});
    }
    // The rows whose "parameter" is the source.
    std::vector<json> rowsOf(const std::string& source) const {
        std::vector<json> rows;
        for (const json& row : table)
            if (row["parameter"] == source) rows.push_back(row);
        return rows;
    }
    // Returns a null json when nothing is stored.
    json storedCounters() const {
        const std::vector<std::string> records = CacheService::doCacheRead(CountersEntry);
        return records.empty() ? json() : json::parse(records.front());
    }

    talvoro_test::TempStage stage;
    json table;
    std::vector<Raised> raised;
};

// With no entries the result is 0 and nothing is printed or raised. Rows still take the stored
// counts (smartd 4, all others 0), each history ends as {value+1}, and the stored record is left
// exactly as written.
TEST_F(SystemEventAnalysisTest, NoEntriesStillShiftsHistoryButWritesNothing) {
    CacheService::doCacheWrite(CountersEntry, {R"({"smartd":{"value":4}})"});
    Monitor monitor = makeMonitor();
    std::vector<SystemEventInfo> none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor.doAnalyzeSystemEvents(none, table), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(raised.empty());
    for (const json& row : table) {
        const int n = row["parameter"] == "smartd" ? 4 : 0;
        EXPECT_EQ(row["value"], n);
        EXPECT_EQ(row["history"], json({n + 1}));
    }
    EXPECT_EQ(CacheService::doCacheRead(CountersEntry), std::vector<std::string>{R"({"smartd":{"value":4}})"});
}

TEST_F(SystemEventAnalysisTest, ThreeSmartdEntriesBecomeThreeLevelZeroEventsNewestFirst) {
    CacheService::doCacheWrite(CountersEntry, {R"({"smartd":{"value":2}})"});
    Monitor monitor = makeMonitor();
    std::vector<SystemEventInfo> events = {entry("smartd", "one"), entry("smartd", "two"), entry("smartd", "three")};
    testing::internal::CaptureStdout();
    // The return value is the number of entries handled: 3 here.
    EXPECT_EQ(monitor.doAnalyzeSystemEvents(events, table), 3.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DBG] [doAnalyzeSystemEvents] 3 "), std::string::npos) << out;

    ASSERT_EQ(raised.size(), 3u);
    // Events are raised in reverse of the input, newest first.
    const std::vector<std::string> order = {"three", "two", "one"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(raised[i].level, 0);
        EXPECT_EQ(raised[i].hwName, "");
        EXPECT_EQ(raised[i].hwType, "smartd");
        EXPECT_EQ(raised[i].info, json({{"type", "1"}, {"value", 0}, {"name", hex(order[i])}, {"group", ""}}));
    }
    ASSERT_EQ(rowsOf("smartd").size(), 1u);
    // The stored count of 2 plus the 3 new entries gives 5, both in the row and in the cache.
    EXPECT_EQ(rowsOf("smartd")[0]["value"], 5);
    EXPECT_EQ(rowsOf("smartd")[0]["history"], json({6}));
    EXPECT_EQ(storedCounters(), json({{"smartd", {{"value", 5}}}}));
    // Nothing of the analysis reaches the log file.
    EXPECT_EQ(stage.logText().find("doAnalyzeSystemEvents"), std::string::npos);
}

// The entries are read through EventReader, as the running program reads them. There are 10
// entries: watched sources give level-0 events, while only kernel lines matching a known pattern
// give level-2 "Kernel" events. Every kernel entry is counted either way.
TEST_F(SystemEventAnalysisTest, KernelPatternsBecomeLevelTwoEventsOtherKernelEntriesAreOnlyCounted) {
    // The fixture journals, read as the running program reads them.
    talvoro_test::JournalDir dir;
    const std::string file = dir.file("system.journal");
    ASSERT_TRUE(talvoro_test::writeJournal(file, talvoro_test::fixtureExport("kernel.export")));
    ASSERT_TRUE(talvoro_test::writeJournal(file, talvoro_test::fixtureExport("services.export")));
    ler::ScopedJournalSource source(ler::JournalSource::files({file}));
    EventReader reader;
    SystemEventsInfoResult result = reader.getEvents();
    ASSERT_EQ(result.events.size(), 10u);

    Monitor monitor = makeMonitor();
    testing::internal::CaptureStdout();
    monitor.doAnalyzeSystemEvents(result.events, *result.eventList);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DBG] [doAnalyzeSystemEvents] mce: [Hardware Error]: CPU 2"), std::string::npos) << out;

    std::vector<std::string> kinds;
    for (const Raised& r : raised) kinds.push_back(std::to_string(r.level) + " " + r.hwType);
    EXPECT_EQ(kinds, (std::vector<std::string>{"0 mcelog", "0 mdadm", "0 smartd", "0 smartd", "2 Kernel",
                                               "2 Kernel"}));
    // Each journal event carries its entry's time, by which a second read of
    // the entry is known.
    json smbus = raised[4].info;
    std::string smbusTime;
    for (const SystemEventInfo& e : result.events)
        if (e.message.find("SMBus Host Controller") != std::string::npos) smbusTime = e.timestamp;
    ASSERT_FALSE(smbusTime.empty());
    EXPECT_EQ(smbus["entry_time"], smbusTime);
    smbus.erase("entry_time");
    EXPECT_EQ(smbus, json({{"type", "1"},
                           {"value", 0},
                           {"group", "smbus"},
                           {"name", hex("SMBus Host Controller not enabled")},
                           {"full_message", hex("piix4_smbus 0000:00:14.0: SMBus Host Controller not enabled!")}}));
    EXPECT_EQ(raised[5].info["group"], "Firmware Bug");
    EXPECT_EQ(raised[5].info["name"], hex("cpu 3"));

    // Every "kernel" row shows all six kernel entries; mdadm and mcelog have
    // no row but are counted.
    table = *result.eventList;
    // All six kernel entries count toward every kernel row, including those that raised no event.
    for (const json& row : rowsOf("kernel")) EXPECT_EQ(row["value"], 6);
    EXPECT_EQ(rowsOf("smartd")[0]["value"], 2);
    EXPECT_EQ(storedCounters(), json({{"kernel", {{"value", 6}}},
                                      {"smartd", {{"value", 2}}},
                                      {"mdadm", {{"value", 1}}},
                                      {"mcelog", {{"value", 1}}}}));
}

// Crash sources give level-0 "AE" events and the file-system source gives a level-3 "FS" event.
// Values come from named keys or numbered fallback keys in data. Missing data gives empty strings.
// "error" is kept as plain text while the other texts are hexadecimal. An ordinary kernel line
// yields no event.
TEST_F(SystemEventAnalysisTest, CrashAndFileSystemReports) {
    struct Case {
        SystemEventInfo entry;
        int level;
        std::string hwType;
        json info;
    };
    const std::vector<Case> cases = {
        {entry("Application Error", "crashed", {{"AppName", "a.exe"}, {"ExceptionCode", "c0000005"}, {"11", "m.dll"}}),
         0, "AE",
         {{"type", "1"}, {"value", 0}, {"name", hex("a.exe")}, {"error", "c0000005"}, {"module_path", hex("m.dll")},
          {"full_message", hex("crashed")}, {"group", "Memory"}}},
        {entry(".NET Runtime", "boom", {{"0", "b.exe"}, {"6", "e0434352"}}), 0, "AE",
         {{"type", "1"}, {"value", 0}, {"name", hex("b.exe")}, {"error", "e0434352"}, {"module_path", ""},
          {"full_message", hex("boom")}, {"group", "Other"}}},
        {entry(".NET Runtime", "", {}), 0, "AE",
         {{"type", "1"}, {"value", 0}, {"name", ""}, {"error", ""}, {"module_path", ""}, {"full_message", ""},
          {"group", "Other"}}},
        {entry("Microsoft-Windows-Ntfs", "dirty", {{"VolumeName", "C:"}, {"1", "System"}}), 3, "FS",
         {{"type", "1"}, {"value", 0}, {"name", hex("C: (System)")}, {"group", "NTFS"}, {"full_message", hex("dirty")}}},
    };
    for (const Case& c : cases) {
        SystemEventAnalysis::Event event;
        ASSERT_TRUE(SystemEventAnalysis::getEvent(c.entry, event)) << c.entry.source;
        EXPECT_EQ(event.level, c.level) << c.entry.source;
        EXPECT_EQ(event.hwType, c.hwType) << c.entry.source;
        EXPECT_EQ(event.info, c.info) << c.entry.source;
    }
    SystemEventAnalysis::Event none;
    EXPECT_FALSE(SystemEventAnalysis::getEvent(entry("kernel", "usb 1-1: new device"), none));
}

// Counts live in the cache, not in the Monitor. A second Monitor continues from 1 smartd and 1
// kernel, adding one smartd to reach 2. Kernel history becomes {2}.
TEST_F(SystemEventAnalysisTest, CountsSurviveARestart) {
    {
        Monitor monitor = makeMonitor();
        std::vector<SystemEventInfo> events = {entry("smartd", "a"), entry("kernel", "b")};
        monitor.doAnalyzeSystemEvents(events, table);
    }
    Monitor restarted = makeMonitor();
    std::vector<SystemEventInfo> events = {entry("smartd", "c")};
    restarted.doAnalyzeSystemEvents(events, table);
    EXPECT_EQ(rowsOf("smartd")[0]["value"], 2);
    EXPECT_EQ(rowsOf("kernel")[0]["value"], 1);
    EXPECT_EQ(rowsOf("kernel")[0]["history"], json({2}));
}

// The cases cover truncated JSON, an array, a bare number and a 200-deep nesting. Each is moved to
// the "-damaged" entry when the Monitor is built, and counting restarts so that one entry gives 1.
TEST_F(SystemEventAnalysisTest, UnreadableStoredCountersAreKeptAsideAndCountingStartsAfresh) {
    const std::vector<std::string> damaged = {"{\"smartd\":{\"value\":", "[1,2]", "7",
                                              std::string(200, '[') + std::string(200, ']')};
    for (const std::string& text : damaged) {
        // Cleared first, so the damaged entry holds only this case's text.
        CacheService::doCacheDelete(std::string(CountersEntry) + "-damaged");
        CacheService::doCacheWrite(CountersEntry, {text});
        Monitor monitor = makeMonitor();
        EXPECT_EQ(CacheService::doCacheRead(std::string(CountersEntry) + "-damaged"), std::vector<std::string>{text});
        std::vector<SystemEventInfo> events = {entry("smartd", "a")};
        monitor.doAnalyzeSystemEvents(events, table);
        EXPECT_EQ(storedCounters(), json({{"smartd", {{"value", 1}}}})) << text;
    }
    EXPECT_NE(stage.logText().find("[ERR] [analyzer] Error loading system event counters"), std::string::npos);
}

// Damage inside members restarts only that member at 0, so each reaches 1. A history that is not
// an array, or is missing, becomes empty, and a row with a non-string parameter gets value 0.
TEST_F(SystemEventAnalysisTest, DamagedMembersAndRowsGetSoundDefaults) {
    CacheService::doCacheWrite(CountersEntry, {R"({"smartd":5,"kernel":{"value":"x"},"nvme":{"value":2.5}})"});
    table[0]["history"] = "not an array";
    table[1]["parameter"] = 12;
    table[2].erase("history");
    Monitor monitor = makeMonitor();
    std::vector<SystemEventInfo> events = {entry("smartd", "a"), entry("kernel", "b"), entry("nvme", "c")};
    monitor.doAnalyzeSystemEvents(events, table);
    EXPECT_EQ(storedCounters(),
              json({{"smartd", {{"value", 1}}}, {"kernel", {{"value", 1}}}, {"nvme", {{"value", 1}}}}));
    EXPECT_EQ(table[0]["history"], json::array());
    EXPECT_EQ(table[1]["value"], 0);
    EXPECT_EQ(table[2]["history"], json::array());
}

// The largest signed 64-bit value stays as it is, and one below it reaches that value without
// wrapping around. Both the largest unsigned 64-bit value and -4 restart at 0, and one entry takes
// them to 1 with history {2}.
TEST_F(SystemEventAnalysisTest, StoredCountsOutsideTheCountingRangeNeitherOverflowNorGoBack) {
    // A damaged entry can hold any integer: the largest count stays where it
    // is, one that no signed 64-bit count can be (or a negative one) is
    // damaged and starts again from 0.
    struct Case {
        const char* stored;
        json value;
        json history;
    };
    const std::vector<Case> cases = {
        {R"({"smartd":{"value":9223372036854775807}})", 9223372036854775807LL, json({9223372036854775807LL})},
        {R"({"smartd":{"value":9223372036854775806}})", 9223372036854775807LL, json({9223372036854775807LL})},
        {R"({"smartd":{"value":18446744073709551615}})", 1, json({2})},
        {R"({"smartd":{"value":-4}})", 1, json({2})},
    };
    for (const Case& c : cases) {
        CacheService::doCacheWrite(CountersEntry, {c.stored});
        // The previous case changed the histories, so they are reset.
        for (json& row : table) row["history"] = {1};
        Monitor monitor = makeMonitor();
        std::vector<SystemEventInfo> events = {entry("smartd", "a")};
        monitor.doAnalyzeSystemEvents(events, table);
        EXPECT_EQ(rowsOf("smartd")[0]["value"], c.value) << c.stored;
        EXPECT_EQ(rowsOf("smartd")[0]["history"], c.history) << c.stored;
        EXPECT_EQ(storedCounters()["smartd"]["value"], c.value) << c.stored;
    }
}

TEST_F(SystemEventAnalysisTest, ForgedSourceNamesCannotGrowTheCountersWithoutBound) {
    // Any local process named like a watched source ("smartd") may log with a
    // SYSLOG_IDENTIFIER of its choosing, and each name would become a counter
    // member kept for good. Names are cut (as counters and as event types),
    // and once the counters hold MaxCountedSources sources, entries of
    // further sources still become events but are not counted.
    json stored = json::object();
    // Creates MaxCountedSources-1 sources named "source-N" plus smartd, then removes one, which
    // leaves exactly one free slot.
    for (std::size_t i = 0; i + 1 < SystemEventAnalysis::MaxCountedSources; ++i)
        stored["source-" + std::to_string(i)] = {{"value", 1}};
    stored["smartd"] = {{"value", 1}};
    stored.erase("source-0");
    CacheService::doCacheWrite(CountersEntry, {stored.dump()});
    Monitor monitor = makeMonitor();
    const std::string longName(100000, 'x');
    std::vector<SystemEventInfo> events = {entry("extra-2", "c"), entry("smartd", "b"), entry(longName, "a")};
    monitor.doAnalyzeSystemEvents(events, table);

    // raised[0] is the newest entry, with its name cut to MaxSourceNameBytes. As the expected
    // counters show, the free slot goes to that cut name, while "extra-2" still raises an event
    // but is not counted.
    ASSERT_EQ(raised.size(), 3u);
    EXPECT_EQ(raised[0].hwType, std::string(SystemEventAnalysis::MaxSourceNameBytes, 'x'));
    const json counters = storedCounters();
    EXPECT_EQ(counters.size(), SystemEventAnalysis::MaxCountedSources);
    EXPECT_EQ(counters[std::string(SystemEventAnalysis::MaxSourceNameBytes, 'x')]["value"], 1);
    EXPECT_FALSE(counters.contains("extra-2"));
    EXPECT_EQ(counters["smartd"]["value"], 2);
    EXPECT_EQ(rowsOf("smartd")[0]["value"], 2);
    EXPECT_NE(stage.logText().find("[WRN] [analyzer] System event counters hold " +
                                   std::to_string(SystemEventAnalysis::MaxCountedSources) + " sources"),
              std::string::npos)
        << stage.logText();
}

// Invalid bytes become the replacement character in the source, the event texts and the counter
// key. Both events are stored, and the table still serialises.
TEST_F(SystemEventAnalysisTest, JournalBytesThatAreNoUtf8StillMakeStorableEvents) {
    int stored = 0;
    // stored counts how many times the manager's store callback runs, one per generated event
    // here.
    EventManager manager([&stored](const std::string&) { ++stored; });
    Monitor monitor([](const std::string&, float) {},
                    [&manager](int level, const std::string& name, const std::string& type, const json& info) {
                        manager.doGenerateEvent(level, name, type, info);
                    },
                    [](const std::string&, const std::string&, const std::string&, float, float, int) {});
    std::vector<SystemEventInfo> events = {
        entry(std::string("sm\xff" "artd"), std::string("bad \xc3 byte")),
        entry("kernel", std::string("piix4_smbus \xfe: SMBus Host Controller not enabled"))};
    monitor.doAnalyzeSystemEvents(events, table);
    EXPECT_EQ(stored, 2);
    const json list = manager.getEventList();
    ASSERT_EQ(list.size(), 2u);
    // The list is newest first, so the kernel entry comes first.
    EXPECT_EQ(list[0]["hw_type"], "Kernel");
    EXPECT_EQ(list[0]["info"]["full_message"], hex("piix4_smbus \xEF\xBF\xBD: SMBus Host Controller not enabled"));
    EXPECT_EQ(list[1]["hw_type"], "sm\xEF\xBF\xBD" "artd");
    EXPECT_EQ(list[1]["info"]["name"], hex("bad \xEF\xBF\xBD byte"));
    // The stored counters are one readable JSON text under the repaired name.
    EXPECT_EQ(storedCounters(), json({{"sm\xEF\xBF\xBD" "artd", {{"value", 1}}}, {"kernel", {{"value", 1}}}}));
    EXPECT_NO_THROW(json(table).dump());
}

// A journal message may be 64 KiB; every text an event takes from the journal
// is cut at 512 bytes, at a character boundary, before it becomes hexadecimal.
TEST_F(SystemEventAnalysisTest, EventTextsAreBoundedAtACharacterBoundary) {
    // Judging by the comment above, the bound is 512 bytes.
    const std::size_t bound = SystemEventAnalysis::MaxEventTextBytes;
    const std::string longText(64 * 1024, 'a');
    const std::string first(bound, 'a');
    // The two-byte character starts at bound-1, so it would cross the cut. It is dropped whole,
    // leaving bound-1 bytes.
    const std::string straddling = std::string(bound - 1, 'a') + "\xc3\xa9" + "tail";  // é over the cut
    const std::string noUtf8(bound, '\xff');  // each byte becomes a 3-byte replacement character
    const std::string kernel = "piix4_smbus: SMBus Host Controller not enabled " + longText;
    struct Case {
        const char* what;
        SystemEventInfo entry;
        const char* member;
        std::string expected;  // the member's text before hexadecimal
    };
    // Each 0xff byte grows to a three-byte replacement character, so only whole characters up to
    // the bound are kept: at 512 that is 170 characters, 510 bytes.
    const std::vector<Case> cases = {
        {"watched source", entry("smartd", longText), "name", first},
        {"character over the cut", entry("smartd", straddling), "name", std::string(bound - 1, 'a')},
        {"replaced bytes", entry("smartd", noUtf8),
         "name", [bound] { std::string r; while (r.size() + 3 <= bound) r += "\xEF\xBF\xBD"; return r; }()},
        {"kernel message", entry("kernel", kernel), "full_message", kernel.substr(0, bound)},
        {"crash message", entry("Application Error", longText, {{"AppName", longText}, {"11", longText}}),
         "full_message", first},
        {"crash application", entry("Application Error", "x", {{"AppName", longText}}), "name", first},
        {"crash module", entry("Application Error", "x", {{"11", longText}}), "module_path", first},
        {"crash code", entry("Application Error", "x", {{"ExceptionCode", longText}}), "error", first},
        {"file system volume", entry("Microsoft-Windows-Ntfs", longText, {{"VolumeName", longText}}), "name",
         first},
    };
    for (const Case& c : cases) {
        SystemEventAnalysis::Event event;
        ASSERT_TRUE(SystemEventAnalysis::getEvent(c.entry, event)) << c.what;
        // Only "error" is stored as plain text. Every other member is compared in its hexadecimal
        // form.
        const std::string expected = std::string(c.member) == "error" ? c.expected : hex(c.expected);
        EXPECT_EQ(event.info[c.member], expected) << c.what;
        // A loose limit on the whole info JSON: four texts, each at most twice the bound once in
        // hexadecimal, plus room for names and syntax.
        EXPECT_LE(jsontext::dump(event.info).size(), 4 * (4 * bound) + 256) << c.what;
    }
}

// A flood of long, all different messages: the stored list grows by a bounded
// record per event, not by the message size.
TEST_F(SystemEventAnalysisTest, AFloodOfLongMessagesKeepsTheStoredListBounded) {
    EventManager manager([](const std::string&) {});
    Monitor monitor([](const std::string&, float) {},
                    [&manager](int level, const std::string& name, const std::string& type, const json& info) {
                        manager.doGenerateEvent(level, name, type, info);
                    },
                    [](const std::string&, const std::string&, const std::string&, float, float, int) {});
    std::vector<SystemEventInfo> flood;
    // Twenty distinct messages of about 64 KiB each. Only the cut texts should reach the stored
    // records.
    for (int i = 0; i < 20; ++i) flood.push_back(entry("smartd", std::to_string(i) + std::string(64 * 1024, 'e')));
    monitor.doAnalyzeSystemEvents(flood, table);
    ASSERT_EQ(manager.getEventList().size(), 20u);
    // The bound for one record: at most four hexadecimal texts of MaxEventTextBytes each, plus
    // room for names and syntax.
    const std::size_t perRecord = 4 * SystemEventAnalysis::MaxEventTextBytes + 256;
    // Each event outside a batch is a record of its own.
    std::size_t stored = 0;
    for (const std::string& record : CacheService::doCacheRead("events")) stored += record.size();
    EXPECT_LE(stored, 20 * perRecord);
    // The lower bound shows the texts are cut, not dropped: each record still carries roughly the
    // hexadecimal of a full-length text.
    EXPECT_GT(stored, 20 * 4 * (SystemEventAnalysis::MaxEventTextBytes - 8));
}

}  // namespace
