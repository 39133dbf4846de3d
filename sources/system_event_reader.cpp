/*
 * Reads system journal entries through libsystemd. read_system_events opens a fresh journal handle
 * under a process-wide mutex, installs the match steps plan_filter derives from the request, reads
 * the newest, the oldest or the after-cursor entries, and reports the position a later read should
 * continue from. Failing journal calls throw JournalError with the failing call's name, which
 * is_cursor_refused uses to recognise a refused cursor.
 */
#include "sources/system_event_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <systemd/sd-journal.h>

#include "sources/journal_entry.h"
#include "sources/journal_opener.h"

namespace ler {
namespace {

// One shared pointer both names the seek call in errors and is what is_cursor_refused compares
// against.
const char* const kSeekCursorCall = "sd_journal_seek_cursor";

class JournalError : public std::runtime_error {
public:
    JournalError(const std::string& message, int code_, const char* call_)
        : std::runtime_error(message), code(code_), call(call_) {}
    int code;
    const char* call;
};

// Serialises every journal open and read in this process, each held from open to close.
std::mutex g_journal_mutex;

// libsystemd reports failure as a negative errno, so -rc goes to strerror; non-negative results
// pass. The access-denied code adds a hint about journal permissions.
void check_journal_result(int rc, const char* call) {
    if (rc >= 0) return;
    std::string message = std::string(call) + " failed: " + std::strerror(-rc) + " (" + std::to_string(rc) + ")";
    if (rc == -13)
        message += ". Access denied: add the process user to the 'systemd-journal' group or run as root.";
    throw JournalError(message, rc, call);
}

std::string make_match(const std::string& key, const std::string& value) { return key + "=" + value; }

// Closes the journal on every way out of a read.
class JournalHandle {
public:
    // open_journal may set call to the step that failed, so the message names it. A throw here
    // skips the destructor, so a handle that never opened is never closed.
    JournalHandle() {
        const char* call = "sd_journal_open";
        const int rc = open_journal(&journal_, &call);
        check_journal_result(rc, call);
    }
    ~JournalHandle() { sd_journal_close(journal_); }
    JournalHandle(const JournalHandle&) = delete;
    JournalHandle& operator=(const JournalHandle&) = delete;
    sd_journal* get() const { return journal_; }

private:
    sd_journal* journal_ = nullptr;
};

std::string get_field(sd_journal* journal, const char* name) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0) return std::string();
    return field_value(data, length, name);
}

std::string get_current_cursor(sd_journal* journal) {
    char* cursor = nullptr;
    // The cursor string is allocated by libsystemd and freed here after copying.
    check_journal_result(sd_journal_get_cursor(journal, &cursor), "sd_journal_get_cursor");
    if (cursor == nullptr) return std::string();
    std::string text(cursor);
    std::free(cursor);
    return text;
}

// The current entry of an open journal as EntryFields.
class CurrentEntry : public EntryFields {
public:
    explicit CurrentEntry(sd_journal* journal) : journal_(journal) {}
    // Reads the journal's current entry, so parse_event needs the journal placed on an entry by a
    // successful next or previous.
    std::string field(const char* name) const override { return get_field(journal_, name); }
    bool realtime(std::uint64_t& usec) const override { return sd_journal_get_realtime_usec(journal_, &usec) >= 0; }
    bool catalog(std::string& text) const override {
        char* raw = nullptr;
        if (sd_journal_get_catalog(journal_, &raw) < 0 || raw == nullptr) return false;
        text = raw;
        std::free(raw);
        return true;
    }

private:
    sd_journal* journal_;
};

SystemEventInfo parse_event(sd_journal* journal) { return decode_event(CurrentEntry(journal)); }

void install_filter(sd_journal* journal, const std::vector<FilterStep>& steps) {
    for (const FilterStep& step : steps) {
        switch (step.kind) {
        case FilterStep::Kind::Match:
            check_journal_result(sd_journal_add_match(journal, step.match.c_str(), 0), "sd_journal_add_match");
            break;
        case FilterStep::Kind::Disjunction:
            check_journal_result(sd_journal_add_disjunction(journal), "sd_journal_add_disjunction");
            break;
        case FilterStep::Kind::Conjunction:
            check_journal_result(sd_journal_add_conjunction(journal), "sd_journal_add_conjunction");
            break;
        }
    }
}

// The newest `limit` entries, walking back from the tail.
void read_newest(sd_journal* journal, std::size_t limit, ReadEventsResult& result) {
    if (limit == 0) return;
    check_journal_result(sd_journal_seek_tail(journal), "sd_journal_seek_tail");
    // The first entry reached is the newest, so its cursor becomes the position; the list is
    // reversed at the end so events run oldest first.
    while (result.events.size() < limit) {
        const int rc = sd_journal_previous(journal);
        if (rc == 0) break;
        check_journal_result(rc, "sd_journal_previous");
        result.events.push_back(parse_event(journal));
        if (result.cursor.empty()) result.cursor = get_current_cursor(journal);
    }
    std::reverse(result.events.begin(), result.events.end());
}

