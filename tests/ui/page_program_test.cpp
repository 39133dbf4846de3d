// The page served by the program itself, loaded in headless Chromium by
// page_program.mjs:
// - a Controller with its real interface, web servers and routes on
//   127.0.0.1:18180, its cycles fed by a provider with a planted machine (a
//   reading at alarm level, a device whose name is markup), its stored events
//   and day history written to the cache beforehand; the LAN server is then
//   switched on at 18181 from the settings and the page opened from it;
// - the staged program as a process on this machine, as scripts/run.sh starts it.
//
// Ports 18180 and 18181 and the lock file are fixed: the cases run under the CTest
// resource lock of the tests that start the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/cacheservice.h"
#include "app/controller.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "sources/provider.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const Markup = "<img src=x onerror=\"window.__pwned=1\">";

json reading(const std::string& id, const std::string& name, const std::string& group, double value, int level) {
    return {{"id", id}, {"name", name}, {"group", group}, {"value", value}, {"history", json::array({value - 1, value})},
            {"deviation", level > 1 ? 0.01 : 0.0}, {"level", level}, {"deviated_flag", level > 1}};
}

// The machine of the test. Levels are planted as the rating leaves them (a
// drive at 150 °C is far past every normal temperature: alarm).
class PlantedProvider : public Provider {
public:
    PlantedProvider() {
        for (const char* source : {"kernel", "smartd", "systemd-coredump"})
            table_.push_back({{"type", "System"}, {"group", source}, {"parameter", source}, {"history", {1}}});
    }

    HardwareInfoResult getHardwareInfo() override {
        json cpu = {{"id", "cpu0"}, {"name", "AMD Ryzen 7 7700"}, {"type", "Cpu"}, {"deviated_count", 0},
                    {"info", {reading("cpu.usage_percent", "CPU Total", "Load", 23.5, 0),
                              reading("cpu_core.cpuinfo_cur_freq_khz", "Core", "Clock", 3800, 1)}}};
        json board = {{"id", "mb"}, {"name", Markup}, {"type", "Motherboard"}, {"deviated_count", 0},
                      {"info", {reading("motherboard.temp.temp1.input", "Temperature 1", "Temperature", 41, 0),
                                reading("motherboard.fan.fan1.input", "Fan 1", "Fan", 1200, 0)}}};
        json disk = {{"id", "/dev/sda"}, {"name", "Planted Disk"}, {"type", "Storage"}, {"deviated_count", 1},
                     {"info", {reading("smart.temperature_celsius", "Temperature", "Temperature", 150, 5)}},
                     {"additional", {{{"id", "nvme.media_errors"}, {"name", "Media Errors"}, {"value", "0.000000"},
                                      {"history", {0}}, {"deviation", 0.0}, {"level", 0}, {"deviated_flag", false}}}}};
        json memory = {{"id", "memory"}, {"name", "Total Memory"}, {"type", "Memory"}, {"deviated_count", 0},
                       {"info", {reading("memory.memtotal", "Memory Total", "Data", 16.4, 0)}}};
        return HardwareInfoResult{2, 7, json::array({cpu, board, disk, memory})};
    }

    ProcessInfoResult getProcessInfo(const std::vector<std::string>&, const std::vector<unsigned>&) override {
        json data = json::object();
        data[Utilities::AppPath()] = {{"cpu_percent", 0.5}, {"memory_kb", {{"rss", 20480}}}};
        return ProcessInfoResult{1, std::move(data)};
    }

    SystemEventsInfoResult getSystemEventsInfo() override {
        SystemEventsInfoResult result;
        result.eventList = &table_;
        return result;
    }

    int getSystemEventListSize() override { return static_cast<int>(table_.size()); }

private:
    json table_ = json::array();
};

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%y", &local);
    return text;
}

// What an earlier run of the program left in the cache: two stored events and
// twenty closed minutes of the processor load.
void seedCache() {
    json events = json::array();
    events.push_back({{"hw_name", Markup}, {"hw_type", "Motherboard"}, {"timestamp", 1765600000}, {"type_id", 4},
                      {"info", reading("motherboard.temp.temp1.input", "Temperature 1", "Temperature", 68, 4)}});
    events.push_back({{"hw_name", ""}, {"hw_type", "Kernel"}, {"timestamp", 1765610000}, {"type_id", 2},
                      {"info", {{"type", "1"}, {"value", 0}, {"group", "smbus"},
                                {"name", Utilities::String2Hex("SMBus Host Controller not enabled")},
                                {"full_message", Utilities::String2Hex("piix4_smbus: <b>not enabled</b>")}}}});
    CacheService::doCacheWrite("events", {events.dump()});

    const std::string date = today();
    CacheService::doCacheWrite("global-history-index", {json{{"day", {{date, "1"}}}}.dump()});
    std::vector<std::string> minutes;
    for (int m = 0; m < 20; ++m) {
        const double v = 20 + m % 7;
        char time[8];
        std::snprintf(time, sizeof time, "00:%02d", m);
        json metrics = {{"deviation_max", 0.0}, {"level_max", 0}, {"value", v}, {"value_max", v + 3}, {"value_min", v - 2}};
        minutes.push_back(json{{"date", date}, {"time", time},
                               {"metrics", {{"AMD Ryzen 7 7700", {{"Load", {{"CPU Total", metrics}}}}}}}}
                              .dump());
    }
    CacheService::doCacheWrite("global-history-" + date, minutes);
}

