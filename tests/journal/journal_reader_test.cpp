// The journal reader: decoding of entries, the filter it installs, and reads
// of generated journal files checked against journalctl on the same files.
#include "sources/system_event_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include "journal/journal_fixture.h"
#include "sources/journal_entry.h"
#include "sources/journal_opener.h"

namespace {

using talvoro_test::ExportText;
using talvoro_test::JournalDir;
using talvoro_test::journalctlJson;
using talvoro_test::writeJournal;

// ---- Decoding ---------------------------------------------------------------

class MapEntry : public ler::EntryFields {
public:
    // Stands in for a journal entry, and field() turns an absent name into an empty string. So
    // decode_event cannot tell a missing field from an empty one, which is why the empty _HOSTNAME
    // in DataHoldsOnlyPresentExtraFieldsAndTheCatalog is expected to be left out of data.
    std::map<std::string, std::string> fields;
    // When false, realtime() reports no timestamp even though it still writes usec into its
    // argument.
    bool hasRealtime = false;
    std::uint64_t usec = 0;
    // Plays the same role for catalog(): the text is always copied out, and the flag alone says
    // whether it counts.
    bool hasCatalog = false;
    std::string catalogText;

    std::string field(const char* name) const override {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    }
    bool realtime(std::uint64_t& value) const override {
        value = usec;
        return hasRealtime;
    }
    bool catalog(std::string& text) const override {
        text = catalogText;
        return hasCatalog;
    }
};

// Only 0 to 7 get their own names. Values out of range, negative, empty, non-numeric or too large
// for the parse all fall back to "info". A leading space, a plus sign or trailing text still
// yields the number in front. 4294967299 is 2^32+3: a value cut to 32 bits would become 3 and
// "err", so the expected "info" shows the whole number is range-checked.
TEST(JournalDecode, PriorityNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "emerg"},  {"1", "alert"},   {"2", "crit"},        {"3", "err"},     {"4", "warning"},
        {"5", "notice"}, {"6", "info"},    {"7", "debug"},       {"12", "info"},   {"-1", "info"},
        {"x", "info"},   {"", "info"},     {" 3", "err"},        {"+4", "warning"}, {"3 trailing", "err"},
        {"99999999999999999999", "info"},  {"4294967299", "info"}};
    // The streamed PRIORITY text names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(ler::priority_name(c.first), c.second) << "PRIORITY=" << c.first;
}

// The cases drop one field at a time. SYSLOG_IDENTIFIER wins over _COMM, which wins over
// _SYSTEMD_UNIT, and an entry with none of them gets an empty source.
TEST(JournalDecode, SourceFallsBackFromIdentifierToCommandToUnit) {
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"SYSLOG_IDENTIFIER", "smartd"}, {"_COMM", "cat"}, {"_SYSTEMD_UNIT", "u.service"}}, "smartd"},
        {{{"_COMM", "smartd"}, {"_SYSTEMD_UNIT", "u.service"}}, "smartd"},
        {{{"_SYSTEMD_UNIT", "u.service"}}, "u.service"},
        {{}, ""}};
    for (const auto& c : cases) {
        // Each case uses a fresh entry, so no field is carried over from the previous case.
        MapEntry entry;
        entry.fields = c.first;
        EXPECT_EQ(ler::decode_event(entry).source, c.second);
    }
}

