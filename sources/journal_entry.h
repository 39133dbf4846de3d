#pragma once
// Decoding of one journal entry into a SystemEventInfo record. Pure: the
// entry's fields come through EntryFields, which the journal reader backs with
// the open journal and tests back with a plain map.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/system_event_info.h"

namespace ler {

// Longest field value kept, in bytes. Journal fields may hold megabytes; the
// rest is cut (at a UTF-8 character boundary when the text is UTF-8).
constexpr std::size_t kMaxFieldBytes = 64 * 1024;

// The further fields copied into SystemEventInfo::data, in this order.
constexpr std::size_t kExtraFieldCount = 11;
extern const char* const kExtraFields[kExtraFieldCount];

// The fields of the current entry.
class EntryFields {
public:
    virtual ~EntryFields() = default;
    // The field's value as bytes; "" when the field is absent, empty or unreadable.
    virtual std::string field(const char* name) const = 0;
    // The entry's realtime timestamp; false when it is unknown.
    virtual bool realtime(std::uint64_t& usec) const = 0;
    // The catalog text of the entry's message; false when there is none.
    virtual bool catalog(std::string& text) const = 0;
};

// The value part of a "NAME=value" field as sd_journal_get_data hands it back:
// the bytes after the name and its "=", cut to kMaxFieldBytes; "" when the data
// is not that field or holds no value.
std::string field_value(const void* data, std::size_t length, const char* name);

// text cut to at most limit bytes, before a UTF-8 character that would be split.
std::string cut_field(std::string text, std::size_t limit = kMaxFieldBytes);

// The name of a PRIORITY value: "emerg" ... "debug"; "info" for 6, any other
// number, an empty text or a text that does not begin with a number.
std::string priority_name(const std::string& value);

// The record of the entry.
SystemEventInfo decode_event(const EntryFields& entry);

}  // namespace ler
