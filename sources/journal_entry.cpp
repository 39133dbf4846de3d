/*
 * Turns one journal entry into a SystemEventInfo by reading each field through EntryFields. The
 * source falls back from SYSLOG_IDENTIFIER to _COMM to _SYSTEMD_UNIT, and PRIORITY becomes a name.
 * field_value and cut_field keep values within kMaxFieldBytes.
 */
#include "sources/journal_entry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/json_text.h"

namespace ler {

const char* const kExtraFields[kExtraFieldCount] = {
    "_PID",          "_UID",           "_GID",       "_EXE",      "_CMDLINE",    "_SYSTEMD_UNIT",
    "_SYSTEMD_SLICE", "_TRANSPORT",    "SYSLOG_FACILITY", "_HOSTNAME", "_MACHINE_ID"};

std::string cut_field(std::string text, std::size_t limit) { return jsontext::cutAtCharacter(std::move(text), limit); }

std::string field_value(const void* data, std::size_t length, const char* name) {
    const std::size_t nameLength = std::strlen(name);
    // Null data, or data no longer than the name and its '=', gives an empty string, so "NAME="
    // alone yields "".
    if (data == nullptr || length <= nameLength + 1) return std::string();
    const char* bytes = static_cast<const char*>(data);
    if (std::memcmp(bytes, name, nameLength) != 0 || bytes[nameLength] != '=') return std::string();
    const std::size_t valueLength = length - nameLength - 1;
    // A longer value copies kMaxFieldBytes + 1 bytes, and cut_field shortens them to at most
    // kMaxFieldBytes, ending before a split UTF-8 character.
    if (valueLength <= kMaxFieldBytes) return std::string(bytes + nameLength + 1, valueLength);
    return cut_field(std::string(bytes + nameLength + 1, kMaxFieldBytes + 1));
}

std::string priority_name(const std::string& value) {
    if (value.empty()) return "info";
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // Text without leading digits, or a number outside long or int range, falls back to "info", as
    // does any unlisted number, 6 included.
    if (end == value.c_str() || errno == ERANGE || number < INT_MIN || number > INT_MAX) return "info";
    switch (number) {
    case 0: return "emerg";
    case 1: return "alert";
    case 2: return "crit";
    case 3: return "err";
    case 4: return "warning";
    case 5: return "notice";
    case 7: return "debug";
    default: return "info";
    }
}

SystemEventInfo decode_event(const EntryFields& entry) {
    SystemEventInfo event;
    event.source = entry.field("SYSLOG_IDENTIFIER");
    if (event.source.empty()) event.source = entry.field("_COMM");
    if (event.source.empty()) event.source = entry.field("_SYSTEMD_UNIT");
    event.messageId = entry.field("MESSAGE_ID");
    event.message = entry.field("MESSAGE");
    event.priority = priority_name(entry.field("PRIORITY"));
    std::uint64_t usec = 0;
    if (entry.realtime(usec)) event.timestamp = std::to_string(usec);
    for (const char* name : kExtraFields) {
        std::string value = entry.field(name);
        if (!value.empty()) event.data.emplace(name, std::move(value));
    }
    std::string catalog;
    if (entry.catalog(catalog)) event.data["CATALOG"] = cut_field(std::move(catalog));
    return event;
}

}  // namespace ler