// MESSAGE, MESSAGE_ID and PRIORITY become members of the event, not of data. COREDUMP_PID and the
// empty _HOSTNAME are expected to be missing from data, so only some extra fields are copied, and
// only when they are non-empty.
TEST(JournalDecode, DataHoldsOnlyPresentExtraFieldsAndTheCatalog) {
    MapEntry entry;
    entry.fields = {{"MESSAGE", "m"}, {"MESSAGE_ID", "id1"}, {"PRIORITY", "2"}, {"_PID", "12"},
                    {"_HOSTNAME", ""}, {"_TRANSPORT", "kernel"}, {"COREDUMP_PID", "9"}};
    entry.hasRealtime = true;
    entry.usec = 1765000000123456ull;
    SystemEventInfo event = ler::decode_event(entry);
    EXPECT_EQ(event.message, "m");
    EXPECT_EQ(event.messageId, "id1");
    EXPECT_EQ(event.priority, "crit");
    // The realtime microseconds come out as their decimal digits, with no conversion into another
    // form.
    EXPECT_EQ(event.timestamp, "1765000000123456");
    EXPECT_EQ(event.data, (std::map<std::string, std::string>{{"_PID", "12"}, {"_TRANSPORT", "kernel"}}));

    // The same entry is decoded again: with no realtime value the timestamp is empty, and with a
    // catalog the text shows up in data under "CATALOG".
    entry.hasRealtime = false;
    entry.hasCatalog = true;
    entry.catalogText = "Subject: something";
    event = ler::decode_event(entry);
    EXPECT_EQ(event.timestamp, "");
    EXPECT_EQ(event.data.at("CATALOG"), "Subject: something");
}

// field_value takes the raw bytes that follow "NAME=". A name that is only a prefix of the field
// name, such as MESSAGE in MESSAGE_ID, does not match. A null pointer with length 0 yields an
// empty string.
TEST(JournalDecode, FieldValueIsTheBytesAfterTheNameAndCutAt64KiB) {
    // The length 12 is given explicitly so that the embedded NUL and the byte after it stay in the
    // string: 8 bytes of "MESSAGE=" plus 4 value bytes.
    const std::string plain("MESSAGE=a\xff\x00z", 12);
    EXPECT_EQ(ler::field_value(plain.data(), plain.size(), "MESSAGE"), std::string("a\xff\x00z", 4));
    const std::string empty = "MESSAGE=";
    EXPECT_EQ(ler::field_value(empty.data(), empty.size(), "MESSAGE"), "");
    const std::string other = "MESSAGE_ID=x";
    EXPECT_EQ(ler::field_value(other.data(), other.size(), "MESSAGE"), "");
    EXPECT_EQ(ler::field_value(nullptr, 0, "MESSAGE"), "");

    // A long ASCII text is cut at the limit; a long UTF-8 text before the
    // character that straddles it; bytes that are no UTF-8 at the limit.
    const std::string ascii = "MESSAGE=" + std::string(100000, 'a');
    // Plain ASCII has a character boundary at every byte, so the value is cut exactly at
    // kMaxFieldBytes.
    EXPECT_EQ(ler::field_value(ascii.data(), ascii.size(), "MESSAGE"), std::string(ler::kMaxFieldBytes, 'a'));
    // The three-byte UTF-8 sequence starts at offset kMaxFieldBytes-1 and so covers the limit. The
    // whole character is dropped, leaving kMaxFieldBytes-1 bytes.
    std::string utf8 = "MESSAGE=" + std::string(ler::kMaxFieldBytes - 1, 'a') + "\xE2\x82\xAC" + "tail";
    const std::string cut = ler::field_value(utf8.data(), utf8.size(), "MESSAGE");
    EXPECT_EQ(cut, std::string(ler::kMaxFieldBytes - 1, 'a'));
    // Bytes of 0x80 are UTF-8 continuation bytes and no valid text. With no character boundary to
    // fall back to, the cut still lands exactly at the limit.
    const std::string junk = "MESSAGE=" + std::string(ler::kMaxFieldBytes + 10, '\x80');
    EXPECT_EQ(ler::field_value(junk.data(), junk.size(), "MESSAGE").size(), ler::kMaxFieldBytes);
}

// ---- Filter -----------------------------------------------------------------

ler::FilterStep M(const std::string& text) { return {ler::FilterStep::Kind::Match, text}; }
// Separator steps carry empty text, so they compare equal to the separators plan_filter emits.
const ler::FilterStep OR{ler::FilterStep::Kind::Disjunction, ""};
const ler::FilterStep AND{ler::FilterStep::Kind::Conjunction, ""};

