// The Controller: start-up order, wiring, the processing cycle and its stop.
#include "app/controller.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "app/cacheservice.h"
#include "app/platform.h"
#include "app/root_path.h"
#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "controller/controller_probe.h"
#include "controller/fake_provider.h"

namespace {

using nlohmann::json;
using talvoro_test::FakeProvider;
using talvoro_test::FakeProviderState;
using talvoro_test::waitFor;

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        state.ownPath = Utilities::AppPath();
        stage.writeOfflineSettings();
    }

    std::unique_ptr<Controller> make(const LoopTimingConfig& timing, bool debug = false) {
        ControllerOptions options;
        options.internalWebPort = 0;
        options.timing = timing;
        options.makeProvider = [this] { return std::make_unique<FakeProvider>(state); };
        options.requestExit = [this] { ++exitRequests; };
        return std::make_unique<Controller>(nullptr, false, debug, false, std::move(options));
    }

    std::size_t count(const std::string& text) const {
        const std::string log = stage.logText();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    talvoro_test::TempStage stage;
    FakeProviderState state;
    std::atomic<int> exitRequests{0};
};

TEST_F(ControllerTest, StartUpLogsBannerSystemAndFirstStartInOrder) {
    CacheService::doWrite("version", {"1.4.12"}, "etc", false, true, false);
    rootfs::ScopedRoot root(std::string(TALVORO_FIXTURES_DIR) + "/controller/osroot");
    make(talvoro_test::idleTiming()).reset();

    const std::string log = stage.logText();
    const std::size_t banner = log.find("[INF] [talvoro] Talvoro - by Bramblex Group - 1.4.12 ");
    const std::size_t os = log.find("[INF] [controller] OS info: Linux ");
    const std::size_t first = log.find("[INF] [controller] First start: 1 ");
    ASSERT_NE(banner, std::string::npos) << log;
    ASSERT_NE(os, std::string::npos) << log;
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_LT(banner, os);
    EXPECT_LT(os, first);
    EXPECT_NE(log.find("Fixture OS 7 (test) ", os), std::string::npos);
    EXPECT_EQ(CacheService::doCacheRead("first-start"), std::vector<std::string>{"first-start"});

    make(talvoro_test::idleTiming()).reset();
    EXPECT_EQ(count("First start: 0 "), 1u);
    EXPECT_EQ(count("First start: 1 "), 1u);
}

TEST_F(ControllerTest, MissingVersionAndOsReleaseAreReportedNotFatal) {
    rootfs::ScopedRoot root(stage.root());  // no etc/os-release under it
    make(talvoro_test::idleTiming()).reset();
    EXPECT_EQ(count("[ERR] [controller] Error detecting version "), 1u);
    EXPECT_EQ(count("Talvoro - by Bramblex Group -"), 0u);
    EXPECT_EQ(count("OS info: Linux \n"), 1u);
}

TEST_F(ControllerTest, StatusObjectEveryCycleCarriesFourKeysAndEventSources) {
    std::vector<std::string> statuses;
    std::unique_ptr<Controller> controller;
    std::mutex guard;
    state.onHardware = [&](int) {
        // Runs at the start of a cycle: the interface holds the previous cycle's status.
        std::lock_guard<std::mutex> lock(guard);
        if (controller) statuses.push_back(ControllerProbe::interface(*controller).getContainer().systemStatus);
    };
    {
        std::lock_guard<std::mutex> lock(guard);
        controller = make(talvoro_test::fastTiming());
    }
    ASSERT_TRUE(waitFor([&] { return state.hardwareCalls >= 12; }, std::chrono::seconds(10)));
    std::unique_ptr<Controller> doomed;
    {
        std::lock_guard<std::mutex> lock(guard);
        doomed = std::move(controller);
    }
    doomed.reset();

    ASSERT_GE(statuses.size(), 10u);
    for (std::size_t i = 1; i < statuses.size(); ++i) {
        SCOPED_TRACE(i);
        const json status = json::parse(statuses[i]);
        ASSERT_EQ(status.size(), 4u) << statuses[i];
        EXPECT_EQ(status["parameter_count"], 7 + 28);
        EXPECT_EQ(status["updated_count"], 2);
        EXPECT_DOUBLE_EQ(status["cpu_usage"].get<double>(), 1.25);
        EXPECT_TRUE(status["cpu_usage"].is_number_float());
        EXPECT_EQ(status["mem_usage"], 1024);  // 1,048,576 kB
    }
    // The journal is read on the first cycle and then only every few cycles.
    EXPECT_GE(state.eventCalls.load(), 2);
    EXPECT_LT(state.eventCalls.load(), state.hardwareCalls.load() / 2);
}

