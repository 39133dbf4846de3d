#pragma once
// Lookups over a published hardware parameter list, shared by the reader's tests.
#include <nlohmann/json.hpp>

#include <string>

namespace readertest {

// Number of parameter objects in the list ("info" plus "additional").
inline int countParameters(const nlohmann::json& list) {
    int n = 0;
    for (const auto& device : list) {
        n += static_cast<int>(device["info"].size());
        if (device.contains("additional")) n += static_cast<int>(device["additional"].size());
    }
    return n;
}

// The first parameter object with this id, or null.
inline nlohmann::json findParameter(const nlohmann::json& list, const std::string& id) {
    for (const auto& device : list)
        for (const char* kind : {"info", "additional"})
            if (device.contains(kind))
                for (const auto& p : device[kind])
                    if (p["id"] == id) return p;
    return nlohmann::json();
}

}  // namespace readertest