// Each non-empty group of the request (scopes, priorities, identifiers) becomes matches joined by
// OR, and the groups are joined by AND. An empty group adds nothing, including no leading AND.
// Scope codes 0, 1 and 2 map to the system slice, the caller's UID and the kernel transport, and
// an unknown code such as 7 is skipped.
TEST(JournalFilter, GroupsAreOrOfMatchesJoinedByAnd) {
    // Scope 1 matches the effective UID of the running process, so the expected match is built
    // from geteuid().
    const std::string uid = "_UID=" + std::to_string(static_cast<unsigned>(geteuid()));
    struct Case {
        const char* what;
        ler::ReadEventsRequest request;
        std::vector<ler::FilterStep> steps;
    };
    auto request = [](std::vector<int> scopes, std::vector<int> priorities, std::vector<std::string> ids) {
        ler::ReadEventsRequest r;
        r.scopes = std::move(scopes);
        r.priorities = std::move(priorities);
        r.identifiers = std::move(ids);
        return r;
    };
    const std::vector<Case> cases = {
        {"nothing", request({}, {}, {}), {}},
        {"scopes, unknown code skipped", request({0, 1, 7, 2}, {}, {}),
         {M("_SYSTEMD_SLICE=system.slice"), OR, M(uid), OR, M("_TRANSPORT=kernel")}},
        {"one name gives three keys", request({}, {}, {"kernel"}),
         {M("SYSLOG_IDENTIFIER=kernel"), OR, M("_COMM=kernel"), OR, M("_SYSTEMD_UNIT=kernel")}},
        {"empty name skipped", request({}, {}, {"", "smartd"}),
         {M("SYSLOG_IDENTIFIER=smartd"), OR, M("_COMM=smartd"), OR, M("_SYSTEMD_UNIT=smartd")}},
        {"priorities and names, no conjunction first", request({}, {3, 2}, {"nvme"}),
         {M("PRIORITY=3"), OR, M("PRIORITY=2"), AND, M("SYSLOG_IDENTIFIER=nvme"), OR, M("_COMM=nvme"), OR,
          M("_SYSTEMD_UNIT=nvme")}},
        {"all three groups", request({2}, {0}, {"x"}),
         {M("_TRANSPORT=kernel"), AND, M("PRIORITY=0"), AND, M("SYSLOG_IDENTIFIER=x"), OR, M("_COMM=x"), OR,
          M("_SYSTEMD_UNIT=x")}},
    };
    // c.what names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(ler::plan_filter(c.request), c.steps) << c.what;
}

// ---- Reads of journal files ---------------------------------------------------

std::vector<std::string> messagesOf(const std::vector<SystemEventInfo>& events) {
    std::vector<std::string> out;
    for (const SystemEventInfo& e : events) out.push_back(e.message);
    return out;
}

std::vector<std::string> messagesOf(const std::vector<nlohmann::json>& entries) {
    std::vector<std::string> out;
    // An entry without MESSAGE contributes an empty string instead of throwing.
    for (const nlohmann::json& e : entries) out.push_back(e.value("MESSAGE", ""));
    return out;
}