TEST_F(ControllerTest, NewEventReachesInterfaceAsListThenRecordAndIsNotified) {
    std::unique_ptr<Controller> controller = make(talvoro_test::idleTiming());
    Interface& facade = ControllerProbe::interface(*controller);
    EXPECT_EQ(facade.getContainer().eventList, "null");  // the stored list, handed over at start-up

    ControllerProbe::onGenerateEvent(*controller)(4, "sda", "Storage", json{{"name", "Reallocated"}, {"level", 4}});
    const DataContainer data = facade.getContainer();
    const json list = json::parse(data.eventList.str());
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(data.eventData.size(), 1u);
    EXPECT_EQ(list[0].dump(), data.eventData[0]);
    EXPECT_EQ(ControllerProbe::notifications(*controller), data.eventData);

    // A repeat is refused before it reaches the interface.
    ControllerProbe::onGenerateEvent(*controller)(4, "sdb", "Storage", json{{"name", "Reallocated"}, {"level", 4}});
    EXPECT_EQ(facade.getContainer().eventData.size(), 1u);
}

TEST_F(ControllerTest, EventTextThatIsNotUtf8StillReachesTheInterface) {
    // A device name read from the hardware may hold bytes that are not UTF-8.
    // Such an event must not keep this and every later event list from the page.
    std::unique_ptr<Controller> controller = make(talvoro_test::idleTiming());
    Interface& facade = ControllerProbe::interface(*controller);
    EventManager& events = ControllerProbe::eventManager(*controller);
    const std::string badName = std::string("Board \xC3\x28 vendor");
    try {
        events.doGenerateEvent(3, badName, "Motherboard", json{{"name", "t"}, {"level", 3}});
    } catch (const std::exception&) {
        // The store's own handling of such text is not the controller's.
    }
    ASSERT_EQ(events.getEventList().size(), 1u);

    const std::string record = R"({"hw_name":"CPU","info":{"name":"u"}})";
    ASSERT_NO_THROW(ControllerProbe::onNewEvent(*controller)(record));
    const DataContainer container = facade.getContainer();
    const json list = json::parse(container.eventList.str());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["hw_type"], "Motherboard");
    EXPECT_NE(list[0]["hw_name"].get<std::string>().find("vendor"), std::string::npos);
    EXPECT_EQ(container.eventData.back(), record);
    EXPECT_EQ(ControllerProbe::notifications(*controller).back(), record);
}

TEST_F(ControllerTest, NotificationsKeepOnlyTheNewest) {
    std::unique_ptr<Controller> controller = make(talvoro_test::idleTiming());
    const std::size_t raised = Controller::NotificationLimit + 50;
    for (std::size_t i = 0; i < raised; ++i)
        ControllerProbe::onGenerateEvent(*controller)(2, "cpu0", "Cpu", json{{"name", "p" + std::to_string(i)}});
    const std::vector<std::string>& kept = ControllerProbe::notifications(*controller);
    ASSERT_EQ(kept.size(), Controller::NotificationLimit);
    EXPECT_EQ(json::parse(kept.back())["info"]["name"], "p" + std::to_string(raised - 1));
    EXPECT_EQ(json::parse(kept.front())["info"]["name"], "p50");
    // The stored event list itself is not cut.
    EXPECT_EQ(ControllerProbe::eventManager(*controller).getEventList().size(), raised);
}

