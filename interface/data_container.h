#pragma once
// The latest texts of a processing cycle, as the front ends receive them.
// A plain value: copied, never shared.
#include <string>
#include <vector>

struct DataContainer {
    std::string monitorData;             // annotated hardware list (compact JSON array)
    std::string systemEventData;         // event-source table with its counts
    std::string processData;             // process data
    std::string applicationStats;        // tracked applications' statistics
    std::vector<std::string> eventData;  // event records created since the last pushes, oldest first
    std::string systemStatus;            // {"cpu_usage","mem_usage","parameter_count","updated_count"}
    std::string latestVersion;           // newer version from the update check; "" otherwise
    std::string eventList;               // the whole stored event list
};
