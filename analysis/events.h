#pragma once
// The stored list of events the program has raised. Each new event is saved to
// the cache entry "events" at once, repeats of a stored event are refused, and
// every stored event is reported through onNewEvent. Used by one thread at a
// time: the main thread at start-up, then the processing thread.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

using NewEventCallback = std::function<void(const std::string&)>;

class EventManager {
public:
    explicit EventManager(const NewEventCallback& onNewEvent);
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    void doLoadData();
    void doSaveData();
    // Stores the event unless it repeats a stored one, then raises onNewEvent
    // with the record's compact text.
    void doGenerateEvent(int type, const std::string& hwName, const std::string& hwType, const nlohmann::json& info);
    // A copy of the list: null until the first event, then an array of records.
    nlohmann::json getEventList() const;
    // True when "events-seen" holds a first record other than "1".
    static bool isUnseenEvents();

private:
    bool isRepeat(int type, const std::string& hwType, const nlohmann::json& info) const;

    NewEventCallback onNewEvent;
    nlohmann::json storedEvents;
};