// Each test gets its own temporary directory and one journal file path, and the reader is pointed
// at that file for the test's lifetime. Members are initialised in declaration order, so dir must
// stay before file and file before source.
class JournalRead : public ::testing::Test {
protected:
    // n matching entries "smartd err i" with noise between them that the
    // filter must skip: other priorities and other sources.
    static ExportText numbered(int n, int from = 0) {
        // The start time moves by 10000 for each step of from. A continuation batch written later
        // with a larger from therefore begins later than a batch that starts at 0.
        ExportText text(1765100000000000ull + static_cast<std::uint64_t>(from) * 10000);
        for (int i = from; i < from + n; ++i) {
            // Every index gives one matching entry. Index multiples of 7 add a priority-6 smartd
            // entry and multiples of 5 add a logind err entry, both of which the filter must skip.
            // numbered(120) therefore holds exactly 120 matches.
            text.entry("smartd", 3, "smartd err " + std::to_string(i));
            if (i % 7 == 0) text.entry("smartd", 6, "smartd info " + std::to_string(i));
            if (i % 5 == 0) text.entry("systemd-logind", 3, "logind err " + std::to_string(i));
        }
        return text;
    }
    static ler::ReadEventsRequest smartdErrors(std::size_t limit, const std::string& cursor = "") {
        ler::ReadEventsRequest r;
        // Priority err and every more severe one, as journalctl -p err selects.
        r.priorities = {3, 2, 1, 0};
        r.identifiers = {"smartd"};
        r.limit = limit;
        r.afterCursor = cursor;
        return r;
    }
    std::vector<nlohmann::json> oracle(const std::string& extra = "") const {
        // Only priority 3 is matched here. This agrees with smartdErrors because the numbered data
        // never writes priorities 0 to 2.
        return journalctlJson(file, "SYSLOG_IDENTIFIER=smartd PRIORITY=3 " + extra);
    }

    JournalDir dir;
    std::string file = dir.file("test.journal");
    ler::ScopedJournalSource source{ler::JournalSource::files({file})};
};

// numbered(120) yields matches 0 to 119. Limit 50 takes the newest 50, which are 70 to 119,
// returned oldest first, so the front is "smartd err 70". The result's cursor and the last
// timestamp are those of entry 119.
TEST_F(JournalRead, WithoutCursorTheNewestLimitEntriesOldestFirst) {
    ASSERT_TRUE(writeJournal(file, numbered(120).text()));
    const ler::ReadEventsResult result = ler::read_system_events(smartdErrors(50));
    const std::vector<nlohmann::json> expected = oracle("-n 50");
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(messagesOf(result.events), messagesOf(expected));
    EXPECT_EQ(result.events.front().message, "smartd err 70");
    EXPECT_EQ(result.cursor, expected.back()["__CURSOR"].get<std::string>());
    EXPECT_EQ(result.events.back().timestamp, expected.back()["__REALTIME_TIMESTAMP"].get<std::string>());
}

TEST_F(JournalRead, AfterCursorInBatchesUntilNothingNewAndNeverTheCursorsOwnEntry) {
    ASSERT_TRUE(writeJournal(file, numbered(20).text()));
    // The cursor of the newest match, so the first read after it must come back empty.
    const std::string start = oracle().back()["__CURSOR"];  // "smartd err 19"

    // Nothing after the newest entry: no entries and no cursor (not the request's).
    ler::ReadEventsResult none = ler::read_system_events(smartdErrors(50, start));
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(none.cursor, "");

    // Adds entries 20 to 99 to the same file, so 80 matches come after start.
    ASSERT_TRUE(writeJournal(file, numbered(80, 20).text()));
    const std::vector<nlohmann::json> expected = oracle("--after-cursor='" + start + "'");
    ASSERT_EQ(expected.size(), 80u);

    // The first batch holds 20 to 69 and ends on expected[49]. Continuing from its cursor gives
    // the remaining 30 (70 to 99), and the cursor's own entry is never repeated.
    const ler::ReadEventsResult first = ler::read_system_events(smartdErrors(50, start));
    ASSERT_EQ(first.events.size(), 50u);
    EXPECT_EQ(first.events.front().message, "smartd err 20");
    EXPECT_EQ(first.cursor, expected[49]["__CURSOR"].get<std::string>());
    const ler::ReadEventsResult second = ler::read_system_events(smartdErrors(50, first.cursor));
    ASSERT_EQ(second.events.size(), 30u);
    EXPECT_EQ(second.cursor, expected.back()["__CURSOR"].get<std::string>());

    std::vector<std::string> all = messagesOf(first.events);
    for (const std::string& m : messagesOf(second.events)) all.push_back(m);
    EXPECT_EQ(all, messagesOf(expected));

    // Three more arrive: exactly those, oldest first.
    ASSERT_TRUE(writeJournal(file, numbered(3, 100).text()));
    const ler::ReadEventsResult three = ler::read_system_events(smartdErrors(50, second.cursor));
    EXPECT_EQ(messagesOf(three.events),
              (std::vector<std::string>{"smartd err 100", "smartd err 101", "smartd err 102"}));
    EXPECT_EQ(three.cursor, oracle().back()["__CURSOR"].get<std::string>());
}

