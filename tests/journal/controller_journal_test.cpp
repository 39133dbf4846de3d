// The journal road through the running controller: a journal that cannot be
// opened costs one log line, not one per cycle, and once it can be read its
// entries are counted in the event-source table and stored as events.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/controller.h"
#include "app/root_path.h"
#include "controller/controller_probe.h"
#include "journal/journal_fixture.h"
#include "sources/journal_opener.h"
#include "sources/provider_linux.h"

namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ControllerJournal, UnreadableJournalIsLoggedOnceThenEntriesBecomeEvents) {
    talvoro_test::TempStage stage;
    stage.writeOfflineSettings();
    rootfs::ScopedRoot root(stage.root());  // no hardware: only the journal matters here
    talvoro_test::JournalDir dir;
    const std::string file = dir.file("system.journal");
    ler::ScopedJournalSource source(ler::JournalSource::files({file}));

    ControllerOptions options;

    options.internalWebPort = 0;  // a free port: no test takes 18180 unasked
    options.timing = talvoro_test::idleTiming();
    options.requestExit = [] {};
    Controller controller(nullptr, false, false, false, std::move(options));

    LoopTimingConfig everyCycle;
    everyCycle.eventEveryMs = 0;  // every cycle reads the journal
    LoopTiming timing(everyCycle);
    for (int i = 0; i < 30; ++i) ControllerProbe::runCycle(controller, timing);
    EXPECT_EQ(occurrences(stage.logText(), "Processing cycle failed: sd_journal_open_files failed: "), 1u)
        << stage.logText();
    EXPECT_TRUE(ControllerProbe::eventManager(controller).getEventList().is_null());

    talvoro_test::ExportText text;
    text.entry("smartd", 3, "one").entry("smartd", 6, "not watched").entry("smartd", 3, "two");
    ASSERT_TRUE(talvoro_test::writeJournal(file, text.text()));
    ControllerProbe::runCycle(controller, timing);
    ControllerProbe::runCycle(controller, timing);  // nothing new: nothing twice

    const nlohmann::json events = ControllerProbe::eventManager(controller).getEventList();
    ASSERT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(events[0]["hw_type"], "smartd");
    EXPECT_EQ(events[0]["info"]["name"], Utilities::String2Hex("two"));
    EXPECT_EQ(events[1]["info"]["name"], Utilities::String2Hex("one"));
    EXPECT_EQ(occurrences(stage.logText(), "sd_journal_open_files failed"), 1u);
}

// The journal events of the stored list, by message, sorted (the events of
// one read are stored newest first).
std::vector<std::string> storedMessages(const nlohmann::json& list) {
    std::vector<std::string> messages;
    if (!list.is_array()) return messages;
    for (const nlohmann::json& e : list)
        if (e["hw_type"] == "smartd") messages.push_back(e["info"]["name"]);
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> hexMessages(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(Utilities::String2Hex(prefix + std::to_string(i)));
    std::sort(out.begin(), out.end());
    return out;
}

// The Linux provider, whose cursor commit a test can end the process in.
class CommitProbeProvider : public ProviderLinux {
public:
    enum class Kill { None, BeforeCommit, AfterCommit };
    explicit CommitProbeProvider(Kill kill) : kill_(kill) {}
    bool doCommitSystemEvents(const std::string& cursor) override {
        if (kill_ == Kill::BeforeCommit) ::raise(SIGKILL);
        const bool ok = ProviderLinux::doCommitSystemEvents(cursor);
        if (kill_ == Kill::AfterCommit) ::raise(SIGKILL);
        return ok;
    }

private:
    Kill kill_;
};

// A controller over the journal file, reading the journal on every cycle the
// test runs.
class JournalController : public ::testing::Test {
protected:
    void SetUp() override { stage.writeOfflineSettings(); }

    std::unique_ptr<Controller> make(CommitProbeProvider::Kill kill = CommitProbeProvider::Kill::None) {
        ControllerOptions options;
        options.internalWebPort = 0;
        options.timing = talvoro_test::idleTiming();
        options.requestExit = [] {};
        options.makeProvider = [kill] { return std::make_unique<CommitProbeProvider>(kill); };
        return std::make_unique<Controller>(nullptr, false, false, false, std::move(options));
    }
    void cycles(Controller& controller, int n) {
        LoopTimingConfig everyCycle;
        everyCycle.eventEveryMs = 0;
        LoopTiming timing(everyCycle);
        for (int i = 0; i < n; ++i) ControllerProbe::runCycle(controller, timing);
    }
    void logErrors(int n, const std::string& prefix, std::uint64_t firstUsec) {
        talvoro_test::ExportText text(firstUsec);
        for (int i = 0; i < n; ++i) text.entry("smartd", 3, prefix + std::to_string(i));
        ASSERT_TRUE(talvoro_test::writeJournal(file, text.text()));
    }
    // A journal with entries, none of them watched.
    void quietStart() {
        talvoro_test::ExportText text(1765100000000000ull);
        text.entry("smartd", 6, "info").entry("systemd-logind", 2, "crit");
        ASSERT_TRUE(talvoro_test::writeJournal(file, text.text()));
    }
    nlohmann::json storedList() const {
        // The events of every record, one appended per stored batch.
        const std::vector<std::string> records = CacheService::doCacheRead("events");
        if (records.empty()) return nlohmann::json();
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& record : records)
            for (nlohmann::json& event : nlohmann::json::parse(record)) list.push_back(std::move(event));
        return list;
    }
    std::vector<std::string> storedCursor() const { return CacheService::doCacheRead("system-event-reader-last-id"); }
    std::string newestErrorCursor() const {
        return talvoro_test::journalctlJson(file, "-p err SYSLOG_IDENTIFIER=smartd").back()["__CURSOR"];
    }

    talvoro_test::TempStage stage;
    rootfs::ScopedRoot root{stage.root()};
    talvoro_test::JournalDir dir;
    std::string file = dir.file("system.journal");
    ler::ScopedJournalSource source{ler::JournalSource::files({file})};
};

