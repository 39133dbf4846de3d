#pragma once
// The system-journal source of the Linux provider. It asks the journal reader
// for the entries of priority error or worse from the watched sources that
// arrived after the stored cursor, 50 at a time, keeps that cursor in the cache
// entry "system-event-reader-last-id" so that a restart continues where the
// last run stopped, and holds the event-source table that the monitor
// annotates and the web page shows.
//
// Store, then advance: a read does not move the cursor. It hands back the
// position after its entries (SystemEventsInfoResult::cursor), and the caller
// commits that position with doCommitCursor once the entries' events are
// stored. Until then every read starts from the same place again, so a kill or
// a failed store between the two reads the same entries once more instead of
// losing them. After the first read there is always a position (the journal's
// tail when nothing matched), so later entries are read in order, none skipped.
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

    // The new entries after the committed cursor, oldest first, the table, and
    // the position to commit once they are stored. Throws the journal reader's
    // std::runtime_error when the journal cannot be read. A stored cursor that
    // the journal refuses outright is dropped (logged) and the newest entries
    // are read instead. Writes nothing.
    SystemEventsInfoResult getEvents();
    // Moves the cursor to a position that getEvents handed out and stores it in
    // "system-event-reader-last-id". The cursor moves on in memory even when
    // the entry cannot be written (logged once until a write succeeds again):
    // the entries were stored, and a restart that reads them again stores
    // none of them twice. False when the write failed.
    bool doCommitCursor(const std::string& cursor);
    // The committed cursor.
    const std::string& getCursor() const { return lastCursor; }
    int getListSize() const;

private:
    std::vector<std::string> identifiers;
    std::string lastCursor;
    nlohmann::json eventList;
    // The last read found the journal empty (no position at all): the next
    // read starts from its head rather than taking only its newest entries.
    bool journalWasEmpty = false;
    // The last read that was not committed: the cursor it started from and
    // how many entries it handed out.
    std::string uncommittedFrom;
    bool uncommittedFromHead = false;
    std::size_t uncommittedCount = 0;
    bool writeFailureLogged = false;
};
