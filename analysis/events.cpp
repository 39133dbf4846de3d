#include "analysis/events.h"

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/utilities.h"

namespace {

const char* const EventsEntry = "events";
const char* const EventsSeenEntry = "events-seen";

std::string textOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::string();
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

EventManager::EventManager(const NewEventCallback& onNewEvent_) : onNewEvent(onNewEvent_) { doLoadData(); }

EventManager::~EventManager() = default;

void EventManager::doLoadData() {
    const std::vector<std::string> records = CacheService::doCacheRead(EventsEntry);
    if (records.empty()) return;
    // A damaged entry must not stop the program: start with an empty list and
    // keep the damaged text aside, so that the next save does not destroy it.
    nlohmann::json parsed = nlohmann::json::parse(records.front(), nullptr, false);
    if (parsed.is_array() || parsed.is_null()) {
        storedEvents = std::move(parsed);
        return;
    }
    Utilities::Log("events", {"Error loading events: the stored list is damaged; starting with an empty list"}, 0, 4);
    CacheService::doCacheWrite(std::string(EventsEntry) + "-damaged", records);
    storedEvents = nullptr;
}

void EventManager::doSaveData() { CacheService::doCacheWrite(EventsEntry, {storedEvents.dump()}); }

bool EventManager::isRepeat(int type, const std::string& hwType, const nlohmann::json& info) const {
    if (!storedEvents.is_array()) return false;
    const std::string name = textOf(info, "name");
    for (const nlohmann::json& event : storedEvents) {
        if (!event.is_object()) continue;
        if (textOf(event, "hw_type") != hwType) continue;
        auto storedInfo = event.find("info");
        if (storedInfo == event.end() || !storedInfo->is_object()) continue;
        if (textOf(*storedInfo, "name") != name) continue;
        int level = 0;
        auto levelIt = storedInfo->find("level");
        if (levelIt != storedInfo->end() && levelIt->is_number()) level = levelIt->get<int>();
        if (level == type) return true;
    }
    return false;
}

void EventManager::doGenerateEvent(int type, const std::string& hwName, const std::string& hwType,
                                   const nlohmann::json& info) {
    const bool alwaysStore = info.is_object() && info.contains("type");
    if (!alwaysStore && isRepeat(type, hwType, info)) return;

    nlohmann::json record = nlohmann::json::object();
    record["timestamp"] = clockseam::wallMs() / 1000;
    record["type_id"] = type;
    record["hw_type"] = hwType;
    record["hw_name"] = hwName;
    record["info"] = info;

    if (!storedEvents.is_array()) storedEvents = nlohmann::json::array();
    storedEvents.push_back(record);
    doSaveData();
    if (onNewEvent) onNewEvent(record.dump());
}

nlohmann::json EventManager::getEventList() const { return storedEvents; }

bool EventManager::isUnseenEvents() {
    const std::vector<std::string> records = CacheService::doCacheRead(EventsSeenEntry);
    return !records.empty() && records.front() != "1";
}