// Settings of a user who switched the update check off: the tests make no outside request.
void writeSettings(const std::string& cacheDir) {
    talvoro_test::spit(cacheDir + "/settings",
                       json{{"app_settings", {{"auto_update", 0}, {"lang", 1}, {"web_interface_enable", false},
                                              {"web_interface_port", ""}}}}
                           .dump(4));
}

// Runs the page checks against the internal server; true when they all held.
bool checkPage(const json& expect, const std::string& folder) {
    const std::string expectPath = folder + "/expect.json";
    talvoro_test::spit(expectPath, expect.dump());
    const std::string artefacts = std::string(TALVORO_BINARY_DIR) + "/ui-artefacts";
    fs::create_directories(artefacts);
    ::setenv("TALVORO_CHROMIUM", TALVORO_CHROMIUM_BIN, 1);
    const std::string command = std::string("timeout 150 ") + TALVORO_NODE_BIN + " " + TALVORO_UI_TESTS_DIR +
                                "/page_program.mjs http://127.0.0.1:18180 " + expectPath + " " + artefacts;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool internalServerListens(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(18180);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(PageFromProgram, ShowsThePlantedMachineEventsHistoryAndDescription) {
    const fs::path stagedUi = fs::path(TALVORO_STAGE_DIR) / "ui/talvoro";
    ASSERT_TRUE(fs::exists(stagedUi / "index.html")) << "the page is not staged";
    talvoro_test::TempStage stage;
    fs::create_directories(fs::path(stage.root()) / "ui");
    fs::copy(stagedUi, fs::path(stage.root()) / "ui/talvoro", fs::copy_options::recursive);
    // The program's own model rates the planted readings again each cycle.
    fs::copy_file(fs::path(TALVORO_STAGE_DIR) / "etc/n3-model-data-2k", fs::path(stage.etcDir()) / "n3-model-data-2k");
    writeSettings(stage.cacheDir());
    seedCache();

    // [name, type] and [device, reading] pairs, written as arrays (a list of
    // two-text pairs would otherwise become an object).
    const auto pairs = [](std::initializer_list<std::pair<std::string, std::string>> items) {
        json list = json::array();
        for (const auto& [a, b] : items) list.push_back(json::array({a, b}));
        return list;
    };
    const json expect = {
        {"devices", pairs({{"AMD Ryzen 7 7700", "Cpu"}, {Markup, "Motherboard"}, {"Planted Disk", "Storage"}, {"Total Memory", "Memory"}})},
        {"alarm", {{"device", "Planted Disk"}, {"reading", "Temperature"}}},
        // The program's own event for the planted drive, newest first, then the stored ones.
        {"events", pairs({{"Planted Disk", "Temperature"}, {"Kernel", "SMBus Host Controller not enabled"}, {Markup, "Temperature 1"}})},
        {"history", {{"device", "AMD Ryzen 7 7700"}, {"type", "Cpu"}, {"group", "Load"}, {"reading", "CPU Total"}}},
        {"lanPort", "18181"},
    };

    ControllerOptions options;
    options.timing.startDelayMs = 200;
    options.makeProvider = [] { return std::make_unique<PlantedProvider>(); };
    options.requestExit = [] {};
    auto controller = std::make_unique<Controller>(nullptr, false, false, false, std::move(options));

    ASSERT_TRUE(internalServerListens(std::chrono::seconds(10)));
    EXPECT_TRUE(checkPage(expect, stage.root()));
    controller.reset();
}

// As scripts/run.sh leaves it: the staged program reading this machine. The
// page shows the program's own device list within one cycle and follows it.
TEST(PageFromProgram, StagedProgramShowsThisMachine) {
    const fs::path source = fs::path(TALVORO_STAGE_DIR);
    ASSERT_TRUE(fs::exists(source / "bin/talvoro"));
    const std::string root = talvoro_test::makeTempDir("talvoro-ui-program-");
    ASSERT_FALSE(root.empty());
    for (const char* folder : {"bin", "cache"}) fs::create_directories(fs::path(root) / folder);
    fs::copy_file(source / "bin/talvoro", fs::path(root) / "bin/talvoro");
    fs::copy(source / "etc", fs::path(root) / "etc", fs::copy_options::recursive);
    fs::copy(source / "ui", fs::path(root) / "ui", fs::copy_options::recursive);
    writeSettings(root + "/cache");

    const std::string program = root + "/bin/talvoro";
    const std::string output = root + "/output";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool listens = internalServerListens(std::chrono::seconds(20));
    const bool shown = listens && checkPage(json{{"prefix", "machine"}}, root);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(listens) << talvoro_test::slurp(output);
    EXPECT_TRUE(shown) << talvoro_test::slurp(output);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
