#include "analysis/global_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <map>
#include <unordered_set>

#include "analysis/json_member_scan.h"
#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_rate.h"
#include "app/md5_many.h"
#include "app/platform.h"
#include "app/utilities.h"

using nlohmann::json;

namespace {

constexpr int kLogLevel = 4;

// Any client can repeat a bad history query: its lines go out at most once a minute.
LogRate& queryLines() {
    static LogRate lines;
    return lines;
}

const char* const kIndexEntry = "global-history-index";
const char* const kMonthEntry = "global-history-month";
const std::string kDayEntryPrefix = "global-history-";
// Calendar days of hour records the month entry keeps, today included.
constexpr int kMonthDays = 31;

std::string formatLocal(const std::tm& when, const char* format) {
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, format, &when);
    return std::string(text, n);
}

// Largest history index taken from its entry: it names a few days.
constexpr std::size_t kMaxIndexBytes = 1024 * 1024;

bool isIndex(const json& index) {
    if (!index.is_object()) return false;
    const auto day = index.find("day");
    return day == index.end() || day->is_object();
}

// "dd.mm.yy": the only day names a query may ask for besides "month".
bool isDayName(const std::string& date) {
    if (date.size() != 8 || date[2] != '.' || date[5] != '.') return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (date[i] < '0' || date[i] > '9') return false;
    return true;
}

// "HH": the time of an hour record.
bool isHourName(const std::string& hour) {
    return hour.size() == 2 && hour[0] >= '0' && hour[0] <= '2' && hour[1] >= '0' && hour[1] <= '9';
}

// A day name as a number that orders by date (yymmdd).
int dayOrder(const std::string& date) {
    return ((date[6] - '0') * 10 + (date[7] - '0')) * 10000 + ((date[3] - '0') * 10 + (date[4] - '0')) * 100 +
           (date[0] - '0') * 10 + (date[1] - '0');
}

// A day after today: the clock was set forward and back again. Its records are
// kept until their day has passed.
bool isLaterDay(const std::string& date, const std::string& today) {
    return isDayName(date) && isDayName(today) && dayOrder(date) > dayOrder(today);
}

// Every text a day name can be: "dd.mm.yy" with a day 01-31 and a month 01-12.
template <typename Visit>
void forEachDayName(Visit visit) {
    std::string date = "00.00.00";
    for (int yy = 0; yy < 100; ++yy)
        for (int mm = 1; mm <= 12; ++mm)
            for (int dd = 1; dd <= 31; ++dd) {
                date[0] = static_cast<char>('0' + dd / 10);
                date[1] = static_cast<char>('0' + dd % 10);
                date[3] = static_cast<char>('0' + mm / 10);
                date[4] = static_cast<char>('0' + mm % 10);
                date[6] = static_cast<char>('0' + yy / 10);
                date[7] = static_cast<char>('0' + yy % 10);
                visit(date);
            }
}

