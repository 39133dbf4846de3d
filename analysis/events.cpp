#include "analysis/events.h"

#include <malloc.h>
#include <sys/stat.h>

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

EventManager::EventManager(const NewEventCallback& onNewEvent_) : onNewEvent(onNewEvent_) {
    // The list text (megabytes) is replaced at every stored batch. It is left
    // to the allocator's own heap: giving each text a mapping of its own
    // returns a replaced one at once but costs a fresh mapping's page faults
    // per batch, several times the batch's own work.
    doLoadData();
}

EventManager::~EventManager() = default;

void EventManager::doLoadData() {
    doClear();
    rewriteNeeded = false;
    fileEvents = 0;
    // First pass: the size of every stored event, oldest first, so that only
    // the newest are parsed. Damage in the file (a cut last record, a broken
    // length) and records that hold no list of events are found in this one
    // pass; the store then keeps the entry aside whole as "events-damaged" and
    // rewrites it with the good records, once.
    std::vector<std::uint32_t> sizes;
    std::vector<std::string_view> elements;
    bool anyList = false;
    std::string damage;
    const CacheService::RecordJudge judge = [&elements](const std::string& text, std::string& why) {
        elements.clear();
        // The whole record must parse (its events are parsed one at a time later).
        if (jsontext::nestingDepth(text) <= jsontext::kMaxDepth && nlohmann::json::accept(text)) {
            if (jsonelements::splitArray(text, elements) || text == "null") return CacheService::Verdict::Keep;
            why = "a stored record is no list";
            return CacheService::Verdict::Damaged;
        }
        nlohmann::json ignored;
        jsontext::parse(text, ignored, &why);
        return CacheService::Verdict::Damaged;
    };
    CacheService::doCacheFilter(
        EventsEntry,
        [&](const std::string& text, std::string& why) {
            // Called again for every record when the entry is repaired.
            const CacheService::Verdict verdict = judge(text, why);
            if (verdict == CacheService::Verdict::Damaged && damage.empty()) damage = why;
            return verdict;
        },
        [&](std::string& text) {
            elements.clear();
            if (jsonelements::splitArray(text, elements)) {
                anyList = true;
                for (const std::string_view element : elements) sizes.push_back(static_cast<std::uint32_t>(element.size()));
            }
            return true;
        },
        CacheService::kMaxEntryBytes);
    fileEvents = sizes.size();

    // The newest events within the bounds (their stored sizes; the exact
    // bound is applied to the text built).
    std::size_t keepFrom = sizes.size();
    std::size_t bytes = 2;
    while (keepFrom > 0 && sizes.size() - keepFrom < MaxEvents) {
        const std::size_t more = sizes[keepFrom - 1] + (bytes > 2 ? 1 : 0);
        if (bytes + more > MaxListBytes && keepFrom < sizes.size()) break;
        bytes += more;
        --keepFrom;
    }

    if (!damage.empty())
        Utilities::Log(Module, {"Error loading events:", damage, "- the damaged records were dropped"}, 0, LogLevel);

    // Second pass: the kept events, parsed one at a time into the list. A
    // record holding an event that does not parse (the entry changed since the
    // first pass) is dropped whole.
    std::size_t damagedRecords = 0;
    std::size_t at = 0;
    if (keepFrom < sizes.size()) {
        CacheService::doCacheReadEach(EventsEntry, [&](std::string& text) {
            elements.clear();
            if (!jsonelements::splitArray(text, elements)) return true;  // counted in the first pass
            const std::size_t first = at;
            at += elements.size();
            if (at <= keepFrom) return true;
            const std::size_t marked = index.size();
            for (std::size_t i = first < keepFrom ? keepFrom - first : 0; i < elements.size(); ++i) {
                nlohmann::json record;
                std::string error;
                // One level less than for a whole document: the list itself is one.
                if (!jsontext::parse(elements[i], record, &error, jsontext::kMaxDepth - 1)) {
                    while (index.size() > marked) {
                        doForgetKey(index.back());
                        listBytes -= index.back().text->size() + (index.size() > 1 ? 1 : 0);
                        index.pop_back();
                    }
                    if (damagedRecords++ == 0)
                        Utilities::Log(Module, {"Error loading events:", error, "- the record holding it was dropped"},
                                       0, LogLevel);
                    return true;
                }
                doLoadRecord(jsontext::dump(record), storedKey(record));
            }
            return true;
        }, CacheService::Damage::Repair, CacheService::kMaxEntryBytes);
    }
    listExists = anyList && (damagedRecords == 0 || !index.empty());
    doTrimLoaded();
    fileBytes = -1;
    struct stat st {};
    if (::stat(CacheService::getCacheEntryPath(EventsEntry).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fileBytes = static_cast<long long>(st.st_size);

#ifdef __GLIBC__
    // The records read at load were large, short-lived blocks: give the pages
    // they leave free back, so that the list costs about its own text.
    if (fileEvents > 0) malloc_trim(0);
#endif
}

namespace {

// A record's own text, its buffer no larger than the text (a dumped or moved
// text may carry spare capacity, kept for as long as the record is).
EventList::Record recordOf(const std::string& text) {
    return std::make_shared<const std::string>(text.data(), text.size());
}

}  // namespace

void EventManager::doLoadRecord(const std::string& text, const std::string& key) {
    Stored stored;
    stored.text = recordOf(text);
    stored.keyed = !key.empty();
    stored.key = hashOf(key);
    if (stored.keyed) ++repeatKeys[stored.key];
    listBytes += text.size() + (index.empty() ? 0 : 1);
    index.push_back(std::move(stored));
    published.reset();
}

void EventManager::doTrimLoaded() {
    while (listBytes > MaxListBytes && index.size() > 1) {
        listBytes -= index.front().text->size() + 1;
        doForgetKey(index.front());
        index.pop_front();
    }
    published.reset();
}

bool EventManager::doSaveData() {
    std::string error;
    const bool ok = doWriteWhole(error);
    return doReportWrite(ok, error);
}

bool EventManager::doWriteWhole(std::string& error) {
    // The list's text exists only while it is written.
    if (!CacheService::doCacheWriteRecord(EventsEntry, getEventListText(), &error)) return false;
    fileEvents = index.size();
    rewriteNeeded = false;
    if (compactDeferred) Utilities::Log(Module, {"Events compacted again"}, Utilities::LogInfo, LogLevel);
    compactDeferred = false;
    compactLines.forget("compact");
    return true;
}

bool EventManager::doReportWrite(bool ok, const std::string& error) {
    if (!ok) {
        if (!writeFailureLogged)
            Utilities::Log(Module, {"Error storing events:", error, "- they are kept and stored again later"}, 0,
                           LogLevel);
        writeFailureLogged = true;
        lastFailureMs = clockseam::monotonicMs();
        // A failed append is cut back and a failed replacement leaves the old
        // entry: the entry is still what was written last.
        return false;
    }
    struct stat st {};
    fileBytes = ::stat(CacheService::getCacheEntryPath(EventsEntry).c_str(), &st) == 0 && S_ISREG(st.st_mode)
                    ? static_cast<long long>(st.st_size)
                    : -1;
    if (writeFailureLogged) Utilities::Log(Module, {"Events stored again"}, 2, LogLevel);
    writeFailureLogged = false;
    return true;
}

bool EventManager::doWriteNew() {
    std::size_t recordBytes = 2;
    for (const EventList::Record& text : unannounced) recordBytes += text->size() + 1;
    struct stat st {};
    const std::string path = CacheService::getCacheEntryPath(EventsEntry);
    // An entry changed behind the program's back (removed, cut, replaced) is
    // written whole, so that it holds the list again.
    const bool asWritten = fileBytes >= 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           static_cast<long long>(st.st_size) == fileBytes;
    if (rewriteNeeded || !asWritten) return doSaveData();
    const bool compactionDue = fileEvents + unannounced.size() > 2 * MaxEvents ||
                               static_cast<std::size_t>(fileBytes) + 4 + recordBytes > 2 * MaxListBytes;
    const std::int64_t now = clockseam::monotonicMs();
    if (compactionDue && (!compactDeferred || now >= compactRetryMs)) {
        std::string error;
        if (doWriteWhole(error)) return doReportWrite(true, error);
        // The whole list needs room for a second copy of it while it is
        // replaced; the batch's own record may still fit. Storing the batch
        // matters more than the entry's size: append it, and compact later.
        compactDeferred = true;
        compactRetryMs = now + CompactRetryMs;
        compactLines.log("compact", Module,
                         {"Events could not be compacted:", error, "- new events are appended, compacting is tried",
                          "again every", std::to_string(CompactRetryMs / 60000), "minutes"},
                         Utilities::LogWarning, LogLevel);
    }
    if (unannounced.empty()) return true;

    std::string record;
    record.reserve(recordBytes);
    record += '[';
    for (const EventList::Record& text : unannounced) {
        if (record.size() > 1) record += ',';
        record += *text;
    }
    record += ']';
    std::string error;
    const bool ok = CacheService::doCacheWriteA(EventsEntry, {record}, &error, true);
    if (ok) fileEvents += unannounced.size();
    return doReportWrite(ok, error);
}

void EventManager::doClear() {
    listExists = false;
    index.clear();
    listBytes = 2;
    published.reset();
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
    std::size_t bytes = listBytes;
    for (const Pending& record : pending) bytes += record.text.size() + (bytes > 2 ? 1 : 0);
    std::size_t dropped = 0;
    while ((count > MaxEvents || bytes > MaxListBytes) && !index.empty()) {
        bytes -= index.front().text->size() + (count > 1 ? 1 : 0);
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

    for (std::size_t i = firstNew; i < pending.size(); ++i) {
        Pending& record = pending[i];
        Stored stored;
        stored.text = recordOf(record.text);
        stored.keyed = record.keyed;
        stored.key = record.hash;
        if (announce) unannounced.push_back(stored.text);
        index.push_back(std::move(stored));
    }
    listBytes = bytes;
    pending.clear();
    while (unannounced.size() > MaxEvents) unannounced.pop_front();
    published.reset();
    listExists = true;
}

bool EventManager::doCommit() {
    if (pending.empty() && unannounced.empty() && !rewriteNeeded) return true;
    if (pending.empty() && writeFailureLogged && clockseam::monotonicMs() - lastFailureMs < RetryMs) return false;
    doBuildList(true);
    if (!doWriteNew()) return false;
    std::deque<EventList::Record> stored;
    stored.swap(unannounced);
    if (onNewEvent)
        for (const EventList::Record& text : stored) onNewEvent(*text);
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
        if (jsontext::parse(*record.text, parsed) && storedKey(parsed) == key) return true;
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
        if (jsontext::parse(*stored.text, record, nullptr, jsontext::kMaxDepth - 1))
            list.push_back(std::move(record));
    }
    return list;
}

std::string EventManager::getEventListText() const { return getEventListShared()->text(); }

std::shared_ptr<const EventList> EventManager::getEventListShared() const {
    static const std::shared_ptr<const EventList> null = std::make_shared<const EventList>();
    if (!listExists) return null;
    if (!published) {
        std::vector<EventList::Record> records;
        records.reserve(index.size());
        for (const Stored& stored : index) records.push_back(stored.text);
        published = std::make_shared<const EventList>(std::move(records));
    }
    return published;
}

bool EventManager::isUnseenEvents() {
    const std::vector<std::string> stored = CacheService::doCacheRead(EventsSeenEntry);
    return !stored.empty() && stored.front() != "1";
}

void EventManager::doSeeAllEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"1"}); }

void EventManager::doUnseeEvents() { CacheService::doCacheWrite(EventsSeenEntry, {"0"}); }
