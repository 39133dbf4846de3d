// Tracked applications: adding, removing, the per-cycle fold from the process
// JSON and the statistics answer with its before/after comparison.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/failing_sync.h"
#include "app/utilities.h"
#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::HistoryTest;

const std::string kFoo = "/usr/bin/foo";

json fixtureProcesses() {
    return json::parse(talvoro_test::slurp(std::string(TALVORO_FIXTURES_DIR) + "/history/processes.json"));
}

json processesWithCpu(double cpu) {
    json processes = fixtureProcesses();
    processes[kFoo]["cpu_percent"] = cpu;
    return processes;
}

json stats() { return json::parse(GlobalHistory::getApplicationStats()); }

// The readings a desktop reports each cycle that the statistics use.
void attachSystem(GlobalHistory& h, float cpuTotal = 50) {
    h.doAttachParameterInfo("CPU", "Load", "CPU Total", cpuTotal, 0, 0);
    h.doAttachParameterInfo("Total Memory", "Data", "Memory Total", 16, 0, 0);
    h.doAttachParameterInfo("Total Memory", "Data", "Memory Available", 10, 0, 0);
    h.doAttachParameterInfo("GPU", "Load", "GPU Core", 30, 0, 0);
    h.doAttachParameterInfo("GPU", "Data", "GPU Memory Used", 2000, 0, 0);
    h.doAttachParameterInfo("GPU", "Data", "GPU Memory Total", 8000, 0, 0);
}

TEST_F(HistoryTest, RefusedPathsChangeNothingAndSayWhy) {
    GlobalHistory history;
    for (const std::string path : {"", "*", "usr/bin/foo", "./foo", " /usr/bin/foo"}) {
        std::string reason;
        EXPECT_FALSE(GlobalHistory::doAddApplication(path, &reason)) << path;
        EXPECT_FALSE(reason.empty()) << path;
    }
    EXPECT_TRUE(history.getApplicationList().empty());
    EXPECT_TRUE(CacheService::doCacheRead("global-history-apps").empty());
    EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");
}

// The document is stored at every minute only when it changed (or its file is
// no longer the one written): an unchanged one costs no replacement and no
// flush to disk.
TEST_F(HistoryTest, UnchangedApplicationDocumentIsNotRewrittenEachMinute) {
    GlobalHistory history;
    const std::string path = CacheService::getCacheEntryPath("global-history-apps");
    // A replacement is a new file: its inode tells whether it was written.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    talvoro_test::cycle(history, {});
    clock.advanceMs(60000);
    talvoro_test::cycle(history, {});
    ASSERT_EQ(CacheService::doCacheRead("global-history-apps"), std::vector<std::string>{"null"});
    const ino_t first = inode();
    for (int minute = 0; minute < 3; ++minute) {
        clock.advanceMs(60000);
        talvoro_test::cycle(history, {});
        EXPECT_EQ(inode(), first) << "minute " << minute;
    }
    // A change is stored.
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    const ino_t added = inode();
    EXPECT_NE(added, first);
    EXPECT_NE(CacheService::doCacheRead("global-history-apps").at(0).find(kFoo), std::string::npos);
    // An entry removed behind the program's back is stored again at the next minute.
    std::filesystem::remove(path);
    clock.advanceMs(60000);
    talvoro_test::cycle(history, {}, fixtureProcesses());
    EXPECT_NE(inode(), ino_t(0));
    EXPECT_NE(CacheService::doCacheRead("global-history-apps").at(0).find(kFoo), std::string::npos);
}

TEST_F(HistoryTest, ApplicationAddedWhileNotRunningShowsOnlyItsInitialFigures) {
    GlobalHistory history;
    std::string reason = "stale";
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(CacheService::doCacheRead("global-history-apps"),
              std::vector<std::string>{R"({"/usr/bin/foo":{"cpu_usage_max":0.0,"cpu_usage_other":0.0,)"
                                       R"("gpu_mem_usage_max":0.0,"gpu_usage_max":0.0,"mem_usage_max":0.0,)"
                                       R"("mem_usage_other":0.0}})"});
    attachSystem(history);
    talvoro_test::cycle(history, {}, json::parse(R"({"bash":{"cpu_percent":1}})"));

    const json answer = stats();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["name"], "foo");
    EXPECT_EQ(answer[0]["path"], "002F007500730072002F00620069006E002F0066006F006F");
    EXPECT_EQ(answer[0]["diff"], json::array());
    EXPECT_EQ(answer[0]["info"], json::parse(R"({"active":false,"cpu_usage_average":0,"cpu_usage_max":0.0,
        "cpu_usage_min":0,"cpu_usage_other":0.0,"gpu_mem_usage_average":0,"gpu_mem_usage_max":0.0,
        "gpu_mem_usage_min":0,"gpu_usage_average":0,"gpu_usage_max":0.0,"gpu_usage_min":0,"mem_usage_average":0,
        "mem_usage_max":0.0,"mem_usage_min":0,"mem_usage_other":0.0})"));
}