// The text of a JSON string value found by the scanner, or false. The times
// and dates of records are plain text and are taken without parsing.
bool scannedText(std::string_view raw, std::string& out) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
        jsonscan::isPlainText(raw.substr(1, raw.size() - 2))) {
        out.assign(raw.data() + 1, raw.size() - 2);
        return true;
    }
    if (raw.empty() || raw.front() != '"') return false;
    json value;
    if (!jsontext::parse(raw, value) || !value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// The time (and, when date is given, the date) of a stored minute or hour
// record; false when the record has no readable one. Records are written with
// sorted keys ("date", "metrics", "time"), so the time is looked for at the
// record's end first; other layouts take the full walk.
bool recordTimeAndDate(std::string_view record, std::string& time, std::string* date) {
    static const std::string dateKey = jsonscan::quotedKey("date");
    static const std::string timeKey = jsonscan::quotedKey("time");
    static const std::string_view topKeys[] = {dateKey, timeKey};
    std::string_view top[2] = {date ? jsonscan::findMember(record, dateKey) : std::string_view(),
                               jsonscan::findLastStringMember(record, timeKey)};
    if (top[1].empty()) jsonscan::findMembers(record, topKeys, top, 2);
    return scannedText(top[1], time) && (!date || scannedText(top[0], *date));
}

// A key of the answer as JSON text.
std::string quoted(const std::string& key) {
    return jsonscan::isPlainText(key) ? '"' + key + '"' : jsontext::dump(json(key));
}

// Removes the damaged copy of an expired day entry with the day: nothing
// else ever removes it. Logged with what it held when it was a folder.
void removeDamagedCopy(const std::string& dayEntry) {
    const std::string path = CacheService::getCacheEntryPath(dayEntry + "-damaged");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::error_code ec;
    const std::uintmax_t removed = std::filesystem::remove_all(path, ec);
    if (ec) {
        Utilities::Log("history", {"Error removing the damaged copy of", dayEntry, ec.message()}, Utilities::LogError,
                       kLogLevel);
        return;
    }
    Utilities::Log("history",
                   {"Removed the damaged copy of the expired", dayEntry,
                    S_ISDIR(st.st_mode) ? "(a folder of " + std::to_string(removed - 1) + " files and folders)" : ""},
                   Utilities::LogInfo, kLogLevel);
}

// Drops the hour records dated before the last kMonthDays days (or of no
// readable date and time) from the month entry, which otherwise grows by one
// record an hour for good; a record dated after today is kept until its day
// has passed. Fills storedHours with the "date hour" of every record kept.
void pruneMonthEntry(std::unordered_set<std::string>& storedHours) {
    std::unordered_set<std::string> kept;
    for (int back = 0; back < kMonthDays; ++back) kept.insert(GlobalHistory::getDateTime(back).second);
    const std::string today = GlobalHistory::getDateTime(0).second;
    storedHours.clear();
    const std::size_t dropped = CacheService::doCacheFilter(kMonthEntry, [&](const std::string& record, std::string& why) {
        // A record without a readable date and hour is damage, not an old
        // hour: it goes to the damaged copy.
        std::string time, date;
        if (!recordTimeAndDate(record, time, &date) || !isDayName(date) || !isHourName(time)) {
            why = "no readable date and hour";
            return CacheService::Verdict::Damaged;
        }
        if (kept.count(date) == 0 && !isLaterDay(date, today)) return CacheService::Verdict::Drop;
        storedHours.insert(date + ' ' + time);
        return CacheService::Verdict::Keep;
    });
    if (dropped > 0)
        Utilities::Log("history",
                       {"Dropped", std::to_string(dropped), "hour records outside the last", std::to_string(kMonthDays),
                        "days from", kMonthEntry},
                       Utilities::LogInfo, Utilities::LogInfo);
}

// Most "date hour" keys held to know the month entry's hours.
constexpr std::size_t kMaxStoredHours = 4096;

// Forgets the hours of days the month entry no longer keeps (before the last
// kMonthDays days), so that the set stays bounded over months of running and
// still holds every hour a clock set back could repeat.
void forgetOldHours(std::unordered_set<std::string>& storedHours) {
    std::unordered_set<std::string> kept;
    for (int back = 0; back < kMonthDays; ++back) kept.insert(GlobalHistory::getDateTime(back).second);
    const std::string today = GlobalHistory::getDateTime(0).second;
    for (auto it = storedHours.begin(); it != storedHours.end();) {
        const std::string date = it->substr(0, it->find(' '));
        if (kept.count(date) > 0 || isLaterDay(date, today))
            ++it;
        else
            it = storedHours.erase(it);
    }
}

}  // namespace

