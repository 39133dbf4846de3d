// The update check and the installer download against a local stand-in:
// version comparison, the callback's argument, the stored installer, and
// stopping a check that waits on the server.
#include "interface/updaterservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/temp_stage.h"
#include "app/utilities.h"
#include "interface/serverinterface.h"
#include "remote/stand_in.h"
#include "remote/text_count.h"

namespace {

namespace fs = std::filesystem;
using namespace remote_test;
using Clock = std::chrono::steady_clock;

// Collects the callback's calls, which arrive on the service's thread.
struct Calls {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> values;
    // The returned function keeps a pointer to this Calls, so the object must outlive every call
    // the service can still make; check keeps it until doStop has ended the check.
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& value) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(value);
            cv.notify_all();
        };
    }
    // Waits at most 5 s for a first call and returns every value seen by then, an empty list on
    // timeout, so a missing callback fails a comparison instead of hanging the test.
    std::vector<std::string> waitForOne() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [this] { return !values.empty(); });
        return values;
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(authorities().trusted.caFile.empty());
        ServerInterface::doInitInterface(Utilities::AppDir(), "1.2.3");
        ASSERT_TRUE(standIn.valid());
        scoped = std::make_unique<ScopedServerTransport>(routeTo(standIn.port(), authorities().trusted.caFile));
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            gateOpen = true;
        }
        gate.notify_all();
        UpdaterService::doStop();
        scoped.reset();
    }

    // Runs a check until it logs its last line, then joins its thread.
    std::vector<std::string> check(const std::string& current) {
        // A check has ended when the log gains one of these last lines; comparing the count with
        // the one taken before the call keeps lines of earlier cases in the same stage from ending
        // the wait at once.
        const char* const ends[] = {"Detected new version", "Updates not found", "No connection"};
        auto ended = [&] {
            std::size_t n = 0;
            for (const char* end : ends) n += count(stage.logText(), end);
            return n;
        };
        const std::size_t before = ended();
        Calls calls;
        UpdaterService::doCheckUpdatesAsync(current, calls.callback());
        // Polls every 5 ms for up to 5 s; after a timeout doStop still ends the check and the
        // caller gets whatever calls arrived.
        for (auto deadline = Clock::now() + std::chrono::seconds(5); ended() == before && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        UpdaterService::doStop();
        return calls.values;
    }

    // Holds the log that stage.logText() reads; it is shared by every case of a test, so tests
    // count lines before and after.
    talvoro_test::TempStage stage;
    StandIn standIn{authorities().trusted};
    std::unique_ptr<ScopedServerTransport> scoped;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool gateOpen = false;
};

TEST_F(UpdaterTest, VersionsCompareAsNumbersPieceByPiece) {
    // As numbers piece by piece, "1.10" is newer than "1.9" because 10 > 9; a piece that only one
    // side has makes neither side newer ("1.2" against "1.2.1" both ways), and each piece stoi
    // rejects, such as "x" or a number past the int range, logs one error.
    struct Case {
        const char* current;
        const char* latest;
        bool newer;
        std::size_t errors;
    } cases[] = {
        {"1.2.3", "1.3.0", true, 0},  {"1.2.3", "1.2.3", false, 0}, {"1.9", "1.10", true, 0},
        {"2.0", "1.99", false, 0},    {"1.2", "1.2.1", false, 0},   {"1.2.1", "1.2", false, 0},
        {"1.2.5", "1.x.6", true, 1},  {"1.2.3", "", false, 1},      {"1.2", " 2.0", true, 0},
        {"1.2", "99999999999.0", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " vs " + c.latest);
        // Measured per call, since the log keeps every earlier case's lines.
        const std::size_t before = count(stage.logText(), "[ERR] [updater-service] Error checking version: stoi ");
        EXPECT_EQ(UpdaterService::isNewerVersion(c.current, c.latest), c.newer);
        EXPECT_EQ(count(stage.logText(), "[ERR] [updater-service] Error checking version: stoi ") - before, c.errors);
    }
}

