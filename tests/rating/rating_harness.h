#pragma once
// A Monitor in a throw-away installed layout, with a chosen model resource and
// callbacks that record what they are given, in order.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/monitor.h"
#include "app/cacheservice.h"
#include "app/temp_stage.h"

namespace talvoro_test {

struct EventCall {
    int level;
    std::string hwName, hwType;
    nlohmann::json info;
};

struct InfoCall {
    std::string hwName, group, name;
    float value, deviation;
    int level;
};

// How often text occurs in haystack.
inline std::size_t countOf(const std::string& haystack, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++n;
    return n;
}

// The model the build writes into the staged layout.
inline std::string stagedModel() {
    const std::vector<std::string> records =
        CacheService::doRead("n3-model-data-2k", std::string(TALVORO_STAGE_DIR) + "/etc", false, true, true);
    return records.empty() ? std::string() : records.front();
}

inline std::string fixtureModel(const std::string& file) {
    return slurp(std::string(TALVORO_FIXTURES_DIR) + "/rating/" + file);
}

class MonitorHarness {
public:
    // An empty model text leaves the resource out.
    explicit MonitorHarness(const std::string& modelText) {
        if (!modelText.empty())
            CacheService::doWrite("n3-model-data-2k", {modelText}, stage.etcDir(), false, true, true);
        monitor = std::make_unique<Monitor>(
            [this](const std::string& text, float sum) {
                texts.push_back(text);
                sums.push_back(sum);
            },
            [this](int level, const std::string& hwName, const std::string& hwType, const nlohmann::json& info) {
                events.push_back({level, hwName, hwType, info});
                order.push_back("event " + info.value("name", std::string()));
            },
            [this](const std::string& hwName, const std::string& group, const std::string& name, float value,
                   float deviation, int level) {
                infos.push_back({hwName, group, name, value, deviation, level});
                order.push_back("info " + name);
            });
    }

    // Rates a list and returns it annotated.
    nlohmann::json rate(nlohmann::json devices) {
        monitor->doAnalyzeData(devices);
        return devices;
    }

    std::size_t logCount(const std::string& text) const { return countOf(stage.logText(), text); }

    TempStage stage;
    std::vector<std::string> texts;
    std::vector<float> sums;
    std::vector<EventCall> events;
    std::vector<InfoCall> infos;
    std::vector<std::string> order;
    std::unique_ptr<Monitor> monitor;
};

// A device of the hardware list with "info" parameters {name, group, value}.
inline nlohmann::json device(const std::string& name, const std::string& type, const nlohmann::json& info) {
    nlohmann::json d = {{"name", name}, {"type", type}, {"id", name}, {"deviated_count", 0},
                        {"info", nlohmann::json::array()}};
    for (const nlohmann::json& p : info)
        d["info"].push_back({{"id", "key." + p[0].get<std::string>()},
                             {"name", p[0]},
                             {"group", p[1]},
                             {"value", p[2]},
                             {"history", nlohmann::json::array()}});
    return d;
}

}  // namespace talvoro_test