GlobalHistory::GlobalHistory() {
    historyIndex = global_history::loadStoredDocument(kIndexEntry, isIndex, kMaxIndexBytes);
    std::tie(minuteTime, minuteDate) = getDateTime(0);

    json kept = json::object();
    for (int back = 0; back <= 2; ++back) kept[getDateTime(back).second] = "1";
    Utilities::Log("DBG", {jsontext::dump(historyIndex)}, Utilities::LogDebug, kLogLevel, true, "GlobalHistory");
    Utilities::Log("DBG", {jsontext::dump(kept)}, Utilities::LogDebug, kLogLevel, true, "GlobalHistory");

    // The cache folder is resolved and listed once: an index of many old days
    // then costs a digest per day, and a removal only for an entry that exists
    // (resolving the folder and removing a file for every key took most of a
    // minute for an index of millions of keys).
    const std::string folder = Utilities::ResDir();
    std::unordered_set<std::string> files;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(folder, listError), end; !listError && it != end;
         it.increment(listError)) {
        std::string file = it->path().filename().string();
        if (file.size() == 32) files.insert(std::move(file));
    }
    const auto expired = [&](const std::string& date) { return !kept.contains(date) && !isLaterDay(date, minuteDate); };
    if (historyIndex.is_object()) {
        auto day = historyIndex.find("day");
        if (day != historyIndex.end() && day->is_object()) {
            bool changed = false;
            std::size_t foreign = 0;
            for (auto it = day->begin(); it != day->end();) {
                const std::string& date = it.key();
                if (!expired(date)) {
                    ++it;
                    continue;
                }
                // Only day names name day entries: any other key ("month",
                // "apps") would name another entry of the history.
                if (isDayName(date)) {
                    const std::string file = Utilities::MD5Compute(kDayEntryPrefix + date);
                    std::error_code ec;
                    if (files.count(file) > 0 || listError) std::filesystem::remove(folder + file, ec);
                    files.erase(file);
                    removeDamagedCopy(kDayEntryPrefix + date);
                } else {
                    ++foreign;
                }
                it = day->erase(it);
                changed = true;
            }
            if (foreign > 0)
                Utilities::Log("history", {"Dropped", std::to_string(foreign), "keys that name no day from", kIndexEntry},
                               Utilities::LogWarning, kLogLevel);
            if (changed) CacheService::doCacheWrite(kIndexEntry, {jsontext::dump(historyIndex)});
        }
    }
    // Day entries the index does not name (it could not be written, a full
    // disk at midnight) are found in the listing: a day entry's file is named
    // by the digest of its name, and a day name has only 37,200 possible forms.
    if (!listError && !files.empty()) {
        std::size_t orphans = 0;
        Utilities::MD5Many digests;
        std::string name = kDayEntryPrefix;
        forEachDayName([&](const std::string& date) {
            // A stop asked for during the start ends it now; the next start sweeps.
            if (!expired(date) || Platform::isStopRequested()) return;
            name.replace(kDayEntryPrefix.size(), std::string::npos, date);
            const std::string file = digests.compute(name);
            if (files.count(file) > 0) {
                struct stat st {};
                const std::string path = folder + file;
                // A file or a link, never a folder: a damaged entry is set aside, not removed.
                if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0) ++orphans;
            }
            if (files.count(digests.compute(name + "-damaged")) > 0) removeDamagedCopy(name);
        });
        if (orphans > 0)
            Utilities::Log("history",
                           {"Removed", std::to_string(orphans), "expired day entries that", kIndexEntry, "did not name"},
                           Utilities::LogInfo, kLogLevel);
    }

    pruneMonthEntry(storedHours);
    foldStoredMinutes();
    global_history::doLoadApplications();
}

