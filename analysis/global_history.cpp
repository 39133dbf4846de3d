#include "analysis/global_history.h"

namespace global_history {
std::mutex M;
nlohmann::json Applications;
}  // namespace global_history

GlobalHistory::GlobalHistory() = default;

GlobalHistory::~GlobalHistory() = default;

std::vector<std::string> GlobalHistory::getApplicationList() {
    std::lock_guard<std::mutex> lock(global_history::M);
    std::vector<std::string> names;
    if (global_history::Applications.is_object()) {
        for (auto it = global_history::Applications.begin(); it != global_history::Applications.end(); ++it)
            names.push_back(it.key());
    }
    return names;
}

void GlobalHistory::doUpdateProcessData(const nlohmann::json& /*processes*/) {
    // Application statistics are not written yet.
}

std::string GlobalHistory::doUpdateTimeRange() {
    // Minute and hour records are not written yet; no minute closes.
    return std::string();
}

void GlobalHistory::doAttachParameterInfo(const std::string& /*hwName*/, const std::string& /*group*/,
                                          const std::string& /*name*/, float /*value*/, float /*deviation*/,
                                          int /*level*/) {
    // Minute records are not written yet.
}

std::string GlobalHistory::getGlobalHistoryData(const std::string& /*request*/) {
    // Day records are not written yet.
    return "[]";
}

bool GlobalHistory::doAddApplication(const std::string& /*path*/, std::string* reason) {
    if (reason) *reason = "Tracked applications are not available yet";
    return false;
}

void GlobalHistory::doRemoveApplication(const std::string& /*hexPath*/) {}

std::string GlobalHistory::getApplicationStats() { return "null"; }
