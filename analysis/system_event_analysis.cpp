#include "analysis/system_event_analysis.h"

#include <algorithm>
#include <limits>

#include "analysis/event_parser.h"
#include "app/cacheservice.h"
#include "app/json_text.h"
#include "app/utilities.h"
#include "sources/journal_entry.h"

namespace {

const char* const CountersEntry = "system-event-reader-list";
const char* const DebugTag = "doAnalyzeSystemEvents";
const int LogLevel = 4;

// Journal texts are bytes; the page decodes these hexadecimal texts as UTF-16,
// so invalid sequences are replaced first rather than losing the whole text.
// Each is bounded: a journal message may be 64 KiB, four times that in hexadecimal.
std::string boundedText(const std::string& text) {
    return ler::cut_field(jsontext::validUtf8(text), SystemEventAnalysis::MaxEventTextBytes);
}

std::string hexOf(const std::string& text) { return Utilities::String2Hex(boundedText(text)); }

void debugLine(const std::string& text) { Utilities::LogC("DBG", {text}, Utilities::LogDebug, LogLevel, DebugTag); }

// Every journal event carries the entry's time ("entry_time", microseconds),
// by which the event manager knows an entry read a second time.
nlohmann::json newInfo(const SystemEventInfo& entry) {
    nlohmann::json info{{"type", "1"}, {"value", 0}};
    if (!entry.timestamp.empty()) info["entry_time"] = boundedText(entry.timestamp);
    return info;
}

// n + 1, staying at the largest count instead of overflowing.
std::int64_t plusOne(std::int64_t n) { return n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n; }

// The name a source is counted under and its events carry as their type:
// valid UTF-8 (the stored texts must be readable), cut to its first
// MaxSourceNameBytes bytes without splitting a character.
std::string counterName(const std::string& source) {
    return ler::cut_field(jsontext::validUtf8(source), SystemEventAnalysis::MaxSourceNameBytes);
}

void countEntry(nlohmann::json& counters, const std::string& source) {
    if (!counters.is_object()) counters = nlohmann::json::object();
    if (!counters.contains(source)) {
        if (counters.size() >= SystemEventAnalysis::MaxCountedSources) return;
        if (counters.size() + 1 == SystemEventAnalysis::MaxCountedSources)
            Utilities::Log("analyzer",
                           {"System event counters hold " + std::to_string(SystemEventAnalysis::MaxCountedSources) +
                            " sources; entries of further sources are not counted"},
                           1, LogLevel);
    }
    const std::int64_t n = SystemEventAnalysis::getCount(counters, source);
    counters[source] = nlohmann::json{{"value", plusOne(n)}};
}

void annotateRow(nlohmann::json& row, const nlohmann::json& counters) {
    if (!row.is_object()) return;
    auto parameter = row.find("parameter");
    const std::int64_t n =
        parameter != row.end() && parameter->is_string() ? SystemEventAnalysis::getCount(counters, *parameter) : 0;
    row["value"] = n;
    nlohmann::json& history = row["history"];
    if (!history.is_array()) history = nlohmann::json::array();
    history.push_back(plusOne(n));
    history.erase(history.begin());
}

}  // namespace

nlohmann::json SystemEventAnalysis::doLoadCounters() {
    // The table counts a few dozen sources: a larger entry is not the program's.
    const std::vector<std::string> records = CacheService::doCacheRead(CountersEntry, 1024 * 1024);
    if (records.empty()) return nlohmann::json::object();
    nlohmann::json counters;
    std::string error;
    if (jsontext::parse(records.front(), counters, &error) && counters.is_object()) return counters;
    if (error.empty()) error = "not an object";
    Utilities::Log("analyzer", {"Error loading system event counters (" + error + "); starting from zero"}, 0,
                   LogLevel);
    CacheService::doCacheSetAside(CountersEntry, error);
    return nlohmann::json::object();
}

std::int64_t SystemEventAnalysis::getCount(const nlohmann::json& counters, const std::string& source) {
    if (!counters.is_object()) return 0;
    auto member = counters.find(source);
    if (member == counters.end() || !member->is_object()) return 0;
    auto value = member->find("value");
    if (value == member->end() || !value->is_number_integer()) return 0;
    // A negative count or one beyond the signed range is damaged.
    if (value->is_number_unsigned()) {
        const std::uint64_t count = value->get<std::uint64_t>();
        return count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(count)
                   : 0;
    }
    return std::max<std::int64_t>(value->get<std::int64_t>(), 0);
}

bool SystemEventAnalysis::getEvent(const SystemEventInfo& entry, Event& event) {
    event = Event();
    event.info = newInfo(entry);
    nlohmann::json& info = event.info;
    if (entry.source == ".NET Runtime" || entry.source == "Application Error") {
        const EventParser::CrashReportInfo report = EventParser::ParseCrashReport(entry.data);
        info["name"] = hexOf(report.appName);
        info["error"] = boundedText(report.exceptionCode);
        info["module_path"] = hexOf(report.modulePath);
        info["full_message"] = hexOf(entry.message);
        info["group"] = report.exceptionCode == "c0000005" ? "Memory" : "Other";
        event.hwType = "AE";
        event.debugText = report.appName + " " + report.exceptionCode;
    } else if (entry.source == "Microsoft-Windows-Ntfs") {
        const EventParser::NtfsReportInfo report = EventParser::ParseNtfsReport(entry.data);
        info["name"] = hexOf(report.volumeName + " (" + report.volumeLabel + ")");
        info["group"] = "NTFS";
        info["full_message"] = hexOf(entry.message);
        event.level = 3;
        event.hwType = "FS";
        event.debugText = report.volumeName + " " + report.volumeLabel;
    } else if (entry.source == "kernel") {
        event.debugText = entry.message;
        const EventParser::KernelReportInfo report = EventParser::ParseKernelReport(entry.message);
        if (report.pattern.empty()) return false;
        info["name"] = hexOf(report.match);
        info["group"] = report.pattern;
        info["full_message"] = hexOf(entry.message);
        event.level = 2;
        event.hwType = "Kernel";
    } else {
        info["name"] = hexOf(entry.message);
        info["group"] = "";
        event.hwType = counterName(entry.source);
    }
    return true;
}

float SystemEventAnalysis::doAnalyzeSystemEvents(const std::vector<SystemEventInfo>& events,
                                                 nlohmann::json& eventList, nlohmann::json& counters,
                                                 const GenerateEventCallback& onGenerateEvent) {
    for (auto entry = events.rbegin(); entry != events.rend(); ++entry) {
        // Counted under the same (repaired) name that the stored text will hold.
        countEntry(counters, counterName(entry->source));
        Event event;
        const bool raise = getEvent(*entry, event);
        if (event.debugText) debugLine(*event.debugText);
        if (raise) onGenerateEvent(event.level, std::string(), event.hwType, event.info);
    }

    if (eventList.is_array())
        for (nlohmann::json& row : eventList) annotateRow(row, counters);

    if (!events.empty()) {
        debugLine(std::to_string(events.size()));
        CacheService::doCacheWrite(CountersEntry, {jsontext::dump(counters)});
    }
    return static_cast<float>(events.size());
}
