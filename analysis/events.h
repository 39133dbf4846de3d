#pragma once
// The stored list of events the program has raised. Each new event is saved to
// the cache entry "events" at once, repeats of a stored event are refused, and
// every stored event is reported through onNewEvent. The list keeps the newest
// MaxEvents records; older ones are dropped. Used by one thread at a time: the
// main thread at start-up, then the processing thread.
//
// Records are held as their compact texts (a hardware event carries its whole
// parameter with its history, so a parsed list of thousands would cost many
// times the memory), with a count of the stored records per repeat key.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

using NewEventCallback = std::function<void(const std::string&)>;

class EventManager {
public:
    // Newest records kept in the list and in the cache entry "events".
    static constexpr std::size_t MaxEvents = 10000;

    explicit EventManager(const NewEventCallback& onNewEvent);
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Reads "events"; a damaged entry is logged, copied to "events-damaged" and
    // the list starts empty.
    void doLoadData();
    // Writes the whole list to "events" as one compact text.
    void doSaveData();
    // Stores the event unless it repeats a stored one (same device type,
    // parameter name and level; an info with a "type" key is always stored),
    // then raises onNewEvent with the record's compact text.
    void doGenerateEvent(int type, const std::string& hwName, const std::string& hwType, const nlohmann::json& info);
    // A copy of the list: null until the first event, then an array of records.
    nlohmann::json getEventList() const;
    // The compact text of getEventList(), built without parsing the records.
    std::string getEventListText() const;

    // "events-seen": true when it holds a first record other than "1".
    static bool isUnseenEvents();
    static void doSeeAllEvents();
    static void doUnseeEvents();

private:
    void doAppend(std::string text, const std::string& key);
    void doDropOldest();

    NewEventCallback onNewEvent;
    bool listExists = false;           // false: the list is null (no event yet)
    std::deque<std::string> records;   // compact texts, oldest first
    std::unordered_map<std::string, std::size_t> repeatKeys;  // key -> stored records with it
    bool dropLogged = false;
};