TEST_F(HistoryTest, RunningApplicationFoldsItsOwnAndTheSystemsFigures) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    for (double cpu : {10.0, 20.0, 30.0}) {
        attachSystem(history);
        talvoro_test::cycle(history, {}, processesWithCpu(cpu));
    }
    const json info = stats().at(0)["info"];
    EXPECT_EQ(info["active"], true);
    EXPECT_EQ(info["count"], 3);
    EXPECT_EQ(info["cpu_usage_average"], 20.0);
    EXPECT_EQ(info["cpu_usage_min"], 10.0);
    EXPECT_EQ(info["cpu_usage_max"], 30.0);
    EXPECT_EQ(info["cpu_usage_other"], 30.0);  // 50 - 20 on average
    // Memory in kB: total 16 GB, available 10 GB, so 6 GB used by all.
    EXPECT_EQ(info["mem_total"], 16e6);
    EXPECT_EQ(info["mem_usage_other"], 6e6 - 250000);
    EXPECT_EQ(info["mem_usage_average"], 250000.0);
    EXPECT_EQ(info["mem_usage_min"], 250000);
    EXPECT_EQ(info["mem_usage_max"], 250000);
    EXPECT_TRUE(info["mem_usage_max"].is_number_integer());
    EXPECT_EQ(info["gpu_usage_average"], 4.25);
    EXPECT_EQ(info["gpu_usage_other"], 25.75);
    EXPECT_EQ(info["gpu_mem_usage_average"], 300000.0);
    EXPECT_EQ(info["gpu_mem_usage_max"], 300000);
    EXPECT_EQ(info["gpu_mem_usage_other"], 2e6 - 300000);
    EXPECT_EQ(info["gpu_mem_total"], 8e6);
    // Running from the start: no "before" snapshot, so nothing to compare.
    EXPECT_EQ(stats().at(0)["diff"], json::array());
}

TEST_F(HistoryTest, StartAfterAStopComparesTheMinuteBeforeWithTheCurrentOne) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    history.doAttachParameterInfo("Disk", "Load", "Zero", 0, 0, 0);
    attachSystem(history, 40);
    talvoro_test::cycle(history, {}, json::object());  // not running: "active" false
    clock.advanceMs(60000);
    talvoro_test::cycle(history, {}, json::object());  // closes 14:07: the minute before the start

    history.doAttachParameterInfo("Disk", "Load", "Zero", 3, 0, 0);
    history.doAttachParameterInfo("Disk", "Load", "New", 5, 0, 0);
    attachSystem(history, 50);
    talvoro_test::cycle(history, {}, fixtureProcesses());  // starts

    json rows = json::object();
    const json answer = stats();
    for (const json& row : answer.at(0)["diff"])
        rows[row["hwname"].get<std::string>() + "/" + row["pname"].get<std::string>()] = row;
    EXPECT_EQ(rows["CPU/CPU Total"], json::parse(R"({"hwname":"CPU","pgroup":"Load","pname":"CPU Total",
        "value_after":50.0,"value_before":40.0,"value_diff":25.0})"));
    EXPECT_EQ(rows["Disk/New"]["value_before"], 5.0);  // not in "before": compared with itself
    EXPECT_EQ(rows["Disk/New"]["value_diff"], 0.0);
    EXPECT_EQ(rows["Disk/Zero"]["value_before"], 0.0);
    EXPECT_EQ(rows["Disk/Zero"]["value_diff"], 0.0);
    EXPECT_FALSE(rows.contains("Total Memory/Memory Total"));  // system memory is left out
    EXPECT_EQ(rows.size(), 6u);                                  // CPU, Disk x2, GPU x3

    // The snapshots persist with the document at the minute close.
    clock.advanceMs(60000);
    history.doUpdateTimeRange();
    const json stored = json::parse(CacheService::doCacheRead("global-history-apps").at(0));
    EXPECT_EQ(stored[kFoo]["metrics_before"]["CPU"]["Load"]["CPU Total"]["value"], 40.0);
    EXPECT_EQ(stored[kFoo]["metrics_after"]["CPU"]["Load"]["CPU Total"]["value"], 50.0);
}

