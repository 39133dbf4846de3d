// The rating path from sensors to stored events, with the controller and the
// Linux provider of the program: a fixture machine with one planted fault (a
// CMOS battery at 2.0 V) stores exactly one event, which survives a restart and
// is not stored again; and the staged program loads the generated model.
//
// The staged program takes the real lock file and the controller opens the
// internal port, so these cases run under the talvoro_lock_file resource lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cacheservice.h"
#include "app/controller.h"
#include "app/root_path.h"
#include "app/temp_stage.h"
#include "rating/rating_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A copy of the fixture machine whose only fault is a flat CMOS battery.
class FaultyMachine {
public:
    FaultyMachine() : root_(talvoro_test::makeTempDir("talvoro-e2e-root-")) {
        fs::copy(std::string(TALVORO_FIXTURES_DIR) + "/reader/machine", root_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string chip = root_ + "/sys/devices/platform/nct6775.656/hwmon/hwmon1/";
        talvoro_test::spit(chip + "in7_input", "2000\n");  // VBAT, millivolts
        talvoro_test::spit(chip + "in7_alarm", "0\n");     // the fixture's own planted alarm is cleared
    }
    ~FaultyMachine() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

json storedEvents() {
    const std::vector<std::string> records = CacheService::doCacheRead("events");
    return records.empty() ? json() : json::parse(records.front());
}

std::unique_ptr<Controller> startController() {
    LoopTimingConfig timing;
    timing.startDelayMs = 0;
    timing.tickMs = 5;
    timing.activeMs = 20;
    timing.inactiveMs = 20;
    ControllerOptions options;
    options.internalWebPort = 0;  // a free port: no test takes 18180 unasked
    options.timing = timing;
    options.requestExit = [] {};
    return std::make_unique<Controller>(nullptr, false, true, false, std::move(options));
}

TEST(RatingEndToEnd, PlantedFaultIsStoredOnceAndSurvivesARestart) {
    talvoro_test::TempStage stage;
    stage.writeOfflineSettings();
    const std::string model = talvoro_test::stagedModel();
    ASSERT_FALSE(model.empty());
    CacheService::doWrite("n3-model-data-2k", {model}, stage.etcDir(), false, true, true);
    FaultyMachine machine;
    rootfs::ScopedRoot root(machine.root());
    const auto count = [&](const std::string& text) { return talvoro_test::countOf(stage.logText(), text); };
    // Runs the program's controller until it has stored events and gone
    // through `cycles` more processing cycles (the debug switch logs each).
    const auto run = [&](std::size_t cycles) {
        const std::size_t before = count("Processing time:");
        auto controller = startController();
        EXPECT_TRUE(waitFor([] { return storedEvents().is_array(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(waitFor([&] { return count("Processing time:") >= before + cycles; }, std::chrono::seconds(30)));
    };

    run(5);
    EXPECT_EQ(count("Loaded model talvoro-normal-ranges "), 1u) << stage.logText();
    const json events = storedEvents();
    ASSERT_EQ(events.size(), 1u) << events.dump();
    const json& event = events[0];
    EXPECT_EQ(event["hw_type"], "Motherboard");
    EXPECT_EQ(event["info"]["name"], "CMOS Battery");
    EXPECT_NEAR(event["info"]["value"].get<double>(), 2.0, 1e-6);
    EXPECT_GE(event["type_id"].get<int>(), 2);
    EXPECT_EQ(event["type_id"], event["info"]["level"]);

    run(5);  // the restarted program sees the same fault and stores nothing new
    EXPECT_EQ(count("Loaded model talvoro-normal-ranges "), 2u);
    EXPECT_EQ(storedEvents(), events);
}

TEST(RatingEndToEnd, StagedProgramLoadsTheGeneratedModel) {
    const fs::path source(TALVORO_STAGE_DIR);
    ASSERT_TRUE(fs::exists(source / "bin/talvoro"));
    const std::string root = talvoro_test::makeTempDir("talvoro-e2e-stage-");
    fs::create_directories(root + "/bin");
    fs::copy_file(source / "bin/talvoro", root + "/bin/talvoro");
    fs::copy(source / "etc", root + "/etc", fs::copy_options::recursive);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        const std::string program = root + "/bin/talvoro";
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string logPath = root + "/cache/log";
    const bool loaded = waitFor(
        [&] { return talvoro_test::slurp(logPath).find("Loaded model talvoro-normal-ranges") != std::string::npos; },
        std::chrono::seconds(20));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string log = talvoro_test::slurp(logPath);
    EXPECT_TRUE(loaded) << log;
    EXPECT_EQ(log.find("Error loading model"), std::string::npos) << log;
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
