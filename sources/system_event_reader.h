#pragma once
// Reads entries of the system journal through sd-journal: the entries that
// match the request's scopes, priorities and source names, oldest first, either
// the newest ones or those after a cursor, with the cursor of the newest entry
// read. Every call opens and closes the journal; one mutex serialises all
// journal access. A failing journal call throws a std::runtime_error whose text
// names the call and the system error.
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "sources/system_event_info.h"

namespace ler {

struct ReadEventsRequest {
    // 0 = system services (_SYSTEMD_SLICE=system.slice), 1 = the program's own
    // user (_UID=euid), 2 = kernel messages (_TRANSPORT=kernel); others add nothing.
    std::vector<int> scopes;
    std::vector<int> priorities;           // PRIORITY=n
    std::vector<std::string> identifiers;  // SYSLOG_IDENTIFIER, _COMM, _SYSTEMD_UNIT each
    std::size_t limit = 1000;
    std::string afterCursor;  // empty: the newest entries (or the oldest ones, fromHead)
    // Without afterCursor: read the oldest `limit` matching entries, from the
    // journal's head, instead of the newest (a journal that was empty at the
    // previous read: everything in it now is new).
    bool fromHead = false;
};

struct ReadEventsResult {
    std::vector<SystemEventInfo> events;  // oldest first
    std::string cursor;                   // of the newest entry in events; empty when none
    // Where the next read continues: the newest entry read; after a cursor
    // with nothing new, that cursor; from the tail with no matching entry, the
    // journal's last entry of any kind (so that entries logged later are all
    // new); empty only when the journal holds no entry at all.
    std::string position;
};

// One step of installing the filter: a match text, or a disjunction (OR) or
// conjunction (AND) between matches.
struct FilterStep {
    enum class Kind { Match, Disjunction, Conjunction };
    Kind kind;
    std::string match;  // Kind::Match only

    bool operator==(const FilterStep& other) const { return kind == other.kind && match == other.match; }
};

// The steps that install the request's filter: the non-empty groups (scope,
// priority, identifier) joined by conjunctions, each group's matches by
// disjunctions.
std::vector<FilterStep> plan_filter(const ReadEventsRequest& request);

ReadEventsResult read_system_events(const ReadEventsRequest& request);

// Whether the journal can be opened (it is opened and closed again).
bool is_journal_available();

// Whether e is the reader's failure to seek to a cursor: the journal refused
// the cursor text itself, so that every read after it would fail the same way.
bool is_cursor_refused(const std::exception& e);

}  // namespace ler
