// The event reader: the built-in event-source table, 50 new entries at a time
// after the cursor kept in the cache, and its recovery from a refused cursor.
#include "sources/event_reader.h"

#include <gtest/gtest.h>

#include "app/cacheservice.h"
#include "journal/journal_fixture.h"
#include "sources/journal_opener.h"
#include "sources/provider_linux.h"

namespace {

using talvoro_test::ExportText;
using talvoro_test::journalctlJson;
using talvoro_test::writeJournal;

// Cache key under which the reader keeps its committed cursor. stored() reads it back, and the
// refused-cursor case plants a bad value there before the reader is built.
const char* const CursorEntry = "system-event-reader-last-id";

// A reader over an empty journal folder still returns the whole source table: 28 rows in this
// order, each with a one-element history array holding 1.
TEST(EventSourceTable, TheTwentyEightBuiltInRowsEachWithHistoryOne) {
    const std::vector<std::array<const char*, 3>> rows = {
        {"FS", "ext4", "kernel"},
        {"FS", "XFS", "kernel"},
        {"FS", "Btrfs", "kernel"},
        {"Storage", "ATA/SCSI", "kernel"},
        {"Storage", "NVMe", "kernel"},
        {"Storage", "Device Mapper", "kernel"},
        {"Storage", "SMART", "smartd"},
        {"Hardware", "Machine Check", "kernel"},
        {"Hardware", "EDAC", "kernel"},
        {"Hardware", "Thermal", "kernel"},
        {"Hardware", "Watchdog", "kernel"},
        {"Memory", "OOM Killer", "kernel"},
        {"Memory", "systemd-oomd", "systemd-oomd"},
        {"Kernel", "Kernel General", "kernel"},
        {"Kernel", "systemd", "systemd"},
        {"Drivers", "Device Events", "systemd-udevd"},
        {"External Hardware", "Intel Graphics", "kernel"},
        {"External Hardware", "AMDGPU", "kernel"},
        {"Vendor Hardware", "NVIDIA (NVRM)", "kernel"},
        {"External Hardware", "USB", "kernel"},
        {"External Hardware", "Bluetooth", "bluetoothd"},
        {"Network", "NetworkManager", "NetworkManager"},
        {"Network", "Wi-Fi", "wpa_supplicant"},
        {"System", "Journald", "systemd-journald"},
        {"System", "Filesystem Check", "systemd-fsck"},
        {"System", "Login Sessions", "systemd-logind"},
        {"System", "Module Loading", "systemd-modules-load"},
        {"Applications", "Coredumps", "systemd-coredump"}};
    talvoro_test::TempStage stage;
    talvoro_test::JournalDir dir;
    // Points the reader at the empty folder for this scope, so getEvents has no entries to read
    // and only the table is checked.
    ler::ScopedJournalSource source(ler::JournalSource::directory(dir.path()));
    EventReader reader;
    // getListSize matches the row count: 28.
    EXPECT_EQ(reader.getListSize(), 28);
    const SystemEventsInfoResult result = reader.getEvents();
    ASSERT_NE(result.eventList, nullptr);
    const nlohmann::json& table = *result.eventList;
    // The table is a JSON array compared row by row, so both order and count of rows matter.
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::json expected = {
            {"type", rows[i][0]}, {"group", rows[i][1]}, {"parameter", rows[i][2]}, {"history", {1}}};
        // Rows are reported 1-based so a failure names the same row as the list above.
        EXPECT_EQ(table[i], expected) << "row " << i + 1;
    }
    // The raw text keeps the keys in the order type, group, parameter.
    EXPECT_EQ(std::string(EventListString).find(R"({"type":"FS","group":"ext4","parameter":"kernel"})") !=
                  std::string::npos,
              true);
}