// The oracle is journalctl -p err, after which an entry is kept if any one of the three source
// fields holds a watched name. This is the same OR of three keys that plan_filter builds.
TEST_F(JournalRead, WatchedSourcesAndPrioritiesAgreeWithJournalctl) {
    ASSERT_TRUE(writeJournal(file, talvoro_test::fixtureExport("kernel.export")));
    ASSERT_TRUE(writeJournal(file, talvoro_test::fixtureExport("services.export")));
    ler::ReadEventsRequest request = smartdErrors(1000);
    request.identifiers = {"kernel", "smartd", "nvme", "mdadm", "edac", "rasdaemon", "mcelog", "fsck", "ext4", "xfs",
                           "btrfs"};
    const ler::ReadEventsResult result = ler::read_system_events(request);

    // The oracle: journalctl's priority filter, then the three source fields.
    const std::set<std::string> names(request.identifiers.begin(), request.identifiers.end());
    std::vector<nlohmann::json> expected;
    for (const nlohmann::json& e : journalctlJson(file, "-p err")) {
        for (const char* key : {"SYSLOG_IDENTIFIER", "_COMM", "_SYSTEMD_UNIT"})
            if (e.contains(key) && names.count(e[key].get<std::string>())) {
                expected.push_back(e);
                break;
            }
    }
    EXPECT_EQ(messagesOf(result.events), messagesOf(expected));
    // The two fixture files give 10 matching entries. The indices 6 and 7 used below depend on
    // their order.
    ASSERT_EQ(result.events.size(), 10u);
    EXPECT_EQ(result.cursor, expected.back()["__CURSOR"].get<std::string>());

    // Entries below err, and the logind entries in the fixtures, must all have been filtered out.
    for (const SystemEventInfo& e : result.events) {
        EXPECT_NE(e.priority, "warning");
        EXPECT_NE(e.priority, "info");
        EXPECT_NE(e.source, "systemd-logind");
    }
    // The entry with only _COMM=smartd, an empty _HOSTNAME and no SYSLOG_IDENTIFIER.
    const SystemEventInfo& commOnly = result.events[7];
    EXPECT_EQ(commOnly.message, "Device: /dev/sdb [SAT], failed to read SMART Attribute Data");
    EXPECT_EQ(commOnly.source, "smartd");
    EXPECT_EQ(commOnly.priority, "err");
    EXPECT_EQ(commOnly.data.count("_HOSTNAME"), 0u);
    // The first smartd entry carries every extra field.
    const SystemEventInfo& full = result.events[6];
    EXPECT_EQ(full.priority, "crit");
    EXPECT_EQ(full.data, (std::map<std::string, std::string>{{"_PID", "812"},
                                                            {"_UID", "0"},
                                                            {"_GID", "0"},
                                                            {"_EXE", "/usr/sbin/smartd"},
                                                            {"_CMDLINE", "/usr/sbin/smartd -n"},
                                                            {"_SYSTEMD_UNIT", "smartmontools.service"},
                                                            {"_SYSTEMD_SLICE", "system.slice"},
                                                            {"_TRANSPORT", "syslog"},
                                                            {"SYSLOG_FACILITY", "3"},
                                                            {"_HOSTNAME", "fixture-host"},
                                                            {"_MACHINE_ID", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}}));
    EXPECT_EQ(result.events.back().priority, "emerg");  // mcelog
}

