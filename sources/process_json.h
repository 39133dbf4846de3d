#pragma once
// Process records as JSON: one process as an object, and a list of processes
// grouped per executable with summed figures (the process JSON that the
// tracked-application history and the status line read).
//
// Names, paths and user names are bytes from the kernel; every text put in
// these documents is repaired to valid UTF-8 first, so they always serialise.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/process_records.h"

// The per-process object (16 keys).
nlohmann::json doProcessToJSON(const ProcessData& record);

// One object per executable group, keyed by the executable path (or by the
// plain process name for processes whose path cannot be read). sortBy decides
// which of two groups with the same key remains: the later in group order.
nlohmann::json doAggregateByExePath(const std::vector<ProcessData>& records, const std::string& sortBy);
// The same over records owned elsewhere, in the given order (no copies).
nlohmann::json doAggregateByExePathOf(const std::vector<const ProcessData*>& records, const std::string& sortBy);