TEST_F(JournalController, QuietStartThenABurstIsStoredWholeOverTheFollowingReads) {
    quietStart();
    std::unique_ptr<Controller> controller = make();
    cycles(*controller, 1);
    EXPECT_FALSE(storedCursor().empty());  // the journal's tail: a position from the first read on
    logErrors(120, "burst ", 1765200000000000ull);
    cycles(*controller, 4);
    EXPECT_EQ(storedMessages(storedList()), hexMessages("burst ", 0, 120)) << stage.logText();
    EXPECT_EQ(storedCursor(), std::vector<std::string>{newestErrorCursor()});
}

// A kill between storing a read's events and saving its cursor reads the same
// entries again after the restart; a kill right after the cursor does not.
// Either way each of the 40 is stored exactly once.
TEST_F(JournalController, KillAroundTheCursorOfABurstLosesAndRepeatsNothing) {
    for (const auto kill : {CommitProbeProvider::Kill::BeforeCommit, CommitProbeProvider::Kill::AfterCommit}) {
        SCOPED_TRACE(kill == CommitProbeProvider::Kill::BeforeCommit ? "before the cursor" : "after the cursor");
        std::filesystem::remove_all(stage.cacheDir());
        stage.writeOfflineSettings();
        std::filesystem::remove(file);
        quietStart();
        {
            std::unique_ptr<Controller> controller = make();
            cycles(*controller, 1);
        }
        const std::vector<std::string> quietCursor = storedCursor();
        ASSERT_FALSE(quietCursor.empty());
        logErrors(40, "kill ", 1765200000000000ull);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<Controller> controller = make(kill);
            cycles(*controller, 1);
            ::_exit(3);  // not reached: the commit ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(storedMessages(storedList()), hexMessages("kill ", 0, 40));
        if (kill == CommitProbeProvider::Kill::BeforeCommit) {
            EXPECT_EQ(storedCursor(), quietCursor);
        }

        std::unique_ptr<Controller> restarted = make();
        cycles(*restarted, 3);
        EXPECT_EQ(storedMessages(storedList()), hexMessages("kill ", 0, 40)) << stage.logText();
        EXPECT_EQ(storedMessages(ControllerProbe::eventManager(*restarted).getEventList()), hexMessages("kill ", 0, 40));
        EXPECT_EQ(storedCursor(), std::vector<std::string>{newestErrorCursor()});
    }
}

// A cache folder on a full file system: the events of a read stay in memory
// and unannounced, the cursor stays back, and once space is freed they are
// stored and announced, once.
TEST_F(JournalController, FullDiskKeepsTheCursorBackUntilTheEventsAreStored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    // The cache folder becomes a small tmpfs of its own (this process only).
    const std::string cache = stage.cacheDir();
    ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
    stage.writeOfflineSettings();
    quietStart();
    clockseam::FakeClock clock;
    std::unique_ptr<Controller> controller = make();
    cycles(*controller, 1);
    const std::vector<std::string> quietCursor = storedCursor();
    ASSERT_FALSE(quietCursor.empty());
    const nlohmann::json listBefore = storedList();

    // Fill the file system to the last byte.
    const std::string filler = cache + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {
        }
    }
    std::ofstream(filler, std::ios::binary | std::ios::app).write("f", 1);
    logErrors(20, "full ", 1765200000000000ull);
    cycles(*controller, 3);

    EXPECT_EQ(storedList(), listBefore);
    EXPECT_EQ(storedCursor(), quietCursor);
    // Read again while the cursor stays back, but counted once.
    const nlohmann::json table = nlohmann::json::parse(ControllerProbe::interface(*controller).getContainer().systemEventData);
    for (const nlohmann::json& row : table) {
        if (row["parameter"] == "smartd") {
            EXPECT_EQ(row["value"], 20);
        }
    }
    EXPECT_EQ(storedMessages(ControllerProbe::eventManager(*controller).getEventList()), hexMessages("full ", 0, 20));
    EXPECT_TRUE(ControllerProbe::notifications(*controller).empty());  // the page heard nothing

    std::filesystem::remove(filler);
    clock.advanceMs(EventManager::RetryMs);  // the next write comes a while after the last failure
    cycles(*controller, 2);
    EXPECT_EQ(storedMessages(storedList()), hexMessages("full ", 0, 20));
    EXPECT_EQ(storedCursor(), std::vector<std::string>{newestErrorCursor()});
    EXPECT_EQ(ControllerProbe::notifications(*controller).size(), 20u);
    EXPECT_EQ(storedMessages(ControllerProbe::eventManager(*controller).getEventList()), hexMessages("full ", 0, 20));
    controller.reset();
    ::umount2(cache.c_str(), MNT_DETACH);
}

}  // namespace
