#include "analysis/events.h"

#include <cmath>
#include <utility>

#include "analysis/json_elements.h"
#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/utilities.h"

namespace {

const char* const Module = "events";
const char* const EventsEntry = "events";
const char* const EventsSeenEntry = "events-seen";
const int LogLevel = 4;

std::string textOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::string();
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string keyOf(const std::string& hwType, const std::string& name, long long level) {
    std::string key = hwType;
    key += '\0';
    key += name;
    key += '\0';
    key += std::to_string(level);
    return key;
}

// The key under which a stored record blocks its repeats: its device type,
// its info's name and its info's level (0 when the info has none). Empty for a
// record that cannot be compared (no text "hw_type" or no "info" object).
std::string storedKey(const nlohmann::json& record) {
    if (!record.is_object()) return std::string();
    auto type = record.find("hw_type");
    auto info = record.find("info");
    if (type == record.end() || !type->is_string() || info == record.end() || !info->is_object())
        return std::string();
    long long level = 0;
    auto it = info->find("level");
    if (it != info->end() && it->is_number_integer()) level = it->get<long long>();
    else if (it != info->end() && it->is_number_float() && std::fabs(it->get<double>()) < 1e18)
        level = static_cast<long long>(it->get<double>());
    return keyOf(type->get<std::string>(), textOf(*info, "name"), level);
}

}  // namespace

EventManager::EventManager(const NewEventCallback& onNewEvent_) : onNewEvent(onNewEvent_) { doLoadData(); }

EventManager::~EventManager() = default;

void EventManager::doLoadData() {
    listExists = false;
    records.clear();
    repeatKeys.clear();
    const std::vector<std::string> stored = CacheService::doCacheRead(EventsEntry);
    if (stored.empty()) return;
    const std::string& text = stored.front();

    // Read record by record: parsing the whole list at once would build a
    // tree many times the text's size.
    std::vector<std::string_view> elements;
    std::string error;
    bool ok = jsonelements::splitArray(text, elements);
    if (!ok) {
        nlohmann::json other;
        if (jsontext::parse(text, other, &error) && other.is_null()) return;  // no event yet
        if (error.empty()) error = "the stored list is no array";
    }
    const std::size_t skip = elements.size() > MaxEvents ? elements.size() - MaxEvents : 0;
    for (std::size_t i = 0; ok && i < elements.size(); ++i) {
        nlohmann::json record;
        // One level less than for a whole document: the list itself is one.
        ok = jsontext::parse(elements[i], record, &error, jsontext::kMaxDepth - 1);
        if (ok && i >= skip) doAppend(jsontext::dump(record), storedKey(record));
    }
    if (!ok) {
        // A damaged entry must not stop the program: start with an empty list
        // and keep the damaged text aside, so that the next save does not destroy it.
        records.clear();
        repeatKeys.clear();
        Utilities::Log(Module,
                       {"Error loading events:", error,
                        "- starting with an empty list, the stored text is kept in events-damaged"},
                       0, LogLevel);
        CacheService::doCacheSetAside(EventsEntry, error);
        return;
    }
    listExists = true;
    if (skip > 0)
        Utilities::Log(Module, {"Event list holds", std::to_string(elements.size()), "records; keeping the newest",
                                std::to_string(MaxEvents)},
                       1, LogLevel);
}

void EventManager::doSaveData() { CacheService::doCacheWrite(EventsEntry, {getEventListText()}); }

void EventManager::doAppend(std::string text, const std::string& key) {
    records.push_back(std::move(text));
    if (!key.empty()) ++repeatKeys[key];
}

void EventManager::doDropOldest() {
    nlohmann::json oldest;
    if (jsontext::parse(records.front(), oldest)) {
        const std::string key = storedKey(oldest);
        auto it = repeatKeys.find(key);
        if (it != repeatKeys.end() && --it->second == 0) repeatKeys.erase(it);
    }
    records.pop_front();
}

void EventManager::doGenerateEvent(int type, const std::string& hwName, const std::string& hwType,
                                   const nlohmann::json& info) {
    const bool alwaysStore = info.is_object() && info.contains("type");
    if (!alwaysStore && repeatKeys.count(keyOf(hwType, textOf(info, "name"), type)) > 0) return;

    nlohmann::json record = nlohmann::json::object();
    record["timestamp"] = clockseam::wallMs() / 1000;
    record["type_id"] = type;
    record["hw_type"] = hwType;
    record["hw_name"] = hwName;
    record["info"] = info;
    std::string text = jsontext::dump(record);

    while (records.size() >= MaxEvents) {
        if (!dropLogged) {
            dropLogged = true;
            Utilities::Log(Module, {"Event list is full:", std::to_string(MaxEvents), "records are kept, the oldest are dropped"},
                           1, LogLevel);
        }
        doDropOldest();
    }
    listExists = true;
    doAppend(text, storedKey(record));
    doSaveData();
    if (onNewEvent) onNewEvent(text);
}

nlohmann::json EventManager::getEventList() const {
    if (!listExists) return nullptr;
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& text : records) {
        nlohmann::json record;
        if (jsontext::parse(text, record)) list.push_back(std::move(record));
    }
    return list;
}

std::string EventManager::getEventListText() const {
    if (!listExists) return "null";
    std::size_t size = 2;
    for (const std::string& text : records) size += text.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (const std::string& text : records) {
        if (out.size() > 1) out += ',';
        out += text;
    }
    out += ']';
    return out;
}

bool EventManager::isUnseenEvents() {
    const std::vector<std::string> stored = CacheService::doCacheRead(EventsSeenEntry);
    return !stored.empty() && stored.front() != "1";
}

void EventManager::doSeeAllEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"1"}); }

void EventManager::doUnseeEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"0"}); }