void GlobalHistory::foldStoredMinutes() {
    const std::string openHour = minuteTime.substr(0, 2);
    std::size_t rebuilt = 0;
    for (int back = 2; back >= 0; --back) {
        const std::string date = getDateTime(back).second;
        // The closed hour being rebuilt, one at a time: the records of a day
        // come in closing order.
        json hour = json::object();
        std::unordered_map<const json*, int> samples;
        std::string hourKey;
        bool stopped = false;
        const auto flush = [&] {
            // A fold a stop cut short is not stored: the next start makes it whole.
            if (!stopped && hour.contains("metrics")) {
                CacheService::doCacheWriteA(kMonthEntry, {jsontext::dump(hour)});
                if (storedHours.size() < kMaxStoredHours) storedHours.insert(hourKey);
                ++rebuilt;
            }
            hour = json::object();
            samples.clear();
        };
        if (back == 0) {
            storedTimesDate = date;
            storedTimes.clear();
        }
        CacheService::doCacheReadEach(kDayEntryPrefix + date, [&](std::string& record) {
            if (Platform::isStopRequested()) {
                stopped = true;
                return false;
            }
            std::string time;
            if (!recordTimeAndDate(record, time, nullptr) || time.size() < 2) return true;
            if (back == 0) storedTimes.insert(time);
            const std::string key = date + ' ' + time.substr(0, 2);
            if (storedHours.count(key) > 0) return true;  // the month entry holds that hour
            const bool open = back == 0 && time.compare(0, 2, openHour) == 0;
            if (!open && key != hourKey) {
                flush();
                hourKey = key;
            }
            json minute;
            if (!jsontext::parse(record, minute) || !minute.is_object()) return true;
            const auto metrics = minute.find("metrics");
            if (metrics == minute.end() || !metrics->is_object()) return true;
            json& into = open ? hourData : hour;
            into["time"] = time.substr(0, 2);
            into["date"] = date;
            foldMetrics(*metrics, into, open ? hourSamples : samples);
            if (open) preFoldedMinutes.insert(time);
            return true;
        });
        flush();
    }
    if (rebuilt > 0 || !preFoldedMinutes.empty())
        Utilities::Log("history",
                       {"Hour records rebuilt from the stored minutes:", std::to_string(rebuilt),
                        "closed hours missing from", kMonthEntry + std::string(";"),
                        std::to_string(preFoldedMinutes.size()), "minutes of the open hour"},
                       Utilities::LogInfo, kLogLevel);
}

bool GlobalHistory::isMinuteStored(const std::string& date, const std::string& time) {
    if (date != storedTimesDate) {
        // The minutes of a day entry are looked up once a day (or once after a
        // start), by the time at each record's end.
        storedTimesDate = date;
        storedTimes.clear();
        CacheService::doCacheReadEach(kDayEntryPrefix + date, [this](std::string& record) {
            std::string stored;
            if (recordTimeAndDate(record, stored, nullptr)) storedTimes.insert(std::move(stored));
            return true;
        });
    }
    return storedTimes.count(time) > 0;
}

void GlobalHistory::logClockWentBack(const char* kind, const std::string& what) {
    // Once per kind: a clock set back an hour repeats sixty minutes.
    if (!clockBackLogged.first(kind)) return;
    Utilities::Log("history",
                   {"The clock went back: the", what, "was already stored, so it is not stored again (later repeats are not logged)"},
                   Utilities::LogWarning, kLogLevel);
}

GlobalHistory::~GlobalHistory() = default;

std::pair<std::string, std::string> GlobalHistory::getDateTime(int daysBack) {
    const std::time_t now = clockseam::wallSeconds();
    std::tm local{};
    localtime_r(&now, &local);
    const std::string time = formatLocal(local, "%H:%M");
    if (daysBack != 0) {
        // Noon of the same calendar day, moved back by whole days: mktime
        // normalises across month and year ends, and noon keeps a daylight
        // saving step from pushing the date over midnight.
        local.tm_hour = 12;
        local.tm_min = 0;
        local.tm_sec = 0;
        local.tm_mday -= daysBack;
        local.tm_isdst = -1;
        const std::time_t earlier = std::mktime(&local);
        localtime_r(&earlier, &local);
    }
    return {time, formatLocal(local, "%d.%m.%y")};
}

void GlobalHistory::doUpdateParameter(json& target, const std::string& key, float value, int mode, int count) {
    json& member = target[key];
    if (member.is_null()) {
        member = static_cast<double>(value);
        return;
    }
    const float old = member.is_number() ? member.get<float>() : 0.0f;
    switch (mode) {
        case -1:
            member = static_cast<double>(value);
            break;
        case 0: {
            const float n = static_cast<float>(count < 1 ? 1 : count);
            member = static_cast<double>(old + (value - old) / n);
            break;
        }
        case 1:
            if (old > value) member = static_cast<double>(value);
            break;
        case 2:
            if (value > old) member = static_cast<double>(value);
            break;
        default:
            break;
    }
}