TEST_F(ControllerTest, FailingCycleIsLoggedAndTheNextCycleRuns) {
    state.onHardware = [](int call) {
        if (call == 2) throw std::runtime_error("sensor bus gone");
    };
    state.onEvents = [](int call) {
        if (call <= 2) throw std::runtime_error("journal cannot be opened");
    };
    std::unique_ptr<Controller> controller = make(talvoro_test::fastTiming());
    ASSERT_TRUE(waitFor([&] { return state.hardwareCalls >= 20; }, std::chrono::seconds(10)));
    controller.reset();

    EXPECT_EQ(count("[ERR] [controller] Processing cycle failed: sensor bus gone "), 1u);
    // The second failed read, with good cycles between, repeats the first: no new line.
    EXPECT_EQ(count("Processing cycle failed: journal cannot be opened "), 1u);
    // A failed journal read is retried at the journal's own rhythm, not every cycle.
    EXPECT_LT(state.eventCalls.load(), state.hardwareCalls.load() / 2);
    EXPECT_GE(state.eventCalls.load(), 3);
    EXPECT_EQ(exitRequests.load(), 0);  // the loop ended through the destructor
}

TEST_F(ControllerTest, ACollectorThatAlwaysFailsStopsNoOtherStep) {
    // A hardware collection that throws on every cycle must not keep the journal
    // from being read, the processes and the history from advancing, nor the
    // status from being published.
    state.onHardware = [](int) { throw std::runtime_error("sysfs folder unreadable"); };
    std::unique_ptr<Controller> controller = make(talvoro_test::fastTiming());
    ASSERT_TRUE(waitFor([&] { return state.hardwareCalls >= 40; }, std::chrono::seconds(10)));
    const std::string status = ControllerProbe::interface(*controller).getContainer().systemStatus;
    controller.reset();

    EXPECT_GE(state.eventCalls.load(), 2);
    EXPECT_GE(state.processCalls.load(), 30);
    ASSERT_FALSE(status.empty());
    const json published = json::parse(status);
    EXPECT_EQ(published["parameter_count"], 28);  // no hardware parameters, the event sources still counted
    EXPECT_EQ(published["updated_count"], 0);
    EXPECT_EQ(published["mem_usage"], 1024);
    // One line for a failure that repeats on every cycle.
    EXPECT_EQ(count("Processing cycle failed: sysfs folder unreadable "), 1u);
}

TEST_F(ControllerTest, DebugLineCarriesTimingAndMatchingMemoryUnit) {
    state.rssKb = 48 * 1024 + 7;
    std::unique_ptr<Controller> controller = make(talvoro_test::fastTiming(), true);
    ASSERT_TRUE(waitFor([&] { return state.hardwareCalls >= 3; }, std::chrono::seconds(10)));
    controller.reset();
    EXPECT_GE(count("[INF] [controller] Processing time: "), 2u);
    const std::regex line(R"(\[INF\] \[controller\] Processing time: \d+ ms \| Period: \d+ ms \| CPU: 1\.250000% \| MEM: 48MB \n)");
    const std::string log = stage.logText();
    EXPECT_TRUE(std::regex_search(log, line)) << log;
}

// Timings under which the loop sleeps long: the start delay, the wait for
// the next cycle, and fast cycles for comparison. Each names how many cycles
// run before the stop comes, and whether it comes once the loop is asleep
// in its wait.
struct StopCase {
    const char* what;
    LoopTimingConfig timing;
    int cyclesBefore;
    bool asleep;
};

std::vector<StopCase> stopCases() {
    LoopTimingConfig longPeriod = talvoro_test::fastTiming();
    longPeriod.activeMs = 600000;
    longPeriod.inactiveMs = 600000;
    return {{"during a 10-minute start delay", talvoro_test::idleTiming(), 0, true},
            {"during a 10-minute wait for the next cycle", longPeriod, 1, true},
            {"between fast cycles", talvoro_test::fastTiming(), 2, false}};
}

// A stop request wakes the sleeping loop at once: it ends through the
// application within a bound far below any wait it was in, and no cycle
// starts after it.
TEST_F(ControllerTest, StopRequestEndsASleepingLoopPromptlyThroughTheApplication) {
    for (const StopCase& c : stopCases()) {
        SCOPED_TRACE(c.what);
        exitRequests = 0;
        state.hardwareCalls = 0;
        const std::size_t exitLines = count("[INF] [controller] Exit from processing thread ");
        std::unique_ptr<Controller> controller = make(c.timing);
        ASSERT_TRUE(waitFor([&] { return state.hardwareCalls >= c.cyclesBefore; }, std::chrono::seconds(10)));
        if (c.asleep) {
            ASSERT_TRUE(waitFor(talvoro_test::isProcessingThreadWaiting, std::chrono::seconds(10)));
        }
        controller->doRequestStop();
        const int cyclesAtStop = state.hardwareCalls;
        EXPECT_TRUE(waitFor([&] { return exitRequests > 0; }, std::chrono::seconds(2)));
        controller.reset();
        EXPECT_EQ(exitRequests.load(), 1);
        EXPECT_LE(state.hardwareCalls.load(), cyclesAtStop + 1);  // one under way may end
        if (c.cyclesBefore < 2) {
            EXPECT_EQ(state.hardwareCalls.load(), c.cyclesBefore);
        }
        EXPECT_EQ(count("[INF] [controller] Exit from processing thread "), exitLines + 1);
    }
}

