#pragma once
// The system-journal source of the Linux provider. It asks the journal reader
// for the entries of priority error or worse from the watched sources that
// arrived after the stored cursor, 50 at a time, keeps that cursor in the cache
// entry "system-event-reader-last-id" so that a restart continues where the
// last run stopped, and holds the event-source table that the monitor
// annotates and the web page shows.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/provider_results.h"
#include "sources/system_event_reader.h"

// The built-in event-source table: a JSON array of 28 rows with "type",
// "group" and "parameter" (the journal source whose count the row shows).
extern const char* const EventListString;

class EventReader {
public:
    // Entries handed out per call at most.
    static constexpr std::size_t ReadLimit = 50;

    EventReader();

    // The watched journal sources, in order.
    static std::vector<std::string> getWatchedSources();
    // The request for the entries of priority error or worse from these
    // sources after the cursor (the newest ones when it is empty).
    static ler::ReadEventsRequest getRequest(const std::vector<std::string>& sources, const std::string& afterCursor);

    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The new entries, oldest first, and the table. Throws the journal
    // reader's std::runtime_error when the journal cannot be read; the stored
    // cursor then stays as it was. A stored cursor that the journal refuses
    // outright is dropped (logged) and the newest entries are read instead.
    SystemEventsInfoResult getEvents();
    int getListSize() const;

private:
    std::vector<std::string> identifiers;
    std::string lastCursor;
    nlohmann::json eventList;
};