void GlobalHistory::doUpdateParameter(json& target, const std::string& key, int value, int mode) {
    json& member = target[key];
    if (member.is_null()) {
        member = value;
        return;
    }
    const int old = member.is_number() ? member.get<int>() : 0;
    if ((mode == 1 && old > value) || (mode == 2 && value > old)) member = value;
}

void GlobalHistory::doAttachParameterInfo(const std::string& hwName, const std::string& group,
                                          const std::string& name, float value, float deviation, int level) {
    minuteData["time"] = minuteTime;
    minuteData["date"] = minuteDate;
    // Names come from drives, firmware and chips: repaired here, so that the
    // minute record always writes.
    const std::string hw = jsontext::validUtf8(hwName), g = jsontext::validUtf8(group), n = jsontext::validUtf8(name);
    json& p = minuteData["metrics"][hw][g][n];
    const int samples = ++minuteSamples[&p];
    doUpdateParameter(p, "value", value, 0, samples);
    doUpdateParameter(p, "value_min", value, 1, 0);
    doUpdateParameter(p, "value_max", value, 2, 0);
    doUpdateParameter(p, "deviation_max", deviation, 2, 0);
    doUpdateParameter(p, "level_max", level, 2);
}

std::string GlobalHistory::doUpdateTimeRange() {
    ++cycleCount;
    const auto [t, d] = getDateTime(0);
    if (t == minuteTime) return std::string();

    // A minute in which no reading arrived leaves no record: it would carry no
    // time and date of its own.
    std::string closed;
    const auto metrics = minuteData.find("metrics");
    if (metrics != minuteData.end() && metrics->is_object() && !metrics->empty()) {
        closed = jsontext::dump(minuteData);
        if (!historyIndex.is_object()) historyIndex = json::object();
        json& days = historyIndex["day"];
        if (!days.is_object()) days = json::object();
        if (!days.contains(minuteDate)) {
            days[minuteDate] = "1";
            CacheService::doCacheWrite(kIndexEntry, {jsontext::dump(historyIndex)});
        }
        // A clock set back would repeat minutes the day entry already holds;
        // the first record of a minute stays the only one.
        if (isMinuteStored(minuteDate, minuteTime)) {
            logClockWentBack("minute", "minute " + minuteTime + " of " + minuteDate);
        } else {
            CacheService::doCacheWriteA(kDayEntryPrefix + minuteDate, {closed});
            storedTimes.insert(minuteTime);
        }
        // A minute folded in from the day entry at start is not folded twice.
        if (minuteDate != hourData.value("date", std::string()) || preFoldedMinutes.count(minuteTime) == 0)
            doUpdateMonthParameterInfo();
    }

    if (t.compare(0, 2, minuteTime, 0, 2) != 0) {
        if (hourData.contains("metrics")) {
            const auto date = hourData.find("date");
            const auto hour = hourData.find("time");
            const std::string key = date != hourData.end() && date->is_string() && hour != hourData.end() &&
                                            hour->is_string()
                                        ? date->get<std::string>() + ' ' + hour->get<std::string>()
                                        : std::string();
            if (storedHours.count(key) > 0) {
                logClockWentBack("hour", "hour " + key);
            } else {
                CacheService::doCacheWriteA(kMonthEntry, {jsontext::dump(hourData)});
                if (storedHours.size() >= kMaxStoredHours) forgetOldHours(storedHours);
                if (storedHours.size() < kMaxStoredHours) storedHours.insert(key);
            }
        }
        hourData = json::object();
        hourSamples.clear();
        preFoldedMinutes.clear();
    }

    lastMinuteData = std::move(minuteData);
    minuteData = json::object();
    minuteSamples.clear();

    global_history::doStoreApplications();

    minuteTime = t;
    minuteDate = d;
    cycleCount = 0;
    return closed;
}

void GlobalHistory::doUpdateMonthParameterInfo() {
    hourData["time"] = minuteTime.substr(0, 2);
    hourData["date"] = minuteDate;
    const auto metrics = minuteData.find("metrics");
    if (metrics == minuteData.end() || !metrics->is_object()) return;
    foldMetrics(*metrics, hourData, hourSamples);
}