// SIGTERM and SIGINT reach the sleeping loop through the stop handler. The
// process-wide stop is never taken back, so each case runs in a child of its own.
TEST_F(ControllerTest, TerminationSignalWakesASleepingLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts threads of its own
    for (const StopCase& c : stopCases()) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
            EXPECT_EXIT(
                {
                    Platform::doInstallSignalHandlers();
                    std::unique_ptr<Controller> controller = make(c.timing);
                    if (!waitFor([&] { return state.hardwareCalls >= c.cyclesBefore; }, std::chrono::seconds(10)))
                        std::_Exit(20);
                    if (c.asleep && !waitFor(talvoro_test::isProcessingThreadWaiting, std::chrono::seconds(10)))
                        std::_Exit(23);
                    ::raise(sig);
                    if (!waitFor([&] { return exitRequests > 0; }, std::chrono::seconds(2))) std::_Exit(21);
                    controller.reset();
                    std::_Exit(count("Exit from processing thread ") == 1 ? 0 : 22);
                },
                testing::ExitedWithCode(0), "");
        }
    }
}

TEST_F(ControllerTest, LanServerSettingsThatThrowLeaveItOffAndStartUpGoesOn) {
    struct Case {
        json enable;
        json port;
    } cases[] = {
        {"yes", "18081"},
        {true, "99999999999"},
        {true, 18081},
        // Numbers no int holds: read as the settings route reads them, not wrapped.
        {4294967296.0, "18081"},
        {1e300, "18081"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable.dump() + " " + c.port.dump());
        SettingsService::doLoad();
        json settings = SettingsService::getData();
        settings["app_settings"]["web_interface_enable"] = c.enable;
        settings["app_settings"]["web_interface_port"] = c.port;
        SettingsService::doSave(settings);
        const std::size_t before = count("[ERR] [controller] Error starting web interface: ");
        EXPECT_NO_THROW(make(talvoro_test::idleTiming()).reset());
        EXPECT_EQ(count("[ERR] [controller] Error starting web interface: "), before + 1);
    }
}

TEST(ProfilerMetrics, OwnEntryLookup) {
    const std::string own = "/opt/talvoro/bin/talvoro";
    struct Case {
        json processes;
        std::int64_t memory;
        float cpu;
    } cases[] = {
        {json{{own, {{"cpu_percent", 2.5}, {"memory_kb", {{"rss", 51234}}}}}}, 51234, 2.5f},
        {json{{"/usr/bin/other", {{"cpu_percent", 2.5}, {"memory_kb", {{"rss", 1}}}}}}, 0, 0.0f},
        {json{{own, {{"cpu_percent", "x"}, {"memory_kb", 5}}}}, 0, 0.0f},
        {json{{own, {{"memory_kb", {{"rss", 10}}}}}}, 10, 0.0f},
        {json::array(), 0, 0.0f},
        {json(), 0, 0.0f},
        // A size that no 64-bit integer holds is no reading, not a wrapped number.
        {json{{own, {{"memory_kb", {{"rss", 2048.9}}}}}}, 2048, 0.0f},
        {json{{own, {{"memory_kb", {{"rss", 1e30}}}}}}, 0, 0.0f},
        {json{{own, {{"memory_kb", {{"rss", 18446744073709551615ULL}}}}}}, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processes.dump());
        const ProfilerMetrics metrics = Controller::getProfilerMetrics(c.processes, own);
        EXPECT_EQ(metrics.memoryKb, c.memory);
        EXPECT_FLOAT_EQ(metrics.cpu, c.cpu);
    }
}

}  // namespace
