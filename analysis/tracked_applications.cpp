// The tracked applications: the document of every application the user chose
// to follow, its per-cycle statistics and the statistics answer of the page.
#include <cstdint>
#include <optional>

#include "analysis/global_history.h"
#include "app/cacheservice.h"
#include "app/file_io.h"
#include "app/json_text.h"
#include "app/log_rate.h"
#include "app/record_codec.h"
#include "app/utilities.h"

using nlohmann::json;

namespace global_history {

std::mutex M;
json Applications;

namespace {

constexpr int kLogLevel = 4;
const char* const kAppsEntry = "global-history-apps";
// Largest document taken from the entry: 64 applications with their two
// snapshots of a minute's metrics stay far below it.
constexpr std::size_t kMaxDocumentBytes = 32u * 1024u * 1024u;

// Serialises the writes of the document, so that they land in the order their
// texts were taken.
std::mutex storeMutex;

// Lines a page can cause by repeating a request: at most one a minute each.
LogRate& routeLines() {
    static LogRate lines;
    return lines;
}

// An object of application records (objects), removed ones being null; null
// itself is the document of a program that never tracked anything.
bool isApplicationDocument(const json& document) {
    if (document.is_null()) return true;
    if (!document.is_object()) return false;
    for (const auto& record : document)
        if (!record.is_null() && !record.is_object()) return false;
    return true;
}

// Decodes the statistics answer's "path": groups of four hexadecimal digits,
// each a UTF-16 code unit, into UTF-8. False for a malformed group or a lone
// surrogate.
bool decodeHexPath(const std::string& hex, std::string& out) {
    std::vector<std::uint32_t> units;
    for (std::size_t at = 0; at < hex.size(); at += 4) {
        const std::string group = hex.substr(at, 4);
        std::size_t i = 0;
        while (i < group.size() && (group[i] == ' ' || group[i] == '\t' || group[i] == '\n')) ++i;
        std::uint32_t unit = 0;
        for (; i < group.size(); ++i) {
            const char c = group[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else if (c == '-' || c == '+') return false;  // a sign gives no code unit
            else break;
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        units.push_back(unit);
    }
    out.clear();
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

float numberAt(const json& object, const char* key) {
    if (!object.is_object()) return 0.0f;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<float>() : 0.0f;
}

std::int64_t integerAt(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

// object[a][b][c], or null when any step is missing.
const json* leaf(const json& object, const std::string& a, const std::string& b, const std::string& c) {
    const json* at = &object;
    for (const std::string* key : {&a, &b, &c}) {
        if (!at->is_object()) return nullptr;
        const auto it = at->find(*key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// The system-wide figures of the open minute, in kilobytes and percent.
struct SystemFigures {
    float cpuTotal = 0, memUsed = 0, memTotal = 0, gpuLoad = 0, gpuMemUsed = 0, gpuMemTotal = 0;
};

SystemFigures systemFigures(const json& m) {
    SystemFigures s;
    if (!m.is_object()) return s;
    bool haveCpu = false, haveGpu = false;
    for (const auto& [hwName, groups] : m.items()) {
        (void)groups;
        if (!haveCpu) {
            if (const json* p = leaf(m, hwName, "Load", "CPU Total")) {
                s.cpuTotal = numberAt(*p, "value");
                haveCpu = true;
            }
        }
        if (!haveGpu) {
            if (const json* p = leaf(m, hwName, "Load", "GPU Core")) {
                s.gpuLoad = numberAt(*p, "value");
                haveGpu = true;
            }
        }
        if (const json* p = leaf(m, hwName, "Data", "GPU Memory Used")) s.gpuMemUsed = numberAt(*p, "value") * 1000;
        if (const json* p = leaf(m, hwName, "Data", "GPU Memory Total")) s.gpuMemTotal = numberAt(*p, "value") * 1000;
    }
    const json* available = leaf(m, "Total Memory", "Data", "Memory Available");
    const float memAvailable = available ? numberAt(*available, "value") * 1000000 : 0.0f;
    if (const json* used = leaf(m, "Total Memory", "Data", "Memory Used")) {
        s.memUsed = numberAt(*used, "value") * 1000000;
        s.memTotal = memAvailable + s.memUsed;
    } else {
        const json* total = leaf(m, "Total Memory", "Data", "Memory Total");
        s.memTotal = total ? numberAt(*total, "value") * 1000000 : 0.0f;
        s.memUsed = s.memTotal - memAvailable;
    }
    return s;
}

// One row per parameter of the "after" snapshot (system memory left out) with
// its value before, after and the relative change in percent. A parameter
// missing before is compared with itself; a value before of 0 gives no change.
json comparisonRows(const json& before, const json& after) {
    json rows = json::array();
    if (!after.is_object()) return rows;
    for (const auto& [hwName, groups] : after.items()) {
        if (hwName == "time" || hwName == "date" || hwName == "Total Memory" || hwName == "Virtual Memory" ||
            !groups.is_object())
            continue;
        for (const auto& [group, names] : groups.items()) {
            if (!names.is_object()) continue;
            for (const auto& [name, p] : names.items()) {
                const float valueAfter = numberAt(p, "value");
                const json* old = leaf(before, hwName, group, name);
                const bool haveBefore = old && old->is_object() && old->contains("value") &&
                                        old->at("value").is_number();
                const float valueBefore = haveBefore ? old->at("value").get<float>() : valueAfter;
                const float change =
                    valueBefore >= 0.000001f ? (valueAfter - valueBefore) / valueBefore * 100.0f : 0.0f;
                rows.push_back({{"hwname", hwName},
                                {"pgroup", group},
                                {"pname", name},
                                {"value_after", static_cast<double>(valueAfter)},
                                {"value_before", static_cast<double>(valueBefore)},
                                {"value_diff", static_cast<double>(change)}});
            }
        }
    }
    return rows;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

json loadStoredDocument(const std::string& entry, bool (*acceptable)(const json&), std::size_t maxBytes) {
    const std::vector<std::string> stored = CacheService::doCacheRead(entry, maxBytes);
    if (stored.empty()) return nullptr;
    json document;
    std::string error;
    if (jsontext::parse(stored.front(), document, &error) && acceptable(document)) return document;
    if (error.empty()) error = "unexpected content";
    CacheService::doCacheSetAside(entry, error);
    return nullptr;
}

// Why a path cannot be tracked (an empty text when it can): the page sends it,
// and every tracked path must stay removable through the statistics answer's
// hexadecimal form within the route's body bound.
std::string pathRefusal(const std::string& path) {
    if (path.size() > kMaxPathBytes)
        return "The application path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
    if (path.find('\0') != std::string::npos) return "The application path holds a NUL byte";
    if (jsontext::validUtf8(path) != path) return "The application path is not valid UTF-8 text";
    return std::string();
}

void doLoadApplications() {
    json loaded = loadStoredDocument(kAppsEntry, isApplicationDocument, kMaxDocumentBytes);
    // A removed application left as a null member by an older version is
    // dropped (it would be handed to the process reader every cycle and
    // stored for good), and so is a path stored by an older version that
    // could not be added today (too long to be removed from the page, a NUL,
    // bytes that are not UTF-8). The document is stored without them at the
    // next minute.
    if (loaded.is_object()) {
        std::size_t removed = 0;
        for (auto it = loaded.begin(); it != loaded.end();) {
            if (it->is_null()) {
                ++removed;
                it = loaded.erase(it);
                continue;
            }
            const std::string refusal = pathRefusal(it.key());
            if (refusal.empty()) {
                ++it;
                continue;
            }
            Utilities::Log("history", {"Tracked application dropped at load:", refusal}, Utilities::LogWarning,
                           kLogLevel);
            it = loaded.erase(it);
        }
        if (removed > 0)
            Utilities::Log("history",
                           {"Removed applications dropped from the tracked applications at load:",
                            std::to_string(removed)},
                           Utilities::LogInfo, kLogLevel);
    }
    std::lock_guard<std::mutex> lock(M);
    Applications = std::move(loaded);
}

namespace {

// Writes the document as it is now; storeMutex must be held. A write that
// failed after its new file was put in place (the folder could not be
// flushed) has stored the document: the next start loads it. inPlace tells
// that case.
bool storeHeld(std::string* error, bool* inPlace = nullptr) {
    if (inPlace) *inPlace = false;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(M);
        text = jsontext::dump(Applications);
    }
    if (CacheService::doCacheWriteRecord(kAppsEntry, text, error)) return true;
    std::string encoded;
    if (!records::encode(kAppsEntry, {text}, true, encoded) ||
        !file_io::holds(CacheService::getCacheEntryPath(kAppsEntry), encoded))
        return false;
    if (inPlace) *inPlace = true;
    return true;
}

// A change of one application's member that a page asked for: made under M,
// stored, and undone when the store fails (the old file then stays), so that
// what the page is told tracked is what the next start loads. before is the
// member's old value, nothing when the key was absent.
bool storeOrUndo(const std::string& key, std::optional<json> before, std::string* error) {
    std::string why;
    bool inPlace = false;
    if (storeHeld(&why, &inPlace)) {
        if (inPlace)
            routeLines().log("unflushed", "history", {"Tracked applications stored, but not yet safe on disk:", why},
                             Utilities::LogError, kLogLevel);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(M);
        if (before) {
            if (!Applications.is_object()) Applications = json::object();
            Applications[key] = std::move(*before);
        } else if (Applications.is_object()) {
            Applications.erase(key);
        }
    }
    if (error) *error = "The tracked applications could not be stored: " + why;
    routeLines().log("not stored", "history", {"Tracked applications not stored:", why}, Utilities::LogError,
                     kLogLevel);
    return false;
}

}  // namespace

void doStoreApplications() {
    std::lock_guard<std::mutex> store(storeMutex);
    // Stored every minute: a failure is logged once until a store succeeds again.
    static LogRate failures(LogRate::Once);
    std::string error;
    if (storeHeld(&error))
        failures.forget("store");
    else
        failures.log("store", "history", {"Tracked applications not stored:", error}, Utilities::LogError, kLogLevel);
}

}  // namespace global_history

using global_history::Applications;
using global_history::M;

std::vector<std::string> GlobalHistory::getApplicationList() {
    std::lock_guard<std::mutex> lock(M);
    std::vector<std::string> names;
    if (Applications.is_object()) {
        names.reserve(Applications.size());
        for (auto it = Applications.begin(); it != Applications.end(); ++it) names.push_back(it.key());
    }
    return names;
}

bool GlobalHistory::doAddApplication(const std::string& path, std::string* reason, bool* notStored) {
    if (notStored) *notStored = false;
    // The path comes from the page: only an absolute executable path is tracked
    // ("*" would ask the process reader for every process).
    const char* refusal = nullptr;
    std::string refusalText;
    if (path.empty()) refusal = "The application path is empty";
    else if (path == "*") refusal = "The application path cannot be a wildcard";
    else if (path.front() != '/') refusal = "The application path must be absolute (begin with /)";
    else refusalText = global_history::pathRefusal(path);
    if (refusal) refusalText = refusal;
    const auto refuse = [reason](const std::string& why) {
        global_history::routeLines().log("not added", "history", {"Application not added:", why},
                                         Utilities::LogWarning, global_history::kLogLevel);
        if (reason) *reason = why;
        return false;
    };
    if (!refusalText.empty()) return refuse(refusalText);
    const std::string& key = path;
    // Held from the change to its store, so that an undo never meets another change.
    std::lock_guard<std::mutex> store(global_history::storeMutex);
    std::optional<json> before;
    {
        std::lock_guard<std::mutex> lock(M);
        if (!Applications.is_object()) Applications = json::object();
        const auto existing = Applications.find(key);
        if (existing == Applications.end()) {
            if (Applications.size() >= global_history::kMaxApplications)
                return refuse("At most " + std::to_string(global_history::kMaxApplications) +
                              " applications can be tracked; remove one first");
        } else {
            before = *existing;
        }
        json record = json::object();
        for (const char* member : {"cpu_usage_other", "mem_usage_other", "cpu_usage_max", "mem_usage_max",
                                   "gpu_usage_max", "gpu_mem_usage_max"})
            record[member] = 0.0;
        Applications[key] = std::move(record);
    }
    if (!global_history::storeOrUndo(key, std::move(before), reason)) {
        if (notStored) *notStored = true;
        return false;
    }
    if (reason) reason->clear();
    return true;
}

bool GlobalHistory::doRemoveApplication(const std::string& hexPath, std::string* reason) {
    std::string path;
    if (!global_history::decodeHexPath(hexPath, path)) {
        global_history::routeLines().log("not removed", "history",
                                         {"Application not removed: the path is not valid UTF-16 text"},
                                         Utilities::LogWarning, global_history::kLogLevel);
        return true;
    }
    std::lock_guard<std::mutex> store(global_history::storeMutex);
    std::optional<json> before;
    {
        std::lock_guard<std::mutex> lock(M);
        // A path that is not tracked changes nothing. A removed one is gone
        // from the document: it no longer counts, is stored or is looked for.
        if (!Applications.is_object()) return true;
        const auto found = Applications.find(path);
        if (found == Applications.end()) return true;
        before = std::move(*found);
        Applications.erase(found);
    }
    return global_history::storeOrUndo(path, std::move(before), reason);
}

void GlobalHistory::doUpdateProcessData(const json& processes) {
    static const json noMetrics;
    const auto found = minuteData.find("metrics");
    const json& m = found != minuteData.end() ? *found : noMetrics;
    const global_history::SystemFigures s = global_history::systemFigures(m);

    std::lock_guard<std::mutex> lock(M);
    if (!Applications.is_object()) return;
    for (auto it = Applications.begin(); it != Applications.end(); ++it) {
        json& record = it.value();
        if (!record.is_object()) continue;
        const auto group = processes.is_object() ? processes.find(it.key()) : processes.end();
        if (!processes.is_object() || group == processes.end() || !group->is_object()) {
            record["active"] = false;
            continue;
        }
        const auto countIt = record.find("count");
        const int count = (countIt != record.end() && countIt->is_number_integer() ? countIt->get<int>() : 0) + 1;
        record["count"] = count;

        const float cpu = global_history::numberAt(*group, "cpu_percent");
        const auto memory = group->find("memory_kb");
        const std::int64_t rss = memory != group->end() ? global_history::integerAt(*memory, "rss") : 0;
        const float rssF = static_cast<float>(rss);
        const float gpu = global_history::numberAt(*group, "gpu_engine_percent");
        const std::int64_t gpuMem = global_history::integerAt(*group, "gpu_memory_mb") * 1000;

        doUpdateParameter(record, "cpu_usage_other", s.cpuTotal - cpu, 0, count);
        doUpdateParameter(record, "mem_usage_other", s.memUsed - rssF, 0, count);
        doUpdateParameter(record, "gpu_usage_other", s.gpuLoad - gpu, 0, count);
        doUpdateParameter(record, "gpu_mem_usage_other", s.gpuMemUsed - static_cast<float>(gpuMem), 0, count);
        doUpdateParameter(record, "mem_total", s.memTotal, -1, count);
        doUpdateParameter(record, "gpu_mem_total", s.gpuMemTotal, -1, count);

        doUpdateParameter(record, "cpu_usage_average", cpu, 0, count);
        doUpdateParameter(record, "cpu_usage_min", cpu, 1, count);
        doUpdateParameter(record, "cpu_usage_max", cpu, 2, count);
        doUpdateParameter(record, "mem_usage_average", rssF, 0, count);
        doUpdateParameter(record, "mem_usage_min", static_cast<int>(rss), 1);
        doUpdateParameter(record, "mem_usage_max", static_cast<int>(rss), 2);
        doUpdateParameter(record, "gpu_usage_average", gpu, 0, count);
        doUpdateParameter(record, "gpu_usage_min", gpu, 1, count);
        doUpdateParameter(record, "gpu_usage_max", gpu, 2, count);
        doUpdateParameter(record, "gpu_mem_usage_average", static_cast<float>(gpuMem), 0, count);
        doUpdateParameter(record, "gpu_mem_usage_min", static_cast<int>(gpuMem), 1);
        doUpdateParameter(record, "gpu_mem_usage_max", static_cast<int>(gpuMem), 2);

        const auto active = record.find("active");
        if (active != record.end() && active->is_boolean() && !active->get<bool>()) {
            Utilities::Log("DBG", {it.key() + " ACTIVE"}, Utilities::LogDebug, global_history::kLogLevel, true,
                           "doUpdateProcessData");
            if (lastMinuteData.is_object()) record["metrics_before"] = lastMinuteData.value("metrics", json());
        }
        if (!lastMinuteData.is_null() && m.is_object()) record["metrics_after"] = m;
        record["active"] = true;
    }
}

std::string GlobalHistory::getApplicationStats() {
    std::lock_guard<std::mutex> lock(M);
    json answer = json::array();
    if (Applications.is_object()) {
        for (auto it = Applications.begin(); it != Applications.end(); ++it) {
            const json& record = it.value();
            if (record.is_null()) continue;
            json element = json::object();
            element["name"] = global_history::baseName(it.key());
            element["path"] = Utilities::String2Hex(it.key());

            json info = json::object();
            if (record.is_object()) {
                for (auto member = record.begin(); member != record.end(); ++member)
                    if (member.key() != "metrics_before" && member.key() != "metrics_after")
                        info[member.key()] = member.value();
            }
            for (const char* key : {"cpu_usage_average", "mem_usage_average", "gpu_usage_average",
                                    "gpu_mem_usage_average", "cpu_usage_min", "gpu_usage_min", "mem_usage_min",
                                    "gpu_mem_usage_min"})
                if (!info.contains(key)) info[key] = 0;
            element["info"] = std::move(info);

            json diff = json::array();
            const auto before = record.find("metrics_before");
            const auto after = record.find("metrics_after");
            if (before != record.end() && after != record.end()) diff = global_history::comparisonRows(*before, *after);
            element["diff"] = std::move(diff);
            answer.push_back(std::move(element));
        }
    }
    return answer.empty() ? std::string("null") : jsontext::dump(answer);
}
