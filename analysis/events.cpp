#include "analysis/events.h"

#include <cmath>
#include <functional>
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

// The key of an event made from a journal entry: its type, its name, the
// entry's time and its message, so that an entry read again (after a kill or a
// failed store, before the journal cursor moved on) is not stored twice, while
// the same message logged again later is, and so is another entry of the same
// name logged in the same microsecond (a kernel error printed over several lines).
std::string journalKeyOf(const std::string& hwType, const nlohmann::json& info, const std::string& entryTime) {
    std::string key = "\x01journal";
    key += '\0';
    key += keyOf(hwType, textOf(info, "name"), 0);
    key += '\0';
    key += entryTime;
    key += '\0';
    key += textOf(info, "full_message");
    return key;
}

// The journal entry time of an info that is always stored ("type"); empty
// when it is not such an info or carries no time.
std::string entryTimeOf(const nlohmann::json& info) {
    if (!info.is_object() || !info.contains("type")) return std::string();
    return textOf(info, "entry_time");
}

std::uint64_t hashOf(const std::string& key) { return static_cast<std::uint64_t>(std::hash<std::string>()(key)); }

// The key under which a stored record blocks its repeats: its device type,
// its info's name and its info's level (0 when the info has none); for a
// journal event with its entry time, the journal key. Empty for a record that
// cannot be compared (no text "hw_type" or no "info" object).
std::string storedKey(const nlohmann::json& record) {
    if (!record.is_object()) return std::string();
    auto type = record.find("hw_type");
    auto info = record.find("info");
    if (type == record.end() || !type->is_string() || info == record.end() || !info->is_object())
        return std::string();
    const std::string entryTime = entryTimeOf(*info);
    if (!entryTime.empty()) return journalKeyOf(type->get<std::string>(), *info, entryTime);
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
    doClear();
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
        doClear();
        Utilities::Log(Module,
                       {"Error loading events:", error,
                        "- starting with an empty list, the stored text is kept in events-damaged"},
                       0, LogLevel);
        CacheService::doCacheSetAside(EventsEntry, error);
        return;
    }
    listExists = true;
    doBuildList(false);
    dirty = false;
    if (skip > 0)
        Utilities::Log(Module, {"Event list holds", std::to_string(elements.size()), "records; keeping the newest",
                                std::to_string(MaxEvents)},
                       1, LogLevel);
}

bool EventManager::doSaveData() {
    std::string error;
    const std::shared_ptr<const std::string> text = getEventListShared();
    if (!CacheService::doCacheWriteRecord(EventsEntry, *text, &error)) {
        if (!writeFailureLogged)
            Utilities::Log(Module, {"Error storing events:", error, "- they are kept and stored again later"}, 0,
                           LogLevel);
        writeFailureLogged = true;
        lastFailureMs = clockseam::monotonicMs();
        return false;
    }
    if (writeFailureLogged) Utilities::Log(Module, {"Events stored again"}, 2, LogLevel);
    writeFailureLogged = false;
    dirty = false;
    return true;
}

void EventManager::doClear() {
    listExists = false;
    listText.reset();
    index.clear();
    pending.clear();
    unannounced.clear();
    repeatKeys.clear();
}

void EventManager::doAppend(std::string text, const std::string& key) {
    Pending record;
    record.text = std::move(text);
    record.keyed = !key.empty();
    record.hash = hashOf(key);
    // Only a batch compares new records with each other by their keys.
    if (batchOpen) record.key = key;
    if (record.keyed) ++repeatKeys[record.hash];
    pending.push_back(std::move(record));
}

void EventManager::doForgetKey(const Stored& record) {
    if (!record.keyed) return;
    auto it = repeatKeys.find(record.key);
    if (it != repeatKeys.end() && --it->second == 0) repeatKeys.erase(it);
}

