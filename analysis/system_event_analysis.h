#pragma once
// The monitor's classification of journal entries: each entry is counted per
// source in the counters (kept in the cache entry "system-event-reader-list"),
// kernel messages of the known patterns and entries of every other watched
// source become events, and each row of the event-source table shows its
// source's count and a one-step history.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/monitor_callbacks.h"
#include "sources/system_event_info.h"

class SystemEventAnalysis {
public:
    // Bounds of the counters, which are kept for good and stored every cycle
    // with entries: a source name is counted under its first bytes, and
    // entries of sources beyond this many are not counted.
    static constexpr std::size_t MaxSourceNameBytes = 256;
    static constexpr std::size_t MaxCountedSources = 256;
    // Bound of each journal text an event carries (message, names, paths): cut
    // at this many bytes, at a character boundary, before it is turned into
    // hexadecimal (up to four characters a byte), so that one event costs a few
    // KB of the stored event list at most.
    static constexpr std::size_t MaxEventTextBytes = 512;

    // One event to raise: level, device type and info object (device name is empty).
    struct Event {
        int level = 0;
        std::string hwType;
        nlohmann::json info;
        // The console debug line of crash, file-system and kernel reports.
        std::optional<std::string> debugText;
    };

    // The stored counters: an object of {"value": n} per source. A missing entry
    // gives an empty object; an unreadable one is logged, kept aside in
    // "system-event-reader-list-damaged" and also gives an empty object.
    static nlohmann::json doLoadCounters();

    // Counts, classifies and annotates; raises onGenerateEvent for each event,
    // newest entry first; stores the counters when there were entries. Returns
    // the number of entries.
    static float doAnalyzeSystemEvents(const std::vector<SystemEventInfo>& events, nlohmann::json& eventList,
                                       nlohmann::json& counters, const GenerateEventCallback& onGenerateEvent);

    // The event an entry yields; false when it yields none (a kernel message of
    // no known pattern). Pure: no log, no count.
    static bool getEvent(const SystemEventInfo& entry, Event& event);

    // The count of a source; 0 when the counters hold none (or a damaged member).
    static std::int64_t getCount(const nlohmann::json& counters, const std::string& source);
};
