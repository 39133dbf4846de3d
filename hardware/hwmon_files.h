#pragma once
// Turning hardware-monitor attribute files (tempN_input, fanN_input, ...) into
// parameters: shared by the thermal collector, the motherboard folding and the
// graphics-card collector.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "storage/device_info.h"

namespace storage_reader {

struct HwmonInputDescriptor {
    std::string stem;       // file name without "_input": "temp2"
    std::string prefix;     // channel-type prefix that matched: "temp"
    std::string valueKind;  // kind word of value keys: "temp", "voltage", ...
    std::string limitKind;  // kind word of limit keys: "temperature", "voltage", ...
    std::string index;      // channel number text: "2"
};

std::optional<HwmonInputDescriptor> describeHwmonInputFile(const std::string& fileName);
bool hasInputFiles(const std::filesystem::path& dir, const std::string& prefix);
void addLabeledHwmonValue(DeviceInfo& device, const std::string& prefix, const std::string& kind,
                          const std::filesystem::path& dir, const std::string& fileName, const std::string& chip);
void addLimitFile(DeviceInfo& device, const std::string& key, const std::filesystem::path& dir,
                  const std::string& fileName);
void addLabeledHwmonLimits(DeviceInfo& device, const std::string& prefix, const std::string& kind,
                           const std::string& stem, const std::filesystem::path& dir);

const std::set<std::string>& excludedNonMotherboardNames();
const std::set<std::string>& motherboardSuperioKnownNames();
bool isKnownSuperioPrefix(const std::string& name);

}  // namespace storage_reader
