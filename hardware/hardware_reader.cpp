/*
 * Shapes collected device records into the hardware parameter list. Each filter item picks
 * readings from one device list, scales them and wraps them into device objects with a
 * per-parameter history. doBuildList pairs the eight filter items with their source lists in
 * order. doPrepareJSON walks the devices while a running slot counter indexes the persistent
 * history table. Because slots are positional, a reading that changes its place in the list looks
 * in another slot. There it starts a fresh history unless that slot already holds its key.
 */
#include "hardware/hardware_reader.h"

#include "app/json_text.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "hardware/reading_value.h"

namespace {

constexpr std::size_t kHistoryLength = 12;

float scaled(float value, const std::string& category, char unit) {
    // Memory values are divided by 1000 before the unit scaling. A memory row with unit 'k'
    // therefore ends up divided by 1e6: 16000000 gives 16.
    if (category == "Memory") value /= 1000.0f;
    switch (unit) {
        case 'b':
        case 'u':
            return value / 1000000.0f;
        case 'k':
        case 'm':
            return value / 1000.0f;
        default:
            return value;
    }
}

std::string formatAdditional(float value) {
    char buf[64];
    // %f prints six decimals, e.g. 2.5 becomes "2.500000". Only finite values reach this point,
    // and the largest finite float prints in under 50 characters, so 64 bytes are enough.
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

}  // namespace

HardwareReader::HardwareReader() : data(nlohmann::json::array()), filters(makeHardwareFilterTable()) {}

HardwareReader::Info HardwareReader::doBuildList(const CollectedHardware& collected) {
    // The list is rebuilt from empty each cycle, so objects from earlier cycles do not pile up.
    // The history table, by contrast, persists across cycles.
    data = nlohmann::json::array();
    // slot runs across all filter items of the cycle, so each emitted parameter gets its own
    // history position in output order.
    int slot = 0;
    int parameterCount = 0;
    int updatedCount = 0;
    // This order must match makeHardwareFilterTable. The two storage items read disks and the
    // three memory items read memory. The motherboard item reads thermal, where the motherboard
    // record is appended.
    const std::vector<storage_reader::DeviceInfo>* sources[] = {
        &collected.disks,  &collected.disks,  &collected.processor, &collected.pci,
        &collected.memory, &collected.memory, &collected.memory,    &collected.thermal};
    for (std::size_t i = 0; i < filters.size(); ++i) {
        doPrepareJSON(data, slot, parameterCount, updatedCount, *sources[i], filters[i]);
    }
    return Info{updatedCount, parameterCount, data};
}

void HardwareReader::doPrepareJSON(nlohmann::json& out, int& slot, int& parameterCount, int& updatedCount,
                                   const std::vector<storage_reader::DeviceInfo>& devices, const FilterItem& item) {
    // Processor cores and a board without its own name key take the name of
    // the last record of this call that had one.
    std::string rememberedName;
    const bool remembersName = item.category == "Cpu" || item.category == "Motherboard";

    for (const storage_reader::DeviceInfo& device : devices) {
        nlohmann::json object = {{"deviated_count", 0},
                                 {"id", jsontext::validUtf8(device.id)},
                                 {"info", nlohmann::json::array()},
                                 {"type", item.category}};
        if (item.nameKey.empty()) {
            object["name"] = item.title;
        } else if (auto it = device.parameters.find(item.nameKey); it != device.parameters.end()) {
            object["name"] = jsontext::validUtf8(it->second.value);
            if (remembersName) rememberedName = it->second.value;
        } else {
            // A Cpu or Motherboard device without the name key takes the remembered name. That
            // name is empty if no earlier device in this call had one. Other categories fall back
            // to the record's own name.
            object["name"] = jsontext::validUtf8(remembersName ? rememberedName : device.name);
        }

        nlohmann::json parameters = nlohmann::json::array();
        for (const FilterRow& row : item.rows) {
            const auto it = device.parameters.find(row.key);
            // Readings stored as kUnavailable are skipped before parsing.
            if (it == device.parameters.end() || it->second.value == storage_reader::kUnavailable) continue;
            try {
                const std::optional<float> reading = parseReading(it->second.value);
                if (!reading) continue;
                const float value = scaled(*reading, item.category, row.unit);
                // Non-finite results are dropped, so NaN or infinity never reaches the JSON or the
                // history.
                if (!std::isfinite(value)) continue;

                nlohmann::json parameter = {{"id", row.key}, {"name", row.label}};
                if (item.kind == "info") {
                    parameter["value"] = value;
                } else {
                    parameter["value"] = formatAdditional(value);
                }
                if (!row.group.empty()) parameter["group"] = row.group;
                nlohmann::json historyJson;
                // The history is keyed by the stored reading's name field, not by the filter row
                // key.
                const bool moved = doRecordHistory(static_cast<std::size_t>(slot), it->second.name, value, historyJson);
                parameter["history"] = std::move(historyJson);
                parameters.push_back(std::move(parameter));
                if (moved) ++updatedCount;
                // slot advances only for emitted parameters, so skipped or failed rows do not use
                // up a history position.
                ++slot;
                ++parameterCount;
            } catch (const std::exception&) {
                // A row that cannot be built is left out; the rest of the device stays.
                continue;
            }
        }
        // A device with no usable reading is left out entirely.
        if (parameters.empty()) continue;
        object[item.kind] = std::move(parameters);
        out.push_back(std::move(object));
    }
}

bool HardwareReader::doRecordHistory(std::size_t slot, const std::string& key, float value,
                                     nlohmann::json& historyOut) {
    // The table grows on demand and slots are never removed. Histories survive cycles that produce
    // fewer parameters.
    if (slot >= history.size()) history.resize(slot + 1);
    auto& values = history[slot];
    bool moved = false;
    auto it = values.find(key);
    if (it == values.end()) {
        // A new key starts with eleven 1.0 placeholders plus the value, so a history always has
        // twelve entries. The first recording never counts as moved.
        std::vector<float> fresh(kHistoryLength - 1, 1.0f);
        fresh.push_back(value);
        it = values.emplace(key, std::move(fresh)).first;
    } else {
        std::vector<float>& list = it->second;
        const float difference = std::fabs(list.back() - value);
        // The change is measured in scaled units against the last stored value. Going from 40.0 to
        // 40.2 counts as moved; going from 40.0 to 40.05 does not.
        moved = static_cast<double>(difference) > 0.1;
        list.push_back(value);
        // Trims from the front, keeping the newest twelve values.
        if (list.size() > kHistoryLength) list.erase(list.begin(), list.end() - kHistoryLength);
    }
    historyOut = nlohmann::json::array();
    for (float v : it->second) historyOut.push_back(v);
    return moved;
}
