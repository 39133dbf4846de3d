// The talvoro-hwdump diagnostic, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/parameter_list.h"
#include "reader/reader_fixture.h"

using nlohmann::json;

namespace {

const std::string kTool = TALVORO_STAGE_DIR "/bin/talvoro-hwdump";

struct ToolRun {
    int status;
    std::vector<json> cycles;
};

ToolRun runTool(const std::string& args) {
    const std::string out = readertest::commandOutput(kTool + " " + args + " 2>/dev/null; echo \"exit=$?\"");
    ToolRun run{-1, {}};
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("exit=", 0) == 0) {
            run.status = std::stoi(line.substr(5));
        } else if (!line.empty()) {
            run.cycles.push_back(json::parse(line));
        }
    }
    return run;
}


}  // namespace

TEST(Hwdump, PrintsEachCycleOfTheFixtureAtLeastASecondApart) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runTool("--root " + readertest::machineRoot() + " --cycles 2");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.cycles.size(), 2u);
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    for (std::size_t i = 0; i < 2; ++i) {
        const json& c = run.cycles[i];
        EXPECT_EQ(c["cycle"], i + 1);
        EXPECT_EQ(c["updated_count"], 0);
        EXPECT_EQ(c["parameter_count"], readertest::countParameters(c["hardware"]));
    }
    std::vector<std::string> types;
    for (const auto& d : run.cycles[0]["hardware"]) types.push_back(d["type"]);
    EXPECT_EQ(types.front(), "Storage");
    EXPECT_EQ(types.back(), "Motherboard");
    EXPECT_NE(std::find(types.begin(), types.end(), "Gpu"), types.end());
}

TEST(Hwdump, ReadsThisMachineWithoutARoot) {
    const ToolRun run = runTool("");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.cycles.size(), 1u);
    const json& list = run.cycles[0]["hardware"];
    bool cpu = false, board = false;
    for (const auto& d : list) {
        cpu |= d["type"] == "Cpu";
        board |= d["type"] == "Motherboard";
    }
    EXPECT_TRUE(cpu);
    EXPECT_TRUE(board);
    // A Gpu object only when some PCI function is a display controller.
    bool display = false;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
        std::ifstream cls(entry.path() / "class");
        std::string text;
        display |= (cls >> text) && text.rfind("0x03", 0) == 0;
    }
    bool gpu = false;
    for (const auto& d : list) gpu |= d["type"] == "Gpu";
    EXPECT_FALSE(gpu && !display);

    // Every disk of /sys/block with a size shows with its capacity in megabytes.
    std::ifstream size("/sys/block/vda/size");
    double sectors = 0;
    if (!(size >> sectors)) GTEST_SKIP() << "no /dev/vda on this machine";
    bool found = false;
    for (const auto& d : list) {
        if (d["id"] != "/dev/vda" || !d.contains("info")) continue;
        for (const auto& p : d["info"]) {
            if (p["id"] != "capacity.total_bytes") continue;
            found = true;
            EXPECT_EQ(p["value"].get<double>(), static_cast<double>(static_cast<float>(sectors * 512) / 1000000.0f));
        }
    }
    EXPECT_TRUE(found) << list.dump();
}

TEST(Hwdump, RejectsBadArguments) {
    EXPECT_EQ(runTool("--cycles 0").status, 2);
    EXPECT_EQ(runTool("--cycles x").status, 2);
    EXPECT_EQ(runTool("--root /no/such/folder").status, 2);
    EXPECT_EQ(runTool("--frobnicate").status, 2);
}
