// The process metrics service over a scripted reader and graphics monitor,
// and the provider's process operation on the live machine.
#include "sources/process_metrics_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/utilities.h"
#include "sources/provider_linux.h"

namespace {

// Both fakes write into one shared record of call counts and last arguments, which the tests read
// directly.
struct Calls {
    int collect = 0;
    int detect = 0;
    int refresh = 0;
    ProcessFilter lastFilter;
    std::vector<std::uint32_t> gpuPids;  // the processes the graphics monitor was asked about
};

// It returns the same records whatever the filter, and reports failure only when it has none. The
// other lookups always fail.
class ScriptedReader : public IProcessInfo {
public:
    ScriptedReader(Calls& calls, std::vector<ProcessData> records) : calls_(calls), records_(std::move(records)) {}
    bool doCollectAll(std::vector<ProcessData>& out, const ProcessFilter& filter) override {
        ++calls_.collect;
        calls_.lastFilter = filter;
        out = records_;
        return !out.empty();
    }
    bool getAllPIDs(std::vector<std::uint32_t>&) override { return false; }
    bool getProcessInfo(std::uint32_t, ProcessData&) override { return false; }

private:
    Calls& calls_;
    std::vector<ProcessData> records_;
};

class ScriptedGpu : public IGPUMonitor {
public:
    ScriptedGpu(Calls& calls, std::unordered_map<std::uint32_t, GPUProcessUsage> usage)
        : calls_(calls), usage_(std::move(usage)) {}
    void doDetect() override { ++calls_.detect; }
    void doRefresh() override { ++calls_.refresh; }
    // Each targeted refresh records its pids and is counted as a refresh. The usage map is fixed
    // and may name pids that were never collected.
    void doRefreshFor(const std::vector<std::uint32_t>& pids) override {
        calls_.gpuPids = pids;
        doRefresh();
    }
    const std::unordered_map<std::uint32_t, GPUProcessUsage>& getProcessUsage() const override { return usage_; }

private:
    Calls& calls_;
    std::unordered_map<std::uint32_t, GPUProcessUsage> usage_;
};

// The name is "n<pid>". exePath is the key the JSON groups records under.
ProcessData record(std::uint32_t pid, float cpu, std::uint64_t rss, double io, const std::string& exe) {
    ProcessData r;
    r.pid = pid;
    r.cpuPercent = cpu;
    r.rssKB = rss;
    r.readBps = io;
    r.exePath = exe;
    r.name = "n" + std::to_string(pid);
    return r;
}

std::vector<std::uint32_t> order(const std::vector<ProcessData>& records) {
    std::vector<std::uint32_t> pids;
    for (const ProcessData& r : records) pids.push_back(r.pid);
    return pids;
}

// Each service starts with an empty filter. The reader and the graphics fake share one Calls.
class MetricsService : public ::testing::Test {
protected:
    std::unique_ptr<ProcessMetricsAPI> make(std::vector<ProcessData> records,
                                            std::unordered_map<std::uint32_t, GPUProcessUsage> usage = {}) {
        return std::make_unique<ProcessMetricsAPI>(ProcessFilter{}, std::make_unique<ScriptedReader>(calls, records),
                                                   std::make_unique<ScriptedGpu>(calls, usage));
    }
    Calls calls;
};

// With an empty filter, a refresh asks neither source and the JSON is an empty object. Detection
// runs once, at construction, and not again on later refreshes. Going back to an empty filter
// clears the earlier records.
TEST_F(MetricsService, EmptyFilterAsksNeitherSource) {
    auto service = make({record(1, 1, 1, 1, "/a")});
    EXPECT_EQ(calls.detect, 1);  // detection once, at construction
    service->doRefresh();
    EXPECT_EQ(calls.collect, 0);
    EXPECT_EQ(calls.refresh, 0);
    EXPECT_EQ(service->getProcessesJSON(MetricsQuery{"cpu", false}), nlohmann::json::object());

    service->setFilter(ProcessFilter{{7}, {"/a"}});
    service->doRefresh();
    EXPECT_EQ(calls.collect, 1);
    EXPECT_EQ(calls.refresh, 1);
    EXPECT_EQ(calls.lastFilter.pids, std::vector<std::uint32_t>{7});
    EXPECT_EQ(calls.lastFilter.names, std::vector<std::string>{"/a"});
    EXPECT_EQ(calls.detect, 1);
    service->setFilter(ProcessFilter{});
    service->doRefresh();
    EXPECT_TRUE(service->getCollected(MetricsQuery{}).empty());  // emptied, not left from before
}

// Sorts are descending, with ties in ascending pid order: for cpu, 1 and 3 both have 5, so 1 comes
// before 3. An unknown key ("CPU") or an empty one falls back to cpu. For mem, 3 and 4 tie at 20.
// For io and gpu, the zero values come last in pid order. pid sorts ascending.
TEST_F(MetricsService, SortKeys) {
    auto service = make({record(1, 5, 10, 0, "/a"), record(2, 0, 30, 9, "/b"), record(3, 5, 20, 3, "/c"),
                         record(4, 9, 20, 0, "/d")},
                        {{3, {500, 0, false}}, {1, {100, 0, false}}});
    service->setFilter(ProcessFilter{{}, {"*"}});
    service->doRefresh();
    struct Case {
        const char* key;
        std::vector<std::uint32_t> pids;
    };
    const Case cases[] = {
        {"cpu", {4, 1, 3, 2}},  // equal CPU keeps ascending pid
        {"CPU", {4, 1, 3, 2}},  // not a known key: CPU
        {"", {4, 1, 3, 2}},
        {"mem", {2, 3, 4, 1}},
        {"io", {2, 3, 1, 4}},
        {"gpu", {3, 1, 2, 4}},
        {"pid", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(order(service->getCollected(MetricsQuery{c.key, false})), c.pids) << c.key;
}

// Within group /a, members follow the query's key. With gpuOnly, 2 has no graphics memory and is
// dropped, leaving 3 (16) before 1 (8). Group /b has no graphics at all and vanishes.
TEST_F(MetricsService, GroupMembersFollowTheQuerysOrder) {
    auto service = make({record(1, 1, 30, 0, "/a"), record(2, 5, 10, 0, "/a"), record(3, 5, 20, 0, "/a"),
                         record(4, 0, 0, 0, "/b")},
                        {{1, {8, 0, false}}, {3, {16, 0, false}}});
    service->setFilter(ProcessFilter{{}, {"*"}});
    service->doRefresh();
    const auto members = [&service](const std::string& key, bool gpuOnly) {
        const nlohmann::json groups = service->getProcessesJSON(MetricsQuery{key, gpuOnly});
        std::vector<std::uint32_t> pids;
        for (const nlohmann::json& p : groups.at("/a").at("processes")) pids.push_back(p.at("pid").get<std::uint32_t>());
        return pids;
    };
    EXPECT_EQ(members("cpu", false), (std::vector<std::uint32_t>{2, 3, 1}));
    EXPECT_EQ(members("mem", false), (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(members("pid", false), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(members("gpu", true), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(service->getProcessesJSON(MetricsQuery{"cpu", true}).count("/b"), 0u);
}

// Only the collected pids 1–3 go to the monitor, and pid 9's usage is never merged. Pid 2 has an
// engine share but 0 memory, so hasGpuInfo stays false and gpuOnly keeps only pid 1.
TEST_F(MetricsService, GraphicsFiguresAreMergedAndFilterGpuOnly) {
    auto service = make({record(1, 0, 0, 0, "/a"), record(2, 0, 0, 0, "/b"), record(3, 0, 0, 0, "/c")},
                        {{1, {256, 12.5, true}}, {2, {0, 40.0, true}}, {9, {64, 0, false}}});
    service->setFilter(ProcessFilter{{}, {"*"}});
    service->doRefresh();
    EXPECT_EQ(calls.gpuPids, (std::vector<std::uint32_t>{1, 2, 3}));  // only the collected ones
    const std::vector<ProcessData> all = service->getCollected(MetricsQuery{"pid", false});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].gpuMemoryMB, 256u);
    EXPECT_TRUE(all[0].hasGpuInfo);
    EXPECT_DOUBLE_EQ(all[0].gpuEnginePercent, 12.5);
    // An engine share without memory: kept as a share, not as graphics info.
    EXPECT_FALSE(all[1].hasGpuInfo);
    EXPECT_DOUBLE_EQ(all[1].gpuEnginePercent, 40.0);
    EXPECT_EQ(all[2].gpuMemoryMB, 0u);
    EXPECT_EQ(order(service->getCollected(MetricsQuery{"pid", true})), std::vector<std::uint32_t>{1});
    const nlohmann::json gpu = service->getProcessesJSON(MetricsQuery{"gpu", true});
    EXPECT_EQ(gpu.size(), 1u);
    EXPECT_EQ(gpu.at("/a").at("gpu_memory_mb"), 256);
}

// With no graphics usage, gpuOnly gives an empty list and an empty object.
TEST_F(MetricsService, GpuOnlyWithoutGraphicsIsEmpty) {
    auto service = make({record(1, 0, 0, 0, "/a")});
    service->setFilter(ProcessFilter{{1}, {}});
    service->doRefresh();
    EXPECT_TRUE(service->getCollected(MetricsQuery{"cpu", true}).empty());
    EXPECT_EQ(service->getProcessesJSON(MetricsQuery{"cpu", true}), nlohmann::json::object());
}

// The reader returns pid 6 too, despite the filter {5}, and the service keeps it. An unknown pid
// gives null. The snapshot counts both /a records in one group, and its timestamp is 19 characters
// long.
TEST_F(MetricsService, SingleProcessAndSnapshot) {
    auto service = make({record(5, 1.25f, 7, 0, "/a"), record(6, 0, 0, 0, "/a")});
    service->setFilter(ProcessFilter{{5}, {}});
    service->doRefresh();
    EXPECT_EQ(service->getProcessJSON(6).at("pid"), 6);
    EXPECT_DOUBLE_EQ(service->getProcessJSON(5).at("cpu_percent").get<double>(), 1.25);
    EXPECT_TRUE(service->getProcessJSON(99).is_null());
    const nlohmann::json snapshot = service->getSnapshotJSON(MetricsQuery{"cpu", false});
    EXPECT_EQ(snapshot.at("platform"), "linux");
    EXPECT_EQ(snapshot.at("timestamp").get<std::string>().size(), 19u);
    EXPECT_EQ(snapshot.at("executables").at("/a").at("count"), 2);
}

// The provider's process operation as the processing cycle uses it, and the
// status figures the controller reads from its answer.
TEST(ProviderProcesses, OwnProcessIsOneGroupWithRealFigures) {
    ProviderLinux provider;
    // An empty filter and pid list give no processes and an empty object.
    const ProcessInfoResult none = provider.getProcessInfo({}, {});
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.data, nlohmann::json::object());

    const unsigned self = static_cast<unsigned>(::getpid());
    // The first call takes a baseline sample. CPU percent comes from the difference to the next
    // call, after the volatile loop has burned time the optimiser cannot remove.
    provider.getProcessInfo({}, {self});
    volatile double spin = 0;
    for (int i = 0; i < 20000000; ++i) spin = spin + i * 0.5;  // some CPU time between the samples
    const ProcessInfoResult own = provider.getProcessInfo({}, {self});
    ASSERT_EQ(own.count, 1);
    // The figures are read from the group keyed by this program's own path.
    const ProfilerMetrics metrics = Controller::getProfilerMetrics(own.data, Utilities::AppPath());
    EXPECT_GT(metrics.cpu, 0.0f);
    EXPECT_LE(metrics.cpu, 100.0f);
    EXPECT_GT(metrics.memoryKb, 0);

    std::string ps;
    // ps prints RSS in KB. The two readings must agree within 2048 KB.
    if (FILE* pipe = ::popen(("ps -o rss= -p " + std::to_string(self)).c_str(), "r")) {
        char line[64] = {0};
        if (std::fgets(line, sizeof line, pipe)) ps = line;
        ::pclose(pipe);
    }
    ASSERT_FALSE(ps.empty());
    EXPECT_NEAR(static_cast<double>(metrics.memoryKb), std::stod(ps), 2048.0);  // within a few pages of growth
}

}  // namespace