// Each test gets a fresh stage, folder and source bound to one file, system.journal. Members are
// initialised in declaration order, so dir must stay above file and file above source.
class EventReaderTest : public ::testing::Test {
protected:
    // Builds n smartd entries at err (3) numbered from..from+n-1, plus a warning (4) at every
    // index divisible by 4 and a logind crit (2) at every index divisible by 6. The start time
    // grows with from, so a later batch sorts after an earlier one. For n=70, from=0 there are
    // 70+18+12=100 entries, the last at 1765200000100000; the next batch, from=70, starts at
    // 1765200000701000.
    static ExportText smartdErrors(int n, int from) {
        ExportText text(1765200000000000ull + static_cast<std::uint64_t>(from) * 10000);
        for (int i = from; i < from + n; ++i) {
            text.entry("smartd", 3, "smartd err " + std::to_string(i));
            if (i % 4 == 0) text.entry("smartd", 4, "smartd warning " + std::to_string(i));
            if (i % 6 == 0) text.entry("systemd-logind", 2, "logind crit " + std::to_string(i));
        }
        return text;
    }
    std::string newestCursor() const {
        // journalctl is the reference here: the cursor of the last smartd entry at err or worse in
        // the file.
        return journalctlJson(file, "-p err SYSLOG_IDENTIFIER=smartd").back()["__CURSOR"];
    }
    // Empty until the first commit writes the cursor entry.
    std::vector<std::string> stored() const { return CacheService::doCacheRead(CursorEntry); }

    talvoro_test::TempStage stage;
    talvoro_test::JournalDir dir;
    std::string file = dir.file("system.journal");
    ler::ScopedJournalSource source{ler::JournalSource::files({file})};
};

// Of 70 errors, the first read returns only the newest 50: 70-50=20, so errors 20 to 69. The
// warnings and logind crits mixed in are not among them.
TEST_F(EventReaderTest, FirstRunHandsOutTheNewestFiftyThenOnlyNewOnesAcrossRestarts) {
    ASSERT_TRUE(writeJournal(file, smartdErrors(70, 0).text()));
    {
        EventReader reader;
        const SystemEventsInfoResult first = reader.getEvents();
        ASSERT_EQ(first.count, 50u);
        ASSERT_EQ(first.events.size(), 50u);
        EXPECT_EQ(first.events.front().message, "smartd err 20");
        EXPECT_EQ(first.events.back().message, "smartd err 69");
        // The returned cursor is the newest handed-out entry, matching the journalctl reference.
        EXPECT_EQ(first.cursor, newestCursor());
        // A read moves nothing: until its position is committed, the next
        // read hands out the same entries.
        EXPECT_TRUE(stored().empty());
        // Without a commit, the cache stays empty and a second read returns the same 50 entries.
        EXPECT_EQ(reader.getEvents().events.size(), 50u);
        EXPECT_TRUE(reader.doCommitCursor(first.cursor));
        EXPECT_EQ(stored(), std::vector<std::string>{newestCursor()});

        const SystemEventsInfoResult again = reader.getEvents();
        EXPECT_EQ(again.count, 0u);
        // Equal eventList pointers show that both reads share a single table object.
        EXPECT_EQ(again.eventList, first.eventList);
        EXPECT_EQ(again.cursor, newestCursor());
        EXPECT_TRUE(reader.doCommitCursor(again.cursor));
        EXPECT_EQ(stored(), std::vector<std::string>{newestCursor()});
    }
    // A restart continues after the stored cursor: exactly the three new ones.
    ASSERT_TRUE(writeJournal(file, smartdErrors(3, 70).text()));
    // A new reader starts from the cursor in the cache, not from the newest 50.
    EventReader restarted;
    const SystemEventsInfoResult three = restarted.getEvents();
    // smartdErrors(3, 70) also adds a warning and a logind crit at index 72, but only the three
    // errors are returned.
    ASSERT_EQ(three.events.size(), 3u);
    EXPECT_EQ(three.events[0].message, "smartd err 70");
    EXPECT_EQ(three.events[2].message, "smartd err 72");
    restarted.doCommitCursor(three.cursor);
    EXPECT_EQ(stored(), std::vector<std::string>{newestCursor()});
}