// Priorities 7 down to 0 are written, then an entry without PRIORITY. With priorities cleared no
// priority match is installed, so all nine come back and the one without PRIORITY decodes as
// "info". With the err filter, both the reader and journalctl exclude it.
TEST_F(JournalRead, EveryPriorityAsJournalctlFiltersIt) {
    ExportText text;
    for (int p = 7; p >= 0; --p) text.entry("smartd", p, "priority " + std::to_string(p));
    text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"MESSAGE", "no priority"}});
    ASSERT_TRUE(writeJournal(file, text.text()));

    ler::ReadEventsRequest all = smartdErrors(50);
    all.priorities.clear();
    std::vector<std::string> names;
    for (const SystemEventInfo& e : ler::read_system_events(all).events) names.push_back(e.priority);
    EXPECT_EQ(names, (std::vector<std::string>{"debug", "info", "notice", "warning", "err", "crit", "alert", "emerg",
                                               "info"}));
    EXPECT_EQ(messagesOf(ler::read_system_events(smartdErrors(50)).events),
              messagesOf(journalctlJson(file, "-p err")));
}

TEST_F(JournalRead, CatalogTextOfAKnownMessage) {
    // The catalog text is looked up in the system's catalog database, so the test cannot run
    // without it.
    if (!std::filesystem::exists("/var/lib/systemd/catalog/database")) GTEST_SKIP() << "no journal catalog here";
    ASSERT_TRUE(writeJournal(file, talvoro_test::fixtureExport("services.export")));
    ler::ReadEventsRequest request = smartdErrors(10);
    request.identifiers = {"systemd-coredump"};
    const ler::ReadEventsResult result = ler::read_system_events(request);
    ASSERT_EQ(result.events.size(), 1u);
    // The message ID is what selects the catalog text that is checked below.
    EXPECT_EQ(result.events[0].messageId, "fc2e22bc6ee647b6b90729ab34a250b1");
    ASSERT_EQ(result.events[0].data.count("CATALOG"), 1u);
    EXPECT_NE(result.events[0].data.at("CATALOG").find("Process 4242 (nginx) dumped core"), std::string::npos);
}

// Unlike the dump tool, the reader keeps invalid UTF-8 bytes unchanged. Values of 200000 bytes are
// cut to kMaxFieldBytes, both in MESSAGE and in an extra field.
TEST_F(JournalRead, FieldBytesAreKeptAsTheyAreAndLongValuesCut) {
    // The length 13 is passed explicitly so that the lone trailing 0xc3 byte is kept.
    const std::string bad = std::string("bad \xff\xfe bytes \xc3", 13);
    const std::string longText = std::string(200000, 'L');
    ExportText text;
    text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"MESSAGE", bad}});
    text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"MESSAGE", longText}, {"_EXE", longText}});
    text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"MESSAGE", "two\nlines"}});
    text.entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "err"}, {"MESSAGE", "priority is no number"}});
    ASSERT_TRUE(writeJournal(file, text.text()));

    ler::ReadEventsRequest request = smartdErrors(10);
    // Without clearing, a PRIORITY=3 match would skip the entry whose PRIORITY is the text "err".
    // Cleared, that entry is read and its priority falls back to "info".
    request.priorities.clear();
    const ler::ReadEventsResult result = ler::read_system_events(request);
    ASSERT_EQ(result.events.size(), 4u);
    EXPECT_EQ(result.events[0].message, bad);
    EXPECT_EQ(result.events[1].message, std::string(ler::kMaxFieldBytes, 'L'));
    EXPECT_EQ(result.events[1].data.at("_EXE").size(), ler::kMaxFieldBytes);
    EXPECT_EQ(result.events[2].message, "two\nlines");
    EXPECT_EQ(result.events[3].priority, "info");
}

