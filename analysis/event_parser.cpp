/*
 * Fills report records from journal entry data, looking up each field by its name and then by a
 * positional key. It also recognises kernel messages by trying a fixed table of substring and
 * ECMAScript expression pairs in order. The cheap substring test runs first, and the expression is
 * searched only where the substring occurs. ParseKernelReport compiles its table's expressions
 * once and keeps them static, while getInfoFromMessage compiles the expression it is given on
 * every call.
 */
#include "analysis/event_parser.h"

#include <regex>

namespace {

// A plain substring that must occur, paired with the expression that is searched for once it does.
struct KernelPattern {
    const char* pattern;
    const char* expression;
};

// Tried in this order; the first that yields a record wins.
const KernelPattern KernelPatterns[] = {
    {"Firmware Bug", "cpu\\s+\\d+"},
    {"smbus", "SMBus Host Controller not enabled"},
};

// An empty pattern matches every message.
bool holdsPattern(std::string_view message, const std::string& pattern) {
    return pattern.empty() || message.find(pattern) != std::string_view::npos;
}

// The record of the expression's first match in the message, if any.
std::optional<EventParser::KernelReportInfo> searchExpression(std::string_view message, const std::string& pattern,
                                                              const std::regex& expression) {
    // Iterating over the view lets the search run on the message in place, without building a
    // std::string from it.
    std::match_results<std::string_view::const_iterator> found;
    if (!std::regex_search(message.begin(), message.end(), found, expression)) return std::nullopt;
    EventParser::KernelReportInfo info;
    info.pattern = pattern;
    // For example, "cpu\s+\d+" has no capture group, so on a message containing "cpu 3" the match
    // is "cpu 3".
    info.match = found.size() > 1 && found[1].matched ? found[1].str() : found[0].str();
    return info;
}

}  // namespace

std::string getValueFromData(const std::map<std::string, std::string>& data, const std::string& key,
                             const std::string& fallbackKey) {
    auto it = data.find(key);
    if (it != data.end()) return it->second;
    it = data.find(fallbackKey);
    return it != data.end() ? it->second : std::string();
}

std::optional<EventParser::KernelReportInfo> getInfoFromMessage(std::string_view message, const std::string& pattern,
                                                                const std::string& expression) {
    if (!holdsPattern(message, pattern)) return std::nullopt;
    // A malformed expression makes the std::regex constructor throw std::regex_error.
    return searchExpression(message, pattern, std::regex(expression, std::regex::ECMAScript));
}

EventParser::CrashReportInfo EventParser::ParseCrashReport(const std::map<std::string, std::string>& data) {
    CrashReportInfo info;
    // Each second key is the fallback used when the named field is absent; an entry holding only
    // "0" still yields appName.
    info.appName = getValueFromData(data, "AppName", "0");
    info.appPath = getValueFromData(data, "AppPath", "10");
    info.modulePath = getValueFromData(data, "ModulePath", "11");
    info.exceptionCode = getValueFromData(data, "ExceptionCode", "6");
    return info;
}

EventParser::NtfsReportInfo EventParser::ParseNtfsReport(const std::map<std::string, std::string>& data) {
    NtfsReportInfo info;
    info.volumeName = getValueFromData(data, "VolumeName", "0");
    info.volumeLabel = getValueFromData(data, "VolumeLabel", "1");
    return info;
}

EventParser::KernelReportInfo EventParser::ParseKernelReport(std::string_view message) {
    // The built-in expressions are compiled once.
    static const std::regex expressions[] = {std::regex(KernelPatterns[0].expression, std::regex::ECMAScript),
                                             std::regex(KernelPatterns[1].expression, std::regex::ECMAScript)};
    static_assert(sizeof KernelPatterns / sizeof KernelPatterns[0] == 2, "one compiled expression per pattern");
    // substr clamps the length, so a message shorter than the limit is searched whole.
    const std::string_view text = message.substr(0, KernelTextLimit);
    // The bound 2 must stay equal to the number of table entries and compiled expressions, which
    // the static_assert above checks for the table.
    for (std::size_t i = 0; i < 2; ++i) {
        if (!holdsPattern(text, KernelPatterns[i].pattern)) continue;
        if (std::optional<KernelReportInfo> info = searchExpression(text, KernelPatterns[i].pattern, expressions[i]))
            return *info;
    }
    // No pattern was recognised, so both pattern and match are returned empty.
    return KernelReportInfo();
}