void GlobalHistory::foldMetrics(const json& metrics, json& hour, std::unordered_map<const json*, int>& samples) {
    const auto number = [](const json& p, const char* key) {
        const auto it = p.find(key);
        return it != p.end() && it->is_number() ? it->get<float>() : 0.0f;
    };
    json& hourMetrics = hour["metrics"];
    for (const auto& [hwName, groups] : metrics.items()) {
        if (!groups.is_object()) continue;
        for (const auto& [group, names] : groups.items()) {
            if (!names.is_object()) continue;
            for (const auto& [name, minute] : names.items()) {
                if (!minute.is_object()) continue;
                json& p = hourMetrics[hwName][group][name];
                // The hour's value is the mean of its minutes' values.
                const int minutes = ++samples[&p];
                doUpdateParameter(p, "value", number(minute, "value"), 0, minutes);
                doUpdateParameter(p, "value_min", number(minute, "value_min"), 1, 0);
                doUpdateParameter(p, "value_max", number(minute, "value_max"), 2, 0);
                doUpdateParameter(p, "deviation_max", number(minute, "deviation_max"), 2, 0);
                const auto level = minute.find("level_max");
                doUpdateParameter(p, "level_max", level != minute.end() && level->is_number() ? level->get<int>() : 0,
                                  2);
            }
        }
    }
}

std::string GlobalHistory::getGlobalHistoryData(const std::string& request) {
    json query;
    std::string date, hwName, group, name;
    const auto text = [&query](const char* key, std::string& out) {
        const auto it = query.find(key);
        if (it == query.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!jsontext::parse(request, query) || !query.is_object() || !text("date", date) ||
        !text("hwname", hwName) || !text("pgroup", group) || !text("pname", name)) {
        queryLines().log("incorrect query", "history", {"Error reading history - incorrect query"},
                         Utilities::LogError, kLogLevel);
        return "{}";
    }
    // The date names a cache entry: only a day or the month entry may be read.
    const bool month = date == "month";
    if (!month && !isDayName(date)) {
        queryLines().log("incorrect date", "history", {"Error reading history - incorrect date"},
                         Utilities::LogError, kLogLevel);
        return "{}";
    }

    // The parameter is looked up without passing over the rest of the metrics.
    const std::string metricsKey = jsonscan::quotedKey("metrics");
    const std::string path[] = {jsonscan::quotedKey(hwName), jsonscan::quotedKey(group), jsonscan::quotedKey(name)};

    // Answer members as JSON texts, in key order; a later record's value
    // replaces an earlier one of the same key.
    std::map<std::string, std::string> answer;
    std::size_t damaged = 0;
    // Record by record: a day entry at hundreds of parameters is tens of
    // megabytes, and the answer holds one parameter of each record.
    // A query reads past damage and never writes: repairs are the
    // processing thread's (each minute's append) and the start's.
    CacheService::doCacheReadEach(kDayEntryPrefix + date, [&](std::string& record) {
        std::string key, recordDate;
        if (!recordTimeAndDate(record, key, month ? &recordDate : nullptr)) {
            ++damaged;
            return true;
        }
        if (month) key = recordDate + " " + key;

        std::string_view found = jsonscan::findMemberOpen(record, metricsKey);
        for (std::size_t i = 0; i < 3 && !found.empty(); ++i)
            found = i < 2 ? jsonscan::findMemberOpen(found, path[i]) : jsonscan::findMember(found, path[i]);
        std::string& value = answer[key];
        if (jsonscan::isCompactNumberObject(found)) {
            value.assign(found.data(), found.size());
        } else {
            json parsed;  // null unless the record holds the parameter
            if (!found.empty() && !jsontext::parse(found, parsed)) parsed = nullptr;
            value = jsontext::dump(parsed);
        }
        return true;
    }, CacheService::Damage::ReadPast);
    if (damaged > 0)
        queryLines().log("unreadable records", "history",
                         {"Skipped", std::to_string(damaged), "unreadable records of", kDayEntryPrefix + date},
                         Utilities::LogWarning, kLogLevel);
    std::string out = "{";
    for (const auto& [key, value] : answer) {
        if (out.size() > 1) out += ',';
        out += quoted(key);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}
