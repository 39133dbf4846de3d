#pragma once
// The stored list of events the program has raised. New events are saved to
// the cache entry "events" in batches: the events of one journal read or of
// one cycle's readings are added to the list and appended to the entry as one
// record (the JSON array of that batch's events, flushed to disk) before
// anyone hears of them (onNewEvent runs per record after the write). Repeats
// of a stored event are refused, the same journal entry read twice included.
// The list keeps the newest MaxEvents records and at most MaxListBytes of
// text; older ones are dropped. Used by one thread at a time: the main thread
// at start-up, then the processing thread.
//
// The entry is a sequence of records, each a JSON array of events, oldest
// first; the list is the newest events of all of them (an entry of one record
// holding the whole list, as older versions wrote it, is the same format).
// Once the entry holds more than twice the list's bounds it is compacted:
// replaced atomically by one record holding the list. A cut last record (a
// kill during an append) is dropped at load, after the entry has been kept
// aside as "events-damaged"; so is a record that is no list of events, the
// others being kept.
//
// The list is held as the compact texts of its records, shared with the front
// ends (a copy of the list costs a pointer per record, none of their text),
// with a count of the stored records per repeat key. The whole list's text is
// made only where it is needed: a page asking for the list, a compaction.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/event_list.h"
#include "app/log_rate.h"

using NewEventCallback = std::function<void(const std::string&)>;

class EventManager {
public:
    // Newest records kept in the list and in the cache entry "events".
    static constexpr std::size_t MaxEvents = 10000;
    // Most bytes of the list's compact text.
    static constexpr std::size_t MaxListBytes = 8 * 1024 * 1024;
    // After a failed write, a batch without new records writes again only
    // this long after the failure (a full disk costs no rewrite every cycle).
    static constexpr std::int64_t RetryMs = 10000;
    // After a compaction that could not be written (a full disk has room for a
    // batch's record but not for the whole list), batches are appended and the
    // compaction is tried again only this long after the failure.
    static constexpr std::int64_t CompactRetryMs = 5 * 60 * 1000;

    explicit EventManager(const NewEventCallback& onNewEvent);
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Reads every record of "events" and keeps the newest events. Damaged
    // records are logged, the entry is kept as "events-damaged" and rewritten
    // with the good ones.
    void doLoadData();
    // Replaces "events" with the whole list as one record (a compaction).
    // False when it could not be written (logged once until a write succeeds
    // again).
    bool doSaveData();
    // Stores the event unless it repeats a stored one (same device type,
    // parameter name and level; an info with a "type" key is stored unless it
    // carries the "entry_time" of a journal entry already stored under the same
    // type and name), then raises onNewEvent with the record's compact text.
    // Inside doStoreBatch the event waits for the batch's single write.
    void doGenerateEvent(int type, const std::string& hwName, const std::string& hwType, const nlohmann::json& info);
    // Runs raise(), whose doGenerateEvent calls form one batch: the new records
    // are added to the list, "events" is written once, and only then is
    // onNewEvent raised for each, oldest first. When the write fails the
    // records stay in the list in memory, unannounced, and every later batch
    // (an empty one too) writes again; they are announced once a write
    // succeeds (an empty batch retries at most every RetryMs). Returns true
    // when the whole list is on disk. An exception from
    // raise() still stores what was raised before it, then passes on.
    bool doStoreBatch(const std::function<void()>& raise);
    // A copy of the list: null until the first event, then an array of records.
    nlohmann::json getEventList() const;
    // The compact text of getEventList(), built without parsing the records.
    std::string getEventListText() const;
    // The list as the front ends take it: made once per change of the list,
    // shared, and unchanged for as long as it is held.
    std::shared_ptr<const EventList> getEventListShared() const;

    // "events-seen": true when it holds a first record other than "1".
    static bool isUnseenEvents();
    static void doSeeAllEvents();
    static void doUnseeEvents();

private:
    struct Stored {
        EventList::Record text;  // the record's compact text
        std::uint64_t key = 0;  // hash of the repeat key
        bool keyed = false;     // false: a record that cannot be compared
    };
    struct Pending {
        std::string text;
        std::string key;        // the repeat key, kept while a batch is open
        std::uint64_t hash = 0;  // hash of the repeat key
        bool keyed = false;     // false: cannot be compared
    };

    void doAppend(std::string text, const std::string& key);
    void doClear();
    // Adds a loaded record to the end of the list.
    void doLoadRecord(const std::string& text, const std::string& key);
    // Drops the oldest loaded records beyond the bounds.
    void doTrimLoaded();
    // Writes the records not yet on disk: appended as one record, or the whole
    // list when the entry is due for compaction or is not what was written last.
    bool doWriteNew();
    bool doReportWrite(bool ok, const std::string& error);
    // Replaces "events" with the whole list; false with the reason when it
    // could not be written (the old entry stays).
    bool doWriteWhole(std::string& error);
    // Moves the pending records into the list, dropping the oldest records
    // beyond the bounds; announce: they wait for a successful write.
    void doBuildList(bool announce);
    bool doCommit();
    bool isRepeat(const std::string& key) const;
    void doForgetKey(const Stored& record);

    NewEventCallback onNewEvent;
    bool listExists = false;  // false: the list is null (no event yet)
    std::deque<Stored> index;      // records of the list, oldest first
    std::size_t listBytes = 2;     // size of the list's text: "[" records and commas "]"
    mutable std::shared_ptr<const EventList> published;  // the list as last handed out; reset by a change
    std::vector<Pending> pending;  // raised in the open batch, not yet in the list
    std::deque<EventList::Record> unannounced;  // in the list, but not yet written
    std::unordered_map<std::uint64_t, std::size_t> repeatKeys;  // key hash -> records with it
    bool batchOpen = false;
    bool rewriteNeeded = false;     // "events" must be replaced by the whole list
    std::size_t fileEvents = 0;     // events in the records of "events"
    long long fileBytes = -1;       // size of "events" after the last write (-1: none)
    bool dropLogged = false;
    bool writeFailureLogged = false;
    std::int64_t lastFailureMs = 0;  // monotonic time of the last failed write
    bool compactDeferred = false;    // a compaction failed; appending until compactRetryMs
    std::int64_t compactRetryMs = 0;  // monotonic time of the next compaction attempt
    LogRate compactLines{LogRate::Once};
};
