#pragma once
// Plain result records of the provider's operations, returned by value.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/system_event_info.h"

// One collection of the hardware parameter list.
struct HardwareInfoResult {
    int updatedCount = 0;    // parameters whose value moved by more than 0.1 since the previous list
    int parameterCount = 0;  // parameters placed in the list
    nlohmann::json data = nlohmann::json::array();  // device objects; an independent copy the caller may change
};

// Per-executable metrics of the selected processes.
struct ProcessInfoResult {
    int count = 0;  // top-level members of data: 0 for null, size for object/array, else 1
    nlohmann::json data = nlohmann::json::object();  // keyed by executable path

    // The count rule for a process JSON answer.
    static int countOf(const nlohmann::json& data) {
        if (data.is_null()) return 0;
        if (data.is_object() || data.is_array()) return static_cast<int>(data.size());
        return 1;
    }
};

// New journal entries together with the event-source table they are counted in.
struct SystemEventsInfoResult {
    nlohmann::json* eventList = nullptr;  // borrowed: the provider's own table, valid while the provider lives
    std::uint32_t count = 0;              // number of elements of events
    std::vector<SystemEventInfo> events;  // oldest first
    // The journal position after these entries, to hand to
    // Provider::doCommitSystemEvents once their events are stored; empty when
    // there is none (an empty journal).
    std::string cursor;
    // How many of the first events an earlier read already handed out from the
    // same cursor without its position being committed (their events could
    // not be stored): they are analysed and counted already.
    std::size_t handedOut = 0;
};
