#pragma once
// History of every rated reading (per minute in a day entry, per hour in the
// month entry) and the statistics of the tracked applications.
//
// A reading is stored under its device's history key, group and name. The
// key is the one the list carries on the device object ("history_key",
// analysis/history_keys.h): the device name, or for one of several devices of
// a name that carry the same readings (the per-core rows of a processor, two
// disks of one model) the name followed by " #" and its ordinal ("AMD EPYC
// 7B13 #3" for the third core).
//
// Cache entries: "global-history-index" ({"day": {date: "1"}}), one
// "global-history-<dd.mm.yy>" per day (one minute record per closed minute),
// "global-history-month" (one hour record per closed hour) and
// "global-history-apps" (the tracked-application document).
//
// The minute and hour state belongs to the processing thread; the tracked
// applications are reached from the web request threads too and are guarded
// by global_history::M.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log_rate.h"

class GlobalHistory {
public:
    // Loads the history index and the tracked applications, and deletes the day
    // entries older than the day before yesterday (a day after today, left by a
    // clock set forward, is kept until it has passed). A damaged stored
    // document is logged, kept as "<entry>-damaged" and replaced by an empty one.
    GlobalHistory();
    ~GlobalHistory();
    GlobalHistory(const GlobalHistory&) = delete;
    GlobalHistory& operator=(const GlobalHistory&) = delete;

    // (local time "%H:%M", local date "%d.%m.%y" of the day daysBack days ago).
    static std::pair<std::string, std::string> getDateTime(int daysBack);

    // Executable paths of the tracked applications, in key order.
    std::vector<std::string> getApplicationList();
    // Folds the cycle's per-executable figures into the tracked applications.
    void doUpdateProcessData(const nlohmann::json& processes);
    // Counts the cycle and closes the minute when it changed; returns the closed
    // minute's record as compact text, or an empty text when no record closed.
    std::string doUpdateTimeRange();
    // Folds one reading into the open minute, under the device's history key
    // hwKey (above).
    void doAttachParameterInfo(const std::string& hwKey, const std::string& group, const std::string& name,
                               float value, float deviation, int level);

    // Statistics helper. Modes: -1 set, 0 running average over count values,
    // 1 minimum, 2 maximum; an absent or null member is set whatever the mode.
    // Floats are computed in single precision and stored widened to double.
    static void doUpdateParameter(nlohmann::json& target, const std::string& key, float value, int mode, int count);
    void doUpdateParameter(nlohmann::json& target, const std::string& key, int value, int mode);

    // ---- Operations the web routes call from their request threads ----------
    // One parameter's history for a day (query {"date","hwname","pgroup","pname"}).
    static std::string getGlobalHistoryData(const std::string& request);
    // Starts tracking an executable path. False, with a reason for the user, when
    // the path is refused (nothing changes then): not absolute, longer than
    // 4,096 bytes, holding NUL or invalid UTF-8, or a 65th application; false
    // with notStored set and the system's reason when the change could not be
    // stored (the document is then left as it was).
    static bool doAddApplication(const std::string& path, std::string* reason = nullptr, bool* notStored = nullptr);
    // Stops tracking the path given in the statistics answer's hexadecimal form:
    // its record is deleted from the document. A path that does not decode or
    // is not tracked changes nothing. False, with the reason and the document
    // left as it was, only when the change could not be stored.
    static bool doRemoveApplication(const std::string& hexPath, std::string* reason = nullptr);
    // The statistics of every tracked application as compact JSON text.
    static std::string getApplicationStats();

private:
    // Folds the closed minute into the open hour.
    void doUpdateMonthParameterInfo();
    // Folds a minute's metrics into an hour record; samples counts the minutes
    // of each parameter, so that the hour's value is their mean.
    void foldMetrics(const nlohmann::json& metrics, nlohmann::json& hour,
                     std::unordered_map<const nlohmann::json*, int>& samples);
    // At start: the minutes the day entries hold of hours the month entry lacks
    // (a stop cut them short) become those hours' records, and the stored
    // minutes of the open hour are folded into it, so that an hour's record
    // holds all of its stored minutes across a restart.
    void foldStoredMinutes();
    // Minutes of the open hour folded in from the day entry at start.
    std::unordered_set<std::string> preFoldedMinutes;
    // Whether the day entry of date already holds a record of that minute.
    bool isMinuteStored(const std::string& date, const std::string& time);
    void logClockWentBack(const char* kind, const std::string& what);

    // Minutes of the day entry storedTimesDate and "date hour" of the month
    // entry's records, so that a clock set back never stores a time twice.
    std::string storedTimesDate;
    std::unordered_set<std::string> storedTimes;
    std::unordered_set<std::string> storedHours;
    LogRate clockBackLogged{LogRate::Once};

    nlohmann::json minuteData = nlohmann::json::object();
    nlohmann::json lastMinuteData;
    nlohmann::json hourData = nlohmann::json::object();
    nlohmann::json historyIndex;
    std::string minuteTime;
    std::string minuteDate;
    int cycleCount = 0;
    // Samples folded into each parameter of the open minute and minutes folded
    // into each parameter of the open hour, so that "value" is the true mean.
    // Keyed by the address of the parameter's object inside minuteData/hourData
    // (stable until that document is emptied, when the map is cleared too).
    std::unordered_map<const nlohmann::json*, int> minuteSamples;
    std::unordered_map<const nlohmann::json*, int> hourSamples;
};

namespace global_history {
// The tracked-application document and the one mutex that guards every reading
// and change of it (the web routes reach it from their request threads).
extern std::mutex M;
extern nlohmann::json Applications;

// Limits of the tracked applications: a path is at most kMaxPathBytes of
// valid UTF-8 without NUL (so its hexadecimal form always fits a request to
// remove it), and at most kMaxApplications are tracked at once.
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxApplications = 64;
// Why a path cannot be tracked, or an empty text when it can.
std::string pathRefusal(const std::string& path);

// Reads a stored JSON document of a cache entry of at most maxBytes. A missing
// or empty entry gives null. A text that does not parse, or whose value
// `acceptable` refuses, is set aside as "<entry>-damaged" (logged) and gives null.
nlohmann::json loadStoredDocument(const std::string& entry, bool (*acceptable)(const nlohmann::json&),
                                  std::size_t maxBytes);
// Loads the tracked applications from "global-history-apps".
void doLoadApplications();
// Replaces "global-history-apps" with the current document. Writes are
// serialised and each takes its text under M, so the newest state is the one
// that stays on disk; the file write itself runs without M.
void doStoreApplications();
}  // namespace global_history