void EventManager::doBuildList(bool announce) {
    if (pending.empty()) return;
    // The bounds, counted over the records kept and the new ones.
    std::size_t count = index.size() + pending.size();
    std::size_t bytes = 2;
    if (!index.empty()) bytes += index.back().begin + index.back().size - index.front().begin;
    for (const Pending& record : pending) bytes += record.text.size() + (bytes > 2 ? 1 : 0);
    std::size_t dropped = 0;
    while ((count > MaxEvents || bytes > MaxListBytes) && !index.empty()) {
        bytes -= index.front().size + (count > 1 ? 1 : 0);
        doForgetKey(index.front());
        index.pop_front();
        --count;
        ++dropped;
    }
    // New records alone beyond the bounds: the newest of them are kept.
    std::size_t firstNew = 0;
    while ((count > MaxEvents || bytes > MaxListBytes) && count > 1) {
        bytes -= pending[firstNew].text.size() + 1;
        Stored forget;
        forget.keyed = pending[firstNew].keyed;
        forget.key = pending[firstNew].hash;
        doForgetKey(forget);
        ++firstNew;
        --count;
        ++dropped;
    }
    if (dropped > 0 && !dropLogged) {
        dropLogged = true;
        Utilities::Log(Module,
                       {"Event list is full:", std::to_string(MaxEvents), "records or",
                        std::to_string(MaxListBytes / (1024 * 1024)), "MiB are kept, the oldest are dropped"},
                       1, LogLevel);
    }

    std::string out;
    out.reserve(bytes);
    out += '[';
    if (!index.empty()) {
        const std::size_t from = index.front().begin;
        out.append(*listText, from, index.back().begin + index.back().size - from);
        for (Stored& record : index) record.begin = record.begin - from + 1;
    }
    for (std::size_t i = firstNew; i < pending.size(); ++i) {
        Pending& record = pending[i];
        if (out.size() > 1) out += ',';
        Stored stored;
        stored.begin = out.size();
        stored.size = record.text.size();
        stored.keyed = record.keyed;
        stored.key = record.hash;
        index.push_back(stored);
        out += record.text;
        if (announce) unannounced.push_back(std::move(record.text));
    }
    out += ']';
    pending.clear();
    while (unannounced.size() > MaxEvents) unannounced.pop_front();
    listText = std::make_shared<const std::string>(std::move(out));
    listExists = true;
    dirty = true;
}

bool EventManager::doCommit() {
    if (pending.empty() && !dirty) return true;
    if (pending.empty() && writeFailureLogged && clockseam::monotonicMs() - lastFailureMs < RetryMs) return false;
    doBuildList(true);
    if (!doSaveData()) return false;
    std::deque<std::string> stored;
    stored.swap(unannounced);
    if (onNewEvent)
        for (const std::string& text : stored) onNewEvent(text);
    return true;
}

bool EventManager::isRepeat(const std::string& key) const {
    const std::uint64_t hash = hashOf(key);
    if (repeatKeys.count(hash) == 0) return false;
    for (const Pending& record : pending)
        if (record.keyed && record.hash == hash && record.key == key) return true;
    // Hashes match: compare the stored records' own keys.
    for (const Stored& record : index) {
        if (!record.keyed || record.key != hash) continue;
        nlohmann::json parsed;
        if (jsontext::parse(std::string_view(*listText).substr(record.begin, record.size), parsed) &&
            storedKey(parsed) == key)
            return true;
    }
    return false;
}

void EventManager::doGenerateEvent(int type, const std::string& hwName, const std::string& hwType,
                                   const nlohmann::json& info) {
    const bool alwaysStore = info.is_object() && info.contains("type");
    const std::string entryTime = entryTimeOf(info);
    if (!entryTime.empty()) {
        if (isRepeat(journalKeyOf(hwType, info, entryTime))) return;
    } else if (!alwaysStore && isRepeat(keyOf(hwType, textOf(info, "name"), type))) {
        return;
    }

    nlohmann::json record = nlohmann::json::object();
    record["timestamp"] = clockseam::wallMs() / 1000;
    record["type_id"] = type;
    record["hw_type"] = hwType;
    record["hw_name"] = hwName;
    record["info"] = info;
    std::string text = jsontext::dump(record);
    doAppend(std::move(text), storedKey(record));
    if (!batchOpen) doCommit();
}

bool EventManager::doStoreBatch(const std::function<void()>& raise) {
    if (batchOpen) {
        raise();
        return true;
    }
    batchOpen = true;
    try {
        raise();
    } catch (...) {
        batchOpen = false;
        doCommit();
        throw;
    }
    batchOpen = false;
    return doCommit();
}

nlohmann::json EventManager::getEventList() const {
    if (!listExists) return nullptr;
    nlohmann::json list = nlohmann::json::array();
    for (const Stored& stored : index) {
        nlohmann::json record;
        if (jsontext::parse(std::string_view(*listText).substr(stored.begin, stored.size), record, nullptr,
                            jsontext::kMaxDepth - 1))
            list.push_back(std::move(record));
    }
    return list;
}

std::string EventManager::getEventListText() const { return *getEventListShared(); }

std::shared_ptr<const std::string> EventManager::getEventListShared() const {
    static const std::shared_ptr<const std::string> null = std::make_shared<const std::string>("null");
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>("[]");
    if (!listExists) return null;
    return listText ? listText : empty;
}

bool EventManager::isUnseenEvents() {
    const std::vector<std::string> stored = CacheService::doCacheRead(EventsSeenEntry);
    return !stored.empty() && stored.front() != "1";
}

void EventManager::doSeeAllEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"1"}); }

void EventManager::doUnseeEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"0"}); }