TEST_F(JournalRead, RefusedCursorFailsTheReadAndLeavesTheJournalUsable) {
    ASSERT_TRUE(writeJournal(file, numbered(5).text()));
    // Each of these cursors is refused, and the read throws instead of returning an empty result.
    for (const std::string cursor : {"garbage", "s=;i=;b=", "x"}) {
        try {
            ler::read_system_events(smartdErrors(50, cursor));
            ADD_FAILURE() << "cursor accepted: " << cursor;
        } catch (const std::runtime_error& e) {
            // Calling rfind with position 0 checks that the message starts with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("sd_journal_seek_cursor failed: ", 0), 0u) << e.what();
            EXPECT_TRUE(ler::is_cursor_refused(e));
        }
    }
    // The mutex is free and no handle is left behind: the next read works.
    EXPECT_EQ(ler::read_system_events(smartdErrors(50)).events.size(), 5u);
    // The same text in a hand-made runtime_error is not recognised. is_cursor_refused therefore
    // looks at more than the message text.
    EXPECT_FALSE(ler::is_cursor_refused(std::runtime_error("sd_journal_seek_cursor failed: x")));
}

// Entries 10 to 13 remain in the surviving file. The expected result is every match in it, as if
// the read had started from the beginning.
TEST_F(JournalRead, CursorWhoseEntryIsGoneContinuesWithTheNewerEntries) {
    // The cursor names an entry of a journal file that has since been removed
    // (rotated away); the remaining file holds only newer entries.
    const std::string old = dir.file("old.journal");
    ASSERT_TRUE(writeJournal(old, numbered(5).text()));
    // The unfiltered last entry of numbered(5) is "smartd err 4", since 4 is a multiple of neither
    // 7 nor 5.
    const std::string cursor = journalctlJson(old).back()["__CURSOR"];
    ASSERT_TRUE(writeJournal(file, numbered(4, 10).text()));
    std::filesystem::remove(old);
    const ler::ReadEventsResult result = ler::read_system_events(smartdErrors(50, cursor));
    EXPECT_EQ(messagesOf(result.events), messagesOf(oracle()));
}

// Each open failure throws a runtime_error whose message starts with the failing call's name. It
// is not taken for a refused cursor.
TEST(JournalOpen, AJournalThatCannotBeOpenedEndsTheRead) {
    JournalDir dir;
    const std::vector<std::pair<ler::JournalSource, std::string>> cases = {
        {ler::JournalSource::files({dir.file("missing.journal")}), "sd_journal_open_files failed: "},
        {ler::JournalSource::directory(dir.file("missing-folder")), "sd_journal_open_directory failed: "}};
    for (const auto& c : cases) {
        ler::ScopedJournalSource source(c.first);
        try {
            ler::read_system_events(ler::ReadEventsRequest());
            ADD_FAILURE() << "opened: " << c.second;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.second, 0), 0u) << e.what();
            EXPECT_FALSE(ler::is_cursor_refused(e));
        }
        // This is checked while the failing source is still in scope. Once the source points at an
        // existing directory, the journal counts as available.
        EXPECT_FALSE(ler::is_journal_available());
    }
    ler::ScopedJournalSource source(ler::JournalSource::directory(dir.path()));
    EXPECT_TRUE(ler::is_journal_available());
}

// Even with a matching entry in the directory, a limit of 0 returns no events and an empty cursor.
TEST(JournalOpen, ZeroLimitReadsNothing) {
    JournalDir dir;
    ASSERT_TRUE(writeJournal(dir.file("a.journal"), ExportText().entry("smartd", 3, "x").text()));
    ler::ScopedJournalSource source(ler::JournalSource::directory(dir.path()));
    ler::ReadEventsRequest request;
    request.limit = 0;
    const ler::ReadEventsResult result = ler::read_system_events(request);
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.cursor, "");
}

}  // namespace