// After the first read there is always a position, so a burst that follows a
// quiet start is read whole, 50 a read, in order.
TEST_F(EventReaderTest, BurstAfterAQuietStartIsReadWholeInOrder) {
    struct Case {
        const char* name;
        bool emptyFolder;  // the journal holds no entry at all at the first read
    };
    // Before the burst there is a quiet start, either a journal with only entries the reader does
    // not return or a folder with no journal file at all.
    for (const Case& c : {Case{"only unwatched entries", false}, Case{"empty journal folder", true}}) {
        SCOPED_TRACE(c.name);
        talvoro_test::TempStage caseStage;
        talvoro_test::JournalDir caseDir;
        const std::string journal = caseDir.file("system.journal");
        // The empty-folder case reads the folder, so the file written into it later is found by
        // the same source.
        ler::ScopedJournalSource caseSource(c.emptyFolder ? ler::JournalSource::directory(caseDir.path())
                                                          : ler::JournalSource::files({journal}));
        if (!c.emptyFolder) {
            ExportText quiet(1765100000000000ull);
            for (int i = 0; i < 5; ++i) quiet.entry("smartd", 4, "warning").entry("systemd-logind", 2, "crit");
            ASSERT_TRUE(writeJournal(journal, quiet.text()));
        }
        EventReader reader;
        const SystemEventsInfoResult quietRead = reader.getEvents();
        EXPECT_EQ(quietRead.count, 0u);
        if (!c.emptyFolder) {
            // The journal's last entry of any kind.
            EXPECT_EQ(quietRead.cursor, journalctlJson(journal).back()["__CURSOR"]);
        }
        reader.doCommitCursor(quietRead.cursor);

        ExportText burst(1765300000000000ull);
        for (int i = 0; i < 120; ++i) burst.entry("smartd", 3, "burst " + std::to_string(i));
        ASSERT_TRUE(writeJournal(journal, burst.text()));
        std::vector<std::string> messages;
        std::vector<std::size_t> sizes;
        // Each read returns at most 50 entries and commits its cursor, so 120 entries give 50, 50,
        // 20, then 0.
        for (int read = 0; read < 4; ++read) {
            const SystemEventsInfoResult result = reader.getEvents();
            sizes.push_back(result.events.size());
            for (const SystemEventInfo& e : result.events) messages.push_back(e.message);
            reader.doCommitCursor(result.cursor);
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
        ASSERT_EQ(messages.size(), 120u);
        for (int i = 0; i < 120; ++i) EXPECT_EQ(messages[i], "burst " + std::to_string(i));
    }
}

// A read from the head whose events could not be stored (no commit) is made
// from the head again, its entries marked as handed out, not from the newest
// entries: the burst's middle would be skipped for good.
TEST_F(EventReaderTest, UncommittedReadFromTheHeadIsReadFromTheHeadAgain) {
    // This test has its own empty folder, so the first read has no position and the burst is read
    // from the head.
    talvoro_test::TempStage caseStage;
    talvoro_test::JournalDir caseDir;
    const std::string journal = caseDir.file("system.journal");
    ler::ScopedJournalSource caseSource(ler::JournalSource::directory(caseDir.path()));
    EventReader reader;
    const SystemEventsInfoResult quietRead = reader.getEvents();
    EXPECT_EQ(quietRead.count, 0u);
    reader.doCommitCursor(quietRead.cursor);

    ExportText burst(1765300000000000ull);
    for (int i = 0; i < 120; ++i) burst.entry("smartd", 3, "burst " + std::to_string(i));
    ASSERT_TRUE(writeJournal(journal, burst.text()));
    const SystemEventsInfoResult first = reader.getEvents();
    ASSERT_EQ(first.events.size(), 50u);
    EXPECT_EQ(first.events.front().message, "burst 0");
    // handedOut counts entries in this read that an earlier read already returned; none on the
    // first read.
    EXPECT_EQ(first.handedOut, 0u);
    // Not committed: the same entries again, all handed out before.
    const SystemEventsInfoResult again = reader.getEvents();
    ASSERT_EQ(again.events.size(), 50u);
    EXPECT_EQ(again.events.front().message, "burst 0");
    EXPECT_EQ(again.events.back().message, "burst 49");
    // The repeated read returns burst 0 to 49 again, all counted as handed out, with the same
    // cursor.
    EXPECT_EQ(again.handedOut, 50u);
    EXPECT_EQ(again.cursor, first.cursor);
    EXPECT_TRUE(reader.doCommitCursor(again.cursor));
    const SystemEventsInfoResult next = reader.getEvents();
    ASSERT_EQ(next.events.size(), 50u);
    EXPECT_EQ(next.events.front().message, "burst 50");
    // After the commit, reading continues at burst 50 and the count of handed-out entries is back
    // to 0.
    EXPECT_EQ(next.handedOut, 0u);
}

TEST_F(EventReaderTest, WatchedSourcesAtErrorOrWorseOnly) {
    ASSERT_TRUE(writeJournal(file, talvoro_test::fixtureExport("kernel.export")));
    // The second write appends, so the expected list follows the file: kernel fixture entries
    // before the services ones.
    ASSERT_TRUE(writeJournal(file, talvoro_test::fixtureExport("services.export")));
    EventReader reader;
    const SystemEventsInfoResult result = reader.getEvents();
    std::vector<std::string> sources;
    for (const SystemEventInfo& e : result.events) sources.push_back(e.source + ":" + e.priority);
    EXPECT_EQ(sources, (std::vector<std::string>{"kernel:crit", "kernel:err", "kernel:crit", "kernel:alert",
                                                 "kernel:err", "kernel:err", "smartd:crit", "smartd:err",
                                                 "mdadm:alert", "mcelog:emerg"}));
}

TEST_F(EventReaderTest, RefusedStoredCursorIsDroppedAndTheNewestEntriesRead) {
    ASSERT_TRUE(writeJournal(file, smartdErrors(3, 0).text()));
    // A cursor that sd_journal_seek_cursor rejects is planted before the reader reads the cache.
    CacheService::doCacheWrite(CursorEntry, {"s=not-a-cursor;i=zz"});
    EventReader reader;
    const SystemEventsInfoResult result = reader.getEvents();
    // All three errors are read because there are fewer than 50.
    EXPECT_EQ(result.events.size(), 3u);
    reader.doCommitCursor(result.cursor);
    EXPECT_EQ(stored(), std::vector<std::string>{newestCursor()});
    // The refusal is logged as a warning with the seek failure text. The stage's log text is
    // printed if it is missing.
    EXPECT_NE(stage.logText().find("[WRN] [journal] Stored journal cursor refused, reading from the newest entries: "
                                   "sd_journal_seek_cursor failed: "),
              std::string::npos)
        << stage.logText();
    // From then on it reads on normally.
    ASSERT_TRUE(writeJournal(file, smartdErrors(2, 3).text()));
    // After the commit, only the two newer errors are read.
    EXPECT_EQ(reader.getEvents().events.size(), 2u);
}

TEST_F(EventReaderTest, UnreadableJournalKeepsTheCursorForTheNextTry) {
    ASSERT_TRUE(writeJournal(file, smartdErrors(3, 0).text()));
    EventReader reader;
    const SystemEventsInfoResult three = reader.getEvents();
    ASSERT_EQ(three.events.size(), 3u);
    reader.doCommitCursor(three.cursor);
    const std::vector<std::string> before = stored();
    {
        // For this scope, the source is a file that does not exist, so every read throws.
        ler::ScopedJournalSource gone(ler::JournalSource::files({dir.file("missing.journal")}));
        EXPECT_THROW(reader.getEvents(), std::runtime_error);
        EXPECT_THROW(reader.getEvents(), std::runtime_error);
    }
    // Failed reads leave the committed cursor as it was.
    EXPECT_EQ(stored(), before);
    ASSERT_TRUE(writeJournal(file, smartdErrors(2, 3).text()));
    const SystemEventsInfoResult result = reader.getEvents();
    ASSERT_EQ(result.events.size(), 2u);
    // Once the scope ends, the fixture's file is read again from after the committed cursor,
    // starting at error 3.
    EXPECT_EQ(result.events[0].message, "smartd err 3");
}

TEST_F(EventReaderTest, ProviderForwardsTheReaderAndItsOneTable) {
    ASSERT_TRUE(writeJournal(file, smartdErrors(2, 0).text()));
    ProviderLinux provider;
    EXPECT_EQ(provider.getSystemEventListSize(), 28);
    SystemEventsInfoResult first = provider.getSystemEventsInfo();
    EXPECT_EQ(first.count, 2u);
    (*first.eventList)[0]["value"] = 5;
    // The provider forwards the reader's rule: without a commit, the same two entries come back.
    EXPECT_EQ(provider.getSystemEventsInfo().count, 2u);  // not committed yet
    EXPECT_TRUE(provider.doCommitSystemEvents(first.cursor));
    const SystemEventsInfoResult second = provider.getSystemEventsInfo();
    EXPECT_EQ(second.eventList, first.eventList);
    EXPECT_EQ((*second.eventList)[0]["value"], 5);
    EXPECT_EQ(second.count, 0u);
    EXPECT_EQ(provider.getSystemEventListSize(), 28);
}

}  // namespace
