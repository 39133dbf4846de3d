// How the event list lives on disk: one appended record per stored batch,
// compaction once the entry holds twice the list's bounds, a cut last record
// or a damaged record set aside before it is dropped, and a kill at any moment
// losing nothing that was announced.
#include "analysis/events.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/record_codec.h"
#include "app/temp_stage.h"

namespace {

using nlohmann::json;

class EventStore : public ::testing::Test {
protected:
    static std::string entryPath() { return CacheService::getCacheEntryPath("events"); }
    static std::vector<std::string> onDisk() { return CacheService::doCacheRead("events"); }
    static void overwrite(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The "name" of each event of a list text.
    static std::vector<std::string> names(const std::string& listText) {
        std::vector<std::string> out;
        const json list = json::parse(listText);
        if (list.is_array())
            for (const json& event : list) out.push_back(event["info"]["name"].get<std::string>());
        return out;
    }
    static json event(const std::string& name) { return json{{"name", name}, {"level", 3}}; }
    // Stores one batch of the named events.
    static bool store(EventManager& events, const std::vector<std::string>& batch) {
        return events.doStoreBatch([&] {
            for (const std::string& name : batch) events.doGenerateEvent(3, "cpu", "Cpu", event(name));
        });
    }

    talvoro_test::TempStage stage;
    clockseam::FakeClock clock{1700000000500LL};
    std::vector<std::string> reported;
    NewEventCallback collect = [this](const std::string& record) { reported.push_back(record); };
};

TEST_F(EventStore, BatchesAreAppendedAndTheEntryIsCompactedPastTwiceTheBound) {
    // A full list as one record, the way older versions stored it.
    std::vector<std::string> old;
    for (std::size_t i = 0; i < EventManager::MaxEvents; ++i) old.push_back("old" + std::to_string(i));
    {
        EventManager seed(collect);
        ASSERT_TRUE(store(seed, old));
    }
    ASSERT_EQ(onDisk().size(), 1u);

    EventManager events(collect);
    EXPECT_EQ(names(events.getEventListText()), old);
    int n = 0;
    const std::size_t perBatch = 1000;
    const std::size_t batches = EventManager::MaxEvents / perBatch;  // up to twice the bound
    for (std::size_t b = 0; b < batches; ++b) {
        const std::string before = talvoro_test::slurp(entryPath());
        std::vector<std::string> batch;
        for (std::size_t i = 0; i < perBatch; ++i) batch.push_back("new" + std::to_string(n++));
        ASSERT_TRUE(store(events, batch));
        const std::string after = talvoro_test::slurp(entryPath());
        // What was stored stays byte for byte; the batch is one record behind it.
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "batch " << b;
        const std::vector<std::string> records = onDisk();
        ASSERT_EQ(records.size(), b + 2);
        EXPECT_EQ(names(records.back()), batch);
    }
    // The entry holds twice the bound; a restart reads the same list from it.
    {
        EventManager restarted(collect);
        EXPECT_EQ(restarted.getEventListText(), events.getEventListText());
    }
    EXPECT_EQ(names(events.getEventListText()).front(), "new0");

    // One more event passes twice the bound: the entry is replaced by the list.
    ASSERT_TRUE(store(events, {"last"}));
    EXPECT_EQ(onDisk(), std::vector<std::string>{events.getEventListText()});
    EXPECT_EQ(names(events.getEventListText()).front(), "new1");

    // The restarted list still refuses the repeats of what it holds, and
    // appends again after the compaction.
    EventManager restarted(collect);
    reported.clear();
    ASSERT_TRUE(store(restarted, {"new5000", "last", "after"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("after"), std::string::npos);
    EXPECT_EQ(onDisk().size(), 2u);
}

// A kill during an append leaves its record cut: the entry is kept aside whole
// before the cut record is dropped, and what follows is appended behind the
// whole records.
TEST_F(EventStore, CutLastRecordIsKeptAsideThenDropped) {
    {
        EventManager events(collect);
        ASSERT_TRUE(store(events, {"a0", "a1"}));
        ASSERT_TRUE(store(events, {"b0", "b1", "b2"}));
    }
    const std::string whole = talvoro_test::slurp(entryPath());
    const std::string firstRecord = onDisk().at(0);
    const std::size_t lastStart = 4 + firstRecord.size();
    ASSERT_LT(lastStart, whole.size());

    // Inside the length field, right after it, inside the body, one byte short.
    for (const std::size_t cut : {lastStart + 2, lastStart + 4, lastStart + 14, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        overwrite(entryPath(), whole.substr(0, cut));
        std::filesystem::remove(CacheService::getCacheEntryPath("events-damaged"));
        EventManager events(collect);
        EXPECT_EQ(names(events.getEventListText()), (std::vector<std::string>{"a0", "a1"}));
        // Every byte of the damaged entry is kept.
        EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events-damaged")), whole.substr(0, cut));
        EXPECT_EQ(onDisk(), std::vector<std::string>{firstRecord});

        ASSERT_TRUE(store(events, {"c" + std::to_string(cut)}));
        EventManager restarted(collect);
        EXPECT_EQ(names(restarted.getEventListText()),
                  (std::vector<std::string>{"a0", "a1", "c" + std::to_string(cut)}));
    }
}

// A record that is no list of events (stray bytes, a foreign write) costs only
// itself: the entry is kept aside whole and rewritten with the good records,
// as they were.
TEST_F(EventStore, DamagedRecordAmongGoodOnesIsDroppedAlone) {
    const std::string good1 = R"([{"hw_name":"cpu","hw_type":"Cpu","info":{"level":3,"name":"g1"},"timestamp":1,"type_id":3}])";
    const std::string good2 = R"([{"hw_name":"cpu","hw_type":"Cpu","info":{"level":3,"name":"g2"},"timestamp":2,"type_id":3}])";
    const std::string deep = "[" + std::string(100, '[') + std::string(100, ']') + "]";
    for (const std::string& damaged : {std::string("\"text\""), std::string("[1,"), std::string("{}"),
                                       std::string(R"([{"a":1},{"b"}])"), deep}) {
        SCOPED_TRACE(damaged);
        CacheService::doCacheDelete("events-damaged");  // each case a start of its own
        CacheService::doCacheWrite("events", {good1, damaged, good2});
        const std::string before = talvoro_test::slurp(entryPath());
        EventManager events(collect);
        EXPECT_EQ(names(events.getEventListText()), (std::vector<std::string>{"g1", "g2"}));
        EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events-damaged")), before);
        EXPECT_EQ(onDisk(), (std::vector<std::string>{good1, good2}));
        // The repeat of a kept event is still refused.
        reported.clear();
        ASSERT_TRUE(store(events, {"g2"}));
        EXPECT_TRUE(reported.empty());
    }
    EXPECT_NE(stage.logText().find("Error loading events"), std::string::npos);
}

// A cache folder with room for a batch's record but not for a second copy of
// the list: the batch is appended instead of failing with the compaction, the
// compaction is tried again only after a while (one log line meanwhile), and
// once there is room it replaces the entry.
TEST_F(EventStore, FullDiskAppendsWhenTheEntryCannotBeCompacted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string cache = stage.cacheDir();
    ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{cache};

    // Twice the bound, as appended batches leave it: the next event is due to compact.
    const std::size_t perRecord = 1000;
    for (std::size_t r = 0; r < 2 * EventManager::MaxEvents / perRecord; ++r) {
        json record = json::array();
        for (std::size_t i = 0; i < perRecord; ++i)
            record.push_back({{"hw_name", "cpu"}, {"hw_type", "Cpu"}, {"timestamp", 1}, {"type_id", 3},
                              {"info", event("old" + std::to_string(r * perRecord + i))}});
        ASSERT_TRUE(CacheService::doCacheWriteA("events", {record.dump()}));
    }
    EventManager events(collect);
    const std::string listText = events.getEventListText();
    // Leave less room than the list's text but plenty for a small batch.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(cache.c_str(), &fs), 0);
    const std::size_t free = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(free, listText.size()) << "the fixture needs room to shrink";
    const std::string filler = cache + "/filler";
    overwrite(filler, std::string(free - listText.size() / 2, 'f'));

    ASSERT_TRUE(store(events, {"new0"}));
    ASSERT_EQ(reported.size(), 1u);
    std::vector<std::string> records = onDisk();
    EXPECT_EQ(records.size(), 2 * EventManager::MaxEvents / perRecord + 1);
    EXPECT_EQ(names(records.back()), std::vector<std::string>{"new0"});
    EXPECT_EQ(names(events.getEventListText()).back(), "new0");

    // Room again, but the next attempt waits for its time: still appended.
    std::filesystem::remove(filler);
    clock.advanceMs(EventManager::CompactRetryMs - 1);
    ASSERT_TRUE(store(events, {"new1"}));
    ASSERT_TRUE(store(events, {"new2"}));
    EXPECT_EQ(onDisk().size(), records.size() + 2);
    EXPECT_EQ(reported.size(), 3u);
    const std::string log = stage.logText();
    const std::string line = "Events could not be compacted";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;

    clock.advanceMs(1);
    ASSERT_TRUE(store(events, {"new3"}));
    EXPECT_EQ(onDisk(), std::vector<std::string>{events.getEventListText()});
    EXPECT_EQ(names(events.getEventListText()).back(), "new3");
    EXPECT_EQ(reported.size(), 4u);
    EventManager restarted(collect);
    EXPECT_EQ(restarted.getEventListText(), events.getEventListText());
}

// A child stores batches and reports each one announced; it is killed at a
// random moment. Every announced batch is found whole after a restart, and so
// is at most the one batch written but not yet announced: no batch is ever
// stored in part, and none is lost. Enough batches run to pass compactions.
TEST_F(EventStore, KillAtAnyMomentLosesNothingAnnounced) {
    constexpr int kPerBatch = 250;
    std::mt19937 random(20261214);
    int next = 0;  // the first batch the next child stores
    int lastAnnounced = -1;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            EventManager events([](const std::string&) {});
            for (int b = next;; ++b) {
                std::vector<std::string> batch;
                for (int i = 0; i < kPerBatch; ++i) batch.push_back("k" + std::to_string(b) + "-" + std::to_string(i));
                if (!store(events, batch)) ::_exit(3);
                if (::write(pipeFds[1], &b, sizeof b) != static_cast<ssize_t>(sizeof b)) ::_exit(4);
            }
        }
        ::close(pipeFds[1]);
        // Wait for a few announcements, then kill after a random while.
        const int waitFor = 20 + static_cast<int>(random() % 30);
        int b = -1;
        for (int got = 0; got < waitFor && ::read(pipeFds[0], &b, sizeof b) == static_cast<ssize_t>(sizeof b); ++got)
            lastAnnounced = b;
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(pid, SIGKILL);
        while (::read(pipeFds[0], &b, sizeof b) == static_cast<ssize_t>(sizeof b)) lastAnnounced = b;
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

        EventManager events(collect);
        std::map<int, int> perBatch;
        for (const std::string& name : names(events.getEventListText()))
            ++perBatch[std::stoi(name.substr(1, name.find('-') - 1))];
        ASSERT_FALSE(perBatch.empty());
        const int newest = perBatch.rbegin()->first;
        EXPECT_GE(newest, lastAnnounced);
        EXPECT_LE(newest, lastAnnounced + 1);
        // Whole batches without a gap, up to the newest (the oldest may be cut
        // by the list's bound).
        for (auto it = std::next(perBatch.begin()); it != perBatch.end(); ++it) {
            EXPECT_EQ(it->second, kPerBatch) << "batch " << it->first;
            EXPECT_EQ(it->first, std::prev(it)->first + 1);
        }
        next = newest + 1;
    }
    // Enough was stored for the entry to be compacted at least once.
    EXPECT_GT(static_cast<std::size_t>(next) * kPerBatch, 2 * EventManager::MaxEvents);
}

// An entry with both kinds of damage (a cut last record and a record that is
// JSON but no list) is classified and repaired once: the copy holds every
// byte of the entry as it was found, not a first repair of it.
TEST_F(EventStore, BothKindsOfDamageAreRepairedOnceAndTheCopyHoldsTheOriginal) {
    const std::string good1 = R"([{"hw_name":"cpu","hw_type":"Cpu","info":{"level":3,"name":"g1"},"timestamp":1,"type_id":3}])";
    const std::string good2 = R"([{"hw_name":"cpu","hw_type":"Cpu","info":{"level":3,"name":"g2"},"timestamp":2,"type_id":3}])";
    CacheService::doCacheWrite("events", {good1, R"({"not":"a list"})", good2});
    std::string last;
    ASSERT_TRUE(records::encode("events", {good2}, true, last));
    const std::string original = talvoro_test::slurp(entryPath()) + last.substr(0, last.size() - 7);
    overwrite(entryPath(), original);

    EventManager events(collect);
    EXPECT_EQ(names(events.getEventListText()), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events-damaged")), original);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{good1, good2}));
    const std::string log = stage.logText();
    std::size_t rewrites = 0;
    for (auto at = log.find("rewritten with the"); at != std::string::npos; at = log.find("rewritten with the", at + 1))
        ++rewrites;
    EXPECT_EQ(rewrites, 1u) << log;
    EXPECT_EQ(log.find("Damaged cache entry events ("), std::string::npos) << "not set aside a second time\n" << log;

    // The next start finds nothing to mend.
    EventManager restarted(collect);
    EXPECT_EQ(names(restarted.getEventListText()), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events-damaged")), original);
}

// An entry over its bound (zeros behind its records) is set aside by a rename
// at once: nothing is read or copied, and zero-length records are no events.
TEST_F(EventStore, AnEntryOverItsBoundIsSetAsideUnread) {
    {
        EventManager events(collect);
        ASSERT_TRUE(store(events, {"a0", "a1"}));
    }
    const std::size_t padded = CacheService::kMaxEntryBytes + 4096;
    ASSERT_EQ(::truncate(entryPath().c_str(), static_cast<off_t>(padded)), 0);  // a hole of zeros
    struct stat before {};
    ASSERT_EQ(::stat(entryPath().c_str(), &before), 0);
    EventManager events(collect);
    EXPECT_TRUE(events.getEventList().is_null());
    struct stat aside {};
    ASSERT_EQ(::stat(CacheService::getCacheEntryPath("events-damaged").c_str(), &aside), 0);
    EXPECT_EQ(aside.st_ino, before.st_ino) << "renamed, not copied";
    EXPECT_FALSE(std::filesystem::exists(entryPath()));
    for (const auto& file : std::filesystem::directory_iterator(stage.cacheDir()))
        EXPECT_EQ(file.path().filename().string().find(".tmp-"), std::string::npos) << file.path();
    ASSERT_TRUE(store(events, {"b0"}));
    EXPECT_EQ(names(EventManager(collect).getEventListText()), std::vector<std::string>{"b0"});

    // Within the bound, zeros behind the records are damage: dropped, the
    // copy keeping them.
    std::filesystem::remove(CacheService::getCacheEntryPath("events-damaged"));
    const std::string stored = talvoro_test::slurp(entryPath());
    overwrite(entryPath(), stored + std::string(1 << 20, '\0'));
    EventManager again(collect);
    EXPECT_EQ(names(again.getEventListText()), std::vector<std::string>{"b0"});
    EXPECT_EQ(talvoro_test::slurp(entryPath()), stored);
    EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events-damaged")).size(), stored.size() + (1 << 20));
}

// The program killed at random moments while it loads, and repairs, a cut
// entry of 2,000 events: every start after a kill still finds all of them,
// and the copy, once made, holds the entry as it was found.
TEST_F(EventStore, KillsDuringTheRepairAtStartLoseNoEvent) {
    std::vector<std::string> all;
    {
        EventManager seed(collect);
        for (int b = 0; b < 20; ++b) {
            std::vector<std::string> batch;
            for (int i = 0; i < 100; ++i) batch.push_back("e" + std::to_string(b * 100 + i));
            ASSERT_TRUE(store(seed, batch));
            all.insert(all.end(), batch.begin(), batch.end());
        }
    }
    const std::string whole = talvoro_test::slurp(entryPath());
    std::string cut;
    ASSERT_TRUE(records::encode("events", {R"([{"hw_name":"cpu","hw_type":"Cpu","info":{"name":"x"}}])"}, true, cut));
    const std::string damaged = whole + cut.substr(0, cut.size() - 5);
    std::mt19937 random(20261214);
    int lost = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        overwrite(entryPath(), damaged);
        std::filesystem::remove(CacheService::getCacheEntryPath("events-damaged"));
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EventManager events([](const std::string&) {});
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(random() % 60000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EventManager events(collect);
        if (names(events.getEventListText()) != all) ++lost;
        const std::string aside = CacheService::getCacheEntryPath("events-damaged");
        if (std::filesystem::exists(aside)) {
            EXPECT_EQ(talvoro_test::slurp(aside), damaged);
        }
    }
    EXPECT_EQ(lost, 0);
}

}  // namespace