TEST_F(HistoryTest, RemoveByHexPathThenReAddStartsAfresh) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    attachSystem(history);
    talvoro_test::cycle(history, {}, fixtureProcesses());
    EXPECT_EQ(stats().at(0)["info"]["count"], 1);

    EXPECT_TRUE(GlobalHistory::doRemoveApplication(stats().at(0)["path"].get<std::string>()));
    EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");
    // Removed means gone: not handed to the process reader, not stored.
    EXPECT_TRUE(history.getApplicationList().empty());
    EXPECT_EQ(CacheService::doCacheRead("global-history-apps"), std::vector<std::string>{"{}"});
    talvoro_test::cycle(history, {}, fixtureProcesses());
    EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");

    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    EXPECT_FALSE(stats().at(0)["info"].contains("count"));

    // The document survives a restart.
    talvoro_test::cycle(history, {}, fixtureProcesses());
    clock.advanceMs(60000);
    history.doUpdateTimeRange();
    GlobalHistory restarted;
    EXPECT_EQ(stats().at(0)["info"]["count"], 1);
}

TEST_F(HistoryTest, HexPathsDecodeSurrogatePairsAndRefuseBrokenUnits) {
    GlobalHistory history;
    const std::string smile = "/opt/\xF0\x9F\x98\x80/app";  // U+1F600, a surrogate pair in UTF-16
    ASSERT_TRUE(GlobalHistory::doAddApplication(smile));
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    const std::string hex = Utilities::String2Hex(smile);
    ASSERT_NE(hex.find("D83DDE00"), std::string::npos);

    // A sign, a lone surrogate or a high surrogate without its pair change nothing.
    for (const std::string bad : {"002F-001", "002FDE00", "002FD83D0041", "D83D"}) {
        GlobalHistory::doRemoveApplication(bad);
        EXPECT_EQ(stats().size(), 2u) << bad;
    }
    GlobalHistory::doRemoveApplication(hex);
    const json answer = stats();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["name"], "foo");
}

// A path the page could not name back (overlong, NUL, not UTF-8) is refused
// with its reason; the limits' own edges are still taken.
TEST_F(HistoryTest, OverlongNulAndNonUtf8PathsAreRefusedWithTheirReason) {
    GlobalHistory history;
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {"/" + std::string(4096, 'a'), "longer than 4096 bytes"},
        {std::string("/opt/a\0b", 8), "NUL"},
        {"/opt/\xff/app", "not valid UTF-8"},
        {"/opt/\xe2\x82", "not valid UTF-8"},
    };
    for (const auto& c : refused) {
        std::string reason;
        EXPECT_FALSE(GlobalHistory::doAddApplication(c.path, &reason)) << c.reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    EXPECT_TRUE(CacheService::doCacheRead("global-history-apps").empty()) << "nothing saved";

    // The longest path taken is removable through its hexadecimal form, which
    // fits the bridge's body bound.
    const std::string longest = "/" + std::string(4093, 'b') + "\xc3\xa9";  // 4096 bytes, ends in é
    ASSERT_TRUE(GlobalHistory::doAddApplication(longest));
    const std::string hex = stats().at(0)["path"].get<std::string>();
    EXPECT_LE(hex.size(), 1024u * 1024u);
    GlobalHistory::doRemoveApplication(hex);
    EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");
}

TEST_F(HistoryTest, AtMostSixtyFourApplicationsAreTracked) {
    GlobalHistory history;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(GlobalHistory::doAddApplication("/usr/bin/app" + std::to_string(i)));
    std::string reason;
    EXPECT_FALSE(GlobalHistory::doAddApplication("/usr/bin/one-more", &reason));
    EXPECT_NE(reason.find("At most 64 applications"), std::string::npos) << reason;
    EXPECT_TRUE(GlobalHistory::doAddApplication("/usr/bin/app3")) << "adding a tracked one again is no 65th";
    EXPECT_EQ(stats().size(), 64u);

    // A removed one makes room; removing a path that is not tracked adds nothing.
    GlobalHistory::doRemoveApplication(Utilities::String2Hex("/usr/bin/app0"));
    GlobalHistory::doRemoveApplication(Utilities::String2Hex("/usr/bin/never-added"));
    EXPECT_TRUE(GlobalHistory::doAddApplication("/usr/bin/one-more"));
    const json stored = json::parse(CacheService::doCacheRead("global-history-apps").at(0));
    EXPECT_FALSE(stored.contains("/usr/bin/never-added"));
    EXPECT_EQ(stats().size(), 64u);
}

