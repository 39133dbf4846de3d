#pragma once
// One collected device (a disk, a processor core, a sensor chip, ...) with its
// readings as named text values. Plain value type shared by every collector.
#include <map>
#include <string>

namespace storage_reader {

// The one marker for a value a collector expected but could not read.
inline const std::string kUnavailable = "unavailable";

struct Parameter {
    std::string name;   // always equal to the key it is stored under
    std::string value;  // the reading as text, or "unavailable"
};

struct DeviceInfo {
    std::string kind;
    std::string name;
    std::string id;
    std::map<std::string, Parameter> parameters;  // byte-ordered keys

    // Inserts or replaces the value under key.
    void setParameter(const std::string& key, const std::string& value);
    // Inserts only when key is absent; an existing entry stays untouched.
    void ensureParameter(const std::string& key, const std::string& value);
};

// The value under key, or an empty text when the record has no such key.
std::string getParameterValue(const DeviceInfo& info, const std::string& key);

}  // namespace storage_reader