TEST_F(UpdaterTest, CheckReportsANewerVersionOrAFailureNothingOtherwise) {
    std::string answer;
    std::atomic<int> requests{0};
    standIn.server().Post("/api.main.php", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        EXPECT_EQ(req.body, "cmd=7400&&ansvalidate=1");
        res.set_content(answer, "text/plain");
    });
    standIn.start();
    struct Case {
        std::string answer;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {frame("1.3.0"), {"1.3.0"}, "[INF] [updater-service] Detected new version 1.3.0 "},
        {frame("1.2.3"), {}, "[INF] [updater-service] Updates not found "},
        {"garbage", {""}, "[ERR] [updater-service] No connection "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Written only between checks: check returns after doStop, so no request is reading it
        // then.
        answer = c.answer;
        requests = 0;
        const std::size_t before = count(stage.logText(), c.line);
        EXPECT_EQ(check("1.2.3"), c.calls);
        // One request in each case: an answer that arrived, even an unreadable one, is not
        // retried.
        EXPECT_EQ(requests.load(), 1);
        EXPECT_EQ(count(stage.logText(), c.line) - before, 1u) << stage.logText();
    }
}

TEST_F(UpdaterTest, UnreachableServerGivesTheEmptyTextOnce) {
    standIn.start();
    ServerTransportOptions options = routeTo(1, authorities().trusted.caFile);  // nothing listens on port 1
    ScopedServerTransport unreachable(options);
    EXPECT_EQ(check("1.2.3"), std::vector<std::string>{""});
    // Ten refused attempts, then a single failure line and a single empty callback.
    EXPECT_EQ(count(stage.logText(), "Connection error on command 7400 status 7 "), 10u);
    EXPECT_EQ(count(stage.logText(), "[ERR] [updater-service] No connection "), 1u);
}

TEST_F(UpdaterTest, StopEndsACheckWaitingOnTheServerWithoutCallback) {
    std::atomic<int> arrived{0};
    standIn.server().Post("/api.main.php", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        std::unique_lock<std::mutex> lock(gateMutex);
        // Holds the answer for up to 5 s, far past the 2.5 s the stop below is given.
        gate.wait_for(lock, std::chrono::seconds(5), [this] { return gateOpen; });
        res.set_content(frame("9.9.9"), "text/plain");
    });
    standIn.start();
    Calls calls;
    UpdaterService::doCheckUpdatesAsync("1.2.3", calls.callback());
    // A second check replaces the first, which is stopped, not abandoned.
    UpdaterService::doCheckUpdatesAsync("1.2.3", calls.callback());
    const auto asked = Clock::now() + std::chrono::seconds(10);
    while (arrived.load() == 0 && Clock::now() < asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopping before any request arrived would not show that a waiting transfer is aborted.
    ASSERT_GT(arrived.load(), 0) << "no check reached the server";
    // Well before the server's 5 s answer: the stop aborts the transfer.
    const auto start = Clock::now();
    UpdaterService::doStop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2500);
    EXPECT_TRUE(calls.values.empty());
}

TEST_F(UpdaterTest, InstallerIsStoredInTheEtcFolderAndTheResultReported) {
    std::atomic<int> status{200};
    standIn.server().Get("/repository/products/talvoro/TalvoroSetup.exe",
                         [&](const httplib::Request&, httplib::Response& res) {
                             res.status = status.load();
                             // "MZ-installer" is 12 bytes, the size the success line below
                             // expects.
                             res.set_content(status == 200 ? "MZ-installer" : "not found", "application/octet-stream");
                         });
    standIn.start();
    const std::string target = stage.etcDir() + "/TalvoroSetup.exe";
    struct Case {
        int status;
        std::string result;
        bool stored;
    } cases[] = {{404, "error_404", false}, {200, "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        status = c.status;
        Calls calls;
        UpdaterService::doInstallLatestVersionAsync(calls.callback());
        // Success is reported as the empty text, a failed status as "error_" followed by its code.
        EXPECT_EQ(calls.waitForOne(), std::vector<std::string>{c.result});
        EXPECT_EQ(fs::exists(target), c.stored);
        if (c.stored) {
            EXPECT_EQ(talvoro_test::slurp(target), "MZ-installer");
        }
    }
    const std::string log = stage.logText();
    // The 404 download logs result 404 with nothing stored; the success logs result 0 with the 12
    // bytes written.
    EXPECT_EQ(count(log, "[INF] [updater-service] Downloaded with result 404 size 0 "), 1u) << log;
    EXPECT_EQ(count(log, "[INF] [updater-service] Downloaded with result 0 size 12 "), 1u) << log;
}

}  // namespace