// Paths stored by an older version that could not be added now are dropped at
// load with a log line, so every stored path stays removable; so are the null
// members an older version left for removed applications.
TEST_F(HistoryTest, StoredPathsBeyondTheLimitsAndRemovedOnesAreDroppedAtLoad) {
    json document = json::object();
    document["/usr/bin/ok"] = json::object();
    document["/" + std::string(1024 * 1024, 'x')] = json::object();
    document[std::string("/opt/a\0b", 8)] = json::object();
    for (int i = 0; i < 300; ++i) document["/usr/bin/removed" + std::to_string(i)] = nullptr;
    CacheService::doCacheWrite("global-history-apps", {document.dump()});
    GlobalHistory history;
    EXPECT_EQ(history.getApplicationList(), std::vector<std::string>{"/usr/bin/ok"});
    EXPECT_EQ(logCount("Tracked application dropped at load:"), 2u);
    EXPECT_EQ(logCount("Removed applications dropped from the tracked applications at load: 300 "), 1u);
    // Nothing that was dropped comes back with the next store.
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    const json stored = json::parse(CacheService::doCacheRead("global-history-apps").at(0));
    EXPECT_EQ(stored.size(), 2u) << stored.dump().substr(0, 200);
}

// Add/remove cycles leave nothing behind: the stored document and what each
// cycle asks the process reader for stay as small as what is tracked.
TEST_F(HistoryTest, ManyAddRemoveCyclesLeaveNothingBehind) {
    GlobalHistory history;
    for (int i = 0; i < 300; ++i) {
        const std::string path = "/opt/" + std::string(4000, 'p') + std::to_string(i);
        ASSERT_TRUE(GlobalHistory::doAddApplication(path));
        ASSERT_TRUE(GlobalHistory::doRemoveApplication(Utilities::String2Hex(path)));
    }
    EXPECT_TRUE(history.getApplicationList().empty());
    EXPECT_EQ(CacheService::doCacheRead("global-history-apps"), std::vector<std::string>{"{}"});
}

