#pragma once
// Turns the text of a journal entry into the small record the system-event
// analysis makes an event of: the named fields of an application-crash report
// or a file-system report, or a known kernel message recognised by a substring
// and a regular expression. Stateless; logs nothing; never fails on any text.
#include <map>
#include <optional>
#include <string>
#include <string_view>

class EventParser {
public:
    struct CrashReportInfo {
        std::string appName;
        std::string exceptionCode;
        std::string appPath;
        std::string modulePath;
    };
    struct NtfsReportInfo {
        std::string volumeLabel;
        std::string volumeName;
    };
    struct KernelReportInfo {
        std::string pattern;  // the recognised pattern; empty when none was
        std::string match;    // what the pattern's expression found
    };

    // Longest part of a message the kernel patterns look at. Kernel messages
    // are at most about a kilobyte; a longer text (a forged entry) is not
    // searched beyond this, which bounds the expression search.
    static constexpr std::size_t KernelTextLimit = 4096;

    static CrashReportInfo ParseCrashReport(const std::map<std::string, std::string>& data);
    static NtfsReportInfo ParseNtfsReport(const std::map<std::string, std::string>& data);
    static KernelReportInfo ParseKernelReport(std::string_view message);
};

// The value under key, else under fallbackKey, else "".
std::string getValueFromData(const std::map<std::string, std::string>& data, const std::string& key,
                             const std::string& fallbackKey);

// The kernel record of message when pattern occurs in it (an empty pattern
// always does) and the ECMAScript expression is found in it: match is capture
// group 1 when the expression has one that took part, else the whole match.
std::optional<EventParser::KernelReportInfo> getInfoFromMessage(std::string_view message, const std::string& pattern,
                                                                const std::string& expression);
