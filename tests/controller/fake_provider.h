#pragma once
// A provider with a fixed hardware list, a fixed event-source table and the
// program's own process entry, counting how often each operation is called.
// A test can make chosen calls throw.
#include <atomic>
#include <functional>
#include <stdexcept>

#include "sources/provider.h"

namespace talvoro_test {

struct FakeProviderState {
    std::atomic<int> hardwareCalls{0};
    std::atomic<int> eventCalls{0};
    std::atomic<int> processCalls{0};
    int parameterCount = 7;
    int updatedCount = 2;
    int eventSources = 28;
    std::string ownPath;       // key of the program's own process entry
    double cpuPercent = 1.25;
    long long rssKb = 1048576;
    // Called with the 1-based number of the hardware call; may throw.
    std::function<void(int)> onHardware;
    // Called with the 1-based number of the events call; may throw.
    std::function<void(int)> onEvents;
};

class FakeProvider : public Provider {
public:
    explicit FakeProvider(FakeProviderState& state) : state_(state) {
        table_ = nlohmann::json::array();
        for (int i = 0; i < state_.eventSources; ++i) table_.push_back({{"parameter", "source" + std::to_string(i)}});
    }

    HardwareInfoResult getHardwareInfo() override {
        const int call = ++state_.hardwareCalls;
        if (state_.onHardware) state_.onHardware(call);
        nlohmann::json data = nlohmann::json::array();
        data.push_back({{"id", "cpu0"}, {"name", "CPU"}, {"type", "Cpu"}, {"deviated_count", 0},
                        {"info", nlohmann::json::array({{{"id", "t"}, {"name", "Temp"}, {"value", 40.5}}})}});
        return HardwareInfoResult{state_.updatedCount, state_.parameterCount, std::move(data)};
    }

    ProcessInfoResult getProcessInfo(const std::vector<std::string>&, const std::vector<unsigned>&) override {
        ++state_.processCalls;
        nlohmann::json data = nlohmann::json::object();
        data[state_.ownPath] = {{"cpu_percent", state_.cpuPercent}, {"memory_kb", {{"rss", state_.rssKb}}}};
        return ProcessInfoResult{1, std::move(data)};
    }

    SystemEventsInfoResult getSystemEventsInfo() override {
        const int call = ++state_.eventCalls;
        if (state_.onEvents) state_.onEvents(call);
        SystemEventsInfoResult result;
        result.eventList = &table_;
        return result;
    }

    int getSystemEventListSize() override { return static_cast<int>(table_.size()); }

private:
    FakeProviderState& state_;
    nlohmann::json table_;
};

}  // namespace talvoro_test