// A change that cannot be stored (here a folder stands where the entry's file
// goes, as good as a full disk) is answered as a failure with the system's
// reason, and what is tracked in memory stays what is on disk.
TEST_F(HistoryTest, ChangesThatCannotBeStoredFailAndLeaveTheDocumentAsItWas) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    const std::string storedBefore = CacheService::doCacheRead("global-history-apps").at(0);
    const std::string statsBefore = GlobalHistory::getApplicationStats();
    const std::string entry = Utilities::ResDir() + Utilities::MD5Compute("global-history-apps");
    std::filesystem::rename(entry, entry + ".kept");
    std::filesystem::create_directories(entry + "/inside");

    struct Case {
        const char* what;
        std::function<bool(std::string&, bool&)> change;
    } cases[] = {
        {"add a new one", [](std::string& why, bool& notStored) {
             return GlobalHistory::doAddApplication("/usr/bin/bar", &why, &notStored);
         }},
        {"add the tracked one again", [](std::string& why, bool& notStored) {
             return GlobalHistory::doAddApplication(kFoo, &why, &notStored);
         }},
        {"remove", [](std::string& why, bool& notStored) {
             notStored = true;
             return GlobalHistory::doRemoveApplication(Utilities::String2Hex(kFoo), &why);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        bool notStored = false;
        EXPECT_FALSE(c.change(why, notStored));
        EXPECT_TRUE(notStored);
        EXPECT_NE(why.find("could not be stored"), std::string::npos) << why;
        EXPECT_EQ(GlobalHistory::getApplicationStats(), statsBefore);
        EXPECT_EQ(history.getApplicationList(), std::vector<std::string>{kFoo});
    }
    std::filesystem::remove_all(entry);
    std::filesystem::rename(entry + ".kept", entry);
    EXPECT_EQ(CacheService::doCacheRead("global-history-apps").at(0), storedBefore);
    // Once the disk takes writes again, the same change goes through.
    EXPECT_TRUE(GlobalHistory::doRemoveApplication(Utilities::String2Hex(kFoo)));
    EXPECT_TRUE(history.getApplicationList().empty());
}

// A change whose file could not be flushed: when only the folder could not
// be flushed, the new document is already in place and is what the next
// start loads, so the change stands; when the new file never replaced the
// old one, the change is undone. Memory, answer and file agree either way.
TEST_F(HistoryTest, AFailedFlushLeavesMemoryAnswerAndFileAgreeing) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    struct Case {
        const char* what;
        talvoro_test::SyncFailure failing;
        bool stands;
    } cases[] = {
        {"folder not flushed", talvoro_test::SyncFailure::Folders, true},
        {"file not flushed", talvoro_test::SyncFailure::Files, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = history.getApplicationList();
        struct Change {
            const char* what;
            std::function<bool(std::string&, bool&)> run;
        } changes[] = {
            {"add", [](std::string& why, bool& notStored) {
                 return GlobalHistory::doAddApplication("/usr/bin/bar", &why, &notStored);
             }},
            {"remove", [](std::string& why, bool&) {
                 return GlobalHistory::doRemoveApplication(Utilities::String2Hex(kFoo), &why);
             }},
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            std::string why;
            bool notStored = false;
            bool result = false;
            {
                talvoro_test::FailingSync failing(c.failing);
                result = change.run(why, notStored);
            }
            EXPECT_EQ(result, c.stands) << why;
            const json stored = json::parse(CacheService::doCacheRead("global-history-apps").at(0));
            std::vector<std::string> onDisk;
            for (auto it = stored.begin(); it != stored.end(); ++it) onDisk.push_back(it.key());
            EXPECT_EQ(history.getApplicationList(), onDisk);
        }
        if (c.stands) {
            EXPECT_EQ(history.getApplicationList(), std::vector<std::string>{"/usr/bin/bar"});
            // Back to the starting point for the next case.
            ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
            ASSERT_TRUE(GlobalHistory::doRemoveApplication(Utilities::String2Hex("/usr/bin/bar")));
        } else {
            EXPECT_EQ(history.getApplicationList(), before);
        }
    }
    EXPECT_EQ(logCount("Tracked applications stored, but not yet safe on disk:"), 1u);
}

// The store at every minute logs a failure once, not every minute; once a
// store succeeds again, a new failure is logged again.
TEST_F(HistoryTest, MinuteStoreFailuresAreLoggedOncePerSpell) {
    GlobalHistory history;
    ASSERT_TRUE(GlobalHistory::doAddApplication(kFoo));
    const std::string entry = CacheService::getCacheEntryPath("global-history-apps");
    const auto blockEntry = [&entry] {
        std::filesystem::rename(entry, entry + ".kept");
        std::filesystem::create_directories(entry + "/inside");
    };
    const auto freeEntry = [&entry] {
        std::filesystem::remove_all(entry);
        std::filesystem::rename(entry + ".kept", entry);
    };
    blockEntry();
    for (int minute = 0; minute < 3; ++minute) global_history::doStoreApplications();
    EXPECT_EQ(logCount("Tracked applications not stored:"), 1u);
    freeEntry();
    global_history::doStoreApplications();
    blockEntry();
    global_history::doStoreApplications();
    EXPECT_EQ(logCount("Tracked applications not stored:"), 2u);
    freeEntry();
}

TEST_F(HistoryTest, StoredDocumentIsTheNewestWhenMinutesCloseDuringChanges) {
    GlobalHistory history;
    std::thread pages([] {
        for (int i = 0; i < 64; ++i) GlobalHistory::doAddApplication("/usr/bin/app" + std::to_string(i));
    });
    for (int i = 0; i < 100; ++i) {
        history.doAttachParameterInfo("CPU", "Load", "CPU Total", 1, 0, 0);
        history.doUpdateProcessData(fixtureProcesses());
        clock.advanceMs(60000);
        history.doUpdateTimeRange();
    }
    pages.join();
    clock.advanceMs(60000);
    const json stored = json::parse(CacheService::doCacheRead("global-history-apps").at(0));
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_EQ(history.getApplicationList().size(), 64u);
}

}  // namespace
