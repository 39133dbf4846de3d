#pragma once
// History of every rated reading (per minute in a day entry, per hour in the
// month entry) and the statistics of the tracked applications.
//
// Only the tracked-application list is in place; the minute and hour records,
// their cache entries and the statistics are still to be written, so the
// update operations do nothing yet.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class GlobalHistory {
public:
    GlobalHistory();
    ~GlobalHistory();
    GlobalHistory(const GlobalHistory&) = delete;
    GlobalHistory& operator=(const GlobalHistory&) = delete;

    // Executable paths of the tracked applications, in key order.
    std::vector<std::string> getApplicationList();
    // Folds the cycle's per-executable figures into the tracked applications.
    void doUpdateProcessData(const nlohmann::json& processes);
    // Counts the cycle and closes the minute when it changed; returns the closed
    // minute's record as compact text, or an empty text.
    std::string doUpdateTimeRange();
    // Folds one reading into the open minute.
    void doAttachParameterInfo(const std::string& hwName, const std::string& group, const std::string& name,
                               float value, float deviation, int level);

    // ---- Operations the web routes call from their request threads ----------
    // One parameter's history for a day (query {"date","hwname","pgroup","pname"}).
    static std::string getGlobalHistoryData(const std::string& request);
    // Starts tracking an executable path. False, with a reason for the user, when
    // the path is refused (nothing changes then).
    static bool doAddApplication(const std::string& path, std::string* reason = nullptr);
    // Stops tracking the path given in the statistics answer's hexadecimal form.
    static void doRemoveApplication(const std::string& hexPath);
    // The statistics of every tracked application as compact JSON text.
    static std::string getApplicationStats();

private:
    nlohmann::json minuteData = nlohmann::json::object();
    nlohmann::json lastMinuteData;
    nlohmann::json hourData = nlohmann::json::object();
    nlohmann::json historyIndex = nlohmann::json::object();
    std::string minuteTime;
    std::string minuteDate;
    int cycleCount = 0;
};

namespace global_history {
// The tracked-application document and the one mutex that guards every reading
// and change of it (the web routes reach it from their request threads).
extern std::mutex M;
extern nlohmann::json Applications;
}  // namespace global_history