// The oldest `limit` entries, walking forward from the head.
void read_oldest(sd_journal* journal, std::size_t limit, ReadEventsResult& result) {
    if (limit == 0) return;
    check_journal_result(sd_journal_seek_head(journal), "sd_journal_seek_head");
    while (result.events.size() < limit) {
        const int rc = sd_journal_next(journal);
        if (rc == 0) break;
        check_journal_result(rc, "sd_journal_next");
        result.events.push_back(parse_event(journal));
        result.cursor = get_current_cursor(journal);
    }
}

// The cursor of the journal's last entry of any kind; empty when it has none.
std::string tail_cursor(sd_journal* journal) {
    // Matches are dropped so the position covers entries the filter would skip; a later read after
    // it starts past everything present now.
    sd_journal_flush_matches(journal);
    check_journal_result(sd_journal_seek_tail(journal), "sd_journal_seek_tail");
    const int rc = sd_journal_previous(journal);
    if (rc == 0) return std::string();
    check_journal_result(rc, "sd_journal_previous");
    return get_current_cursor(journal);
}

// At most `limit` entries after the cursor's own entry, which is never returned.
void read_after(sd_journal* journal, const std::string& cursor, std::size_t limit, ReadEventsResult& result) {
    // The seek runs even with a zero limit, so an unusable cursor still throws.
    check_journal_result(sd_journal_seek_cursor(journal, cursor.c_str()), kSeekCursorCall);
    if (limit == 0) return;
    int rc = 0;
    // Steps past the cursor's own entry while test_cursor still matches, so it is not returned
    // twice; reaching the end returns nothing.
    do {
        rc = sd_journal_next(journal);
        if (rc == 0) return;
        check_journal_result(rc, "sd_journal_next");
    } while (sd_journal_test_cursor(journal, cursor.c_str()) > 0);
    for (;;) {
        result.events.push_back(parse_event(journal));
        result.cursor = get_current_cursor(journal);
        if (result.events.size() >= limit) break;
        rc = sd_journal_next(journal);
        if (rc == 0) break;
        check_journal_result(rc, "sd_journal_next");
    }
}

}  // namespace

std::vector<FilterStep> plan_filter(const ReadEventsRequest& request) {
    // Scope, priority and identifier matches form three groups; matches within a group are joined
    // by disjunctions and groups by conjunctions. Example: scopes {0, 2} and priorities {3} give
    // Match _SYSTEMD_SLICE=system.slice, Disjunction, Match _TRANSPORT=kernel, Conjunction, Match
    // PRIORITY=3. Scopes other than 0, 1 or 2 add nothing; an empty request yields no steps and
    // reads every entry.
    std::vector<std::vector<std::string>> groups(3);
    for (int scope : request.scopes) {
        if (scope == 0) groups[0].push_back(make_match("_SYSTEMD_SLICE", "system.slice"));
        if (scope == 1) groups[0].push_back(make_match("_UID", std::to_string(static_cast<unsigned>(geteuid()))));
        if (scope == 2) groups[0].push_back(make_match("_TRANSPORT", "kernel"));
    }
    for (int priority : request.priorities) groups[1].push_back(make_match("PRIORITY", std::to_string(priority)));
    for (const std::string& name : request.identifiers) {
        if (name.empty()) continue;
        // Each name matches any of three fields, so it adds three alternatives.
        for (const char* key : {"SYSLOG_IDENTIFIER", "_COMM", "_SYSTEMD_UNIT"}) groups[2].push_back(make_match(key, name));
    }

    std::vector<FilterStep> steps;
    bool earlier = false;
    for (const std::vector<std::string>& group : groups) {
        if (group.empty()) continue;
        if (earlier) steps.push_back({FilterStep::Kind::Conjunction, std::string()});
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i > 0) steps.push_back({FilterStep::Kind::Disjunction, std::string()});
            steps.push_back({FilterStep::Kind::Match, group[i]});
        }
        earlier = true;
    }
    return steps;
}

ReadEventsResult read_system_events(const ReadEventsRequest& request) {
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    JournalHandle journal;
    install_filter(journal.get(), plan_filter(request));
    ReadEventsResult result;
    if (!request.afterCursor.empty())
        read_after(journal.get(), request.afterCursor, request.limit, result);
    else if (request.fromHead)
        read_oldest(journal.get(), request.limit, result);
    else
        read_newest(journal.get(), request.limit, result);
    // Position is the last entry read; with nothing read after a cursor, that cursor again; with
    // nothing read otherwise, the tail of the whole journal.
    if (!result.cursor.empty())
        result.position = result.cursor;
    else if (!request.afterCursor.empty())
        result.position = request.afterCursor;
    else
        result.position = tail_cursor(journal.get());
    return result;
}

bool is_journal_available() {
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    try {
        JournalHandle journal;
        return true;
    } catch (const JournalError&) {
        return false;
    }
}

bool is_cursor_refused(const std::exception& e) {
    const JournalError* error = dynamic_cast<const JournalError*>(&e);
    // Identified by the failing call, not the error code, so any failure of the cursor seek counts
    // as refused.
    return error != nullptr && std::strcmp(error->call, kSeekCursorCall) == 0;
}

}  // namespace ler
