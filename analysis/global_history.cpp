#include "analysis/global_history.h"

#include <ctime>
#include <map>
#include <unordered_set>

#include "analysis/json_member_scan.h"
#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/utilities.h"

using nlohmann::json;

namespace {

constexpr int kLogLevel = 4;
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

bool isIndex(const json& index) { return index.is_object(); }

// "dd.mm.yy": the only day names a query may ask for besides "month".
bool isDayName(const std::string& date) {
    if (date.size() != 8 || date[2] != '.' || date[5] != '.') return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (date[i] < '0' || date[i] > '9') return false;
    return true;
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

// Drops the hour records dated before the last kMonthDays days (or of no
// readable date and time, or dated after today) from the month entry, which
// otherwise grows by one record an hour for good.
void pruneMonthEntry() {
    std::unordered_set<std::string> kept;
    for (int back = 0; back < kMonthDays; ++back) kept.insert(GlobalHistory::getDateTime(back).second);
    const std::size_t dropped = CacheService::doCacheFilter(kMonthEntry, [&](const std::string& record) {
        std::string time, date;
        return recordTimeAndDate(record, time, &date) && kept.count(date) > 0;
    });
    if (dropped > 0)
        Utilities::Log("history",
                       {"Dropped", std::to_string(dropped), "hour records outside the last", std::to_string(kMonthDays),
                        "days from", kMonthEntry},
                       Utilities::LogInfo, Utilities::LogInfo);
}

}  // namespace

GlobalHistory::GlobalHistory() {
    historyIndex = global_history::loadStoredDocument(kIndexEntry, isIndex);
    std::tie(minuteTime, minuteDate) = getDateTime(0);

    json kept = json::object();
    for (int back = 0; back <= 2; ++back) kept[getDateTime(back).second] = "1";
    Utilities::Log("DBG", {jsontext::dump(historyIndex)}, Utilities::LogDebug, kLogLevel, true, "GlobalHistory");
    Utilities::Log("DBG", {jsontext::dump(kept)}, Utilities::LogDebug, kLogLevel, true, "GlobalHistory");

    if (historyIndex.is_object()) {
        auto day = historyIndex.find("day");
        if (day != historyIndex.end() && day->is_object()) {
            bool removed = false;
            for (auto it = day->begin(); it != day->end();) {
                if (kept.contains(it.key())) {
                    ++it;
                    continue;
                }
                CacheService::doCacheDelete(kDayEntryPrefix + it.key());
                it = day->erase(it);
                removed = true;
            }
            if (removed) CacheService::doCacheWrite(kIndexEntry, {jsontext::dump(historyIndex)});
        }
    }

    pruneMonthEntry();
    global_history::doLoadApplications();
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
    const int ordinal = readingOrdinal(hw, g, n);
    json& p = minuteData["metrics"][ordinal > 0 ? historyDeviceName(hw, ordinal) : hw][g][n];
    const int samples = ++minuteSamples[&p];
    doUpdateParameter(p, "value", value, 0, samples);
    doUpdateParameter(p, "value_min", value, 1, 0);
    doUpdateParameter(p, "value_max", value, 2, 0);
    doUpdateParameter(p, "deviation_max", deviation, 2, 0);
    doUpdateParameter(p, "level_max", level, 2);
}

std::string GlobalHistory::historyDeviceName(const std::string& hwName, int ordinal) {
    return ordinal > 0 ? hwName + " #" + std::to_string(ordinal) : hwName;
}

// A second device carries the reading since this cycle: the first device's
// report of it in the open minute went under the plain name and moves to "#1".
void GlobalHistory::movePlainToFirst(const std::string& hwName, const std::string& group, const std::string& name) {
    json& metrics = minuteData["metrics"];
    const auto device = metrics.find(hwName);
    if (device == metrics.end() || !device->is_object()) return;
    const auto groupIt = device->find(group);
    if (groupIt == device->end() || !groupIt->is_object()) return;
    const auto plain = groupIt->find(name);
    if (plain == groupIt->end()) return;
    json& first = metrics[historyDeviceName(hwName, 1)][group];
    if (first.contains(name)) return;
    json& moved = first[name] = std::move(*plain);
    const auto samples = minuteSamples.find(&*plain);
    if (samples != minuteSamples.end()) {
        const int count = samples->second;
        minuteSamples.erase(samples);
        minuteSamples[&moved] = count;
    }
    groupIt->erase(plain);
    if (groupIt->empty()) device->erase(groupIt);
    if (device->empty()) metrics.erase(device);
}

int GlobalHistory::readingOrdinal(const std::string& hwName, const std::string& group, const std::string& name) {
    // The key is built in a kept buffer: no allocation per reading once warm.
    occurrenceKey.assign(hwName).append(1, '\0').append(group).append(1, '\0').append(name);
    auto found = occurrences.find(occurrenceKey);
    if (found == occurrences.end()) found = occurrences.emplace(occurrenceKey, Occurrences{}).first;
    Occurrences& o = found->second;
    if (o.cycle != cycleSerial) {
        o.previous = o.cycle + 1 == cycleSerial ? o.count : 0;
        o.cycle = cycleSerial;
        o.count = 0;
    }
    ++o.count;
    if (o.count == 1) return o.previous > 1 ? 1 : 0;
    if (o.count == 2 && o.previous < 2) movePlainToFirst(hwName, group, name);
    return o.count;
}

std::string GlobalHistory::doUpdateTimeRange() {
    ++cycleSerial;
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
        CacheService::doCacheWriteA(kDayEntryPrefix + minuteDate, {closed});
        doUpdateMonthParameterInfo();
    }

    if (t.compare(0, 2, minuteTime, 0, 2) != 0) {
        if (hourData.contains("metrics")) CacheService::doCacheWriteA(kMonthEntry, {jsontext::dump(hourData)});
        hourData = json::object();
        hourSamples.clear();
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

    const auto number = [](const json& p, const char* key) {
        const auto it = p.find(key);
        return it != p.end() && it->is_number() ? it->get<float>() : 0.0f;
    };
    json& hourMetrics = hourData["metrics"];
    for (const auto& [hwName, groups] : metrics->items()) {
        if (!groups.is_object()) continue;
        for (const auto& [group, names] : groups.items()) {
            if (!names.is_object()) continue;
            for (const auto& [name, minute] : names.items()) {
                if (!minute.is_object()) continue;
                json& p = hourMetrics[hwName][group][name];
                // The hour's value is the mean of its minutes' values.
                const int minutes = ++hourSamples[&p];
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
        Utilities::Log("history", {"Error reading history - incorrect query"}, Utilities::LogError, kLogLevel);
        return "{}";
    }
    // The date names a cache entry: only a day or the month entry may be read.
    const bool month = date == "month";
    if (!month && !isDayName(date)) {
        Utilities::Log("history", {"Error reading history - incorrect date"}, Utilities::LogError, kLogLevel);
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
    });
    if (damaged > 0)
        Utilities::Log("history", {"Skipped", std::to_string(damaged), "unreadable records of", kDayEntryPrefix + date},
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
