#pragma once
// The device part of a reading's history key, decided once per cycle for every
// object of the hardware list and carried on the object as "history_key", so
// that the history store and the page use the same key for the same device.
//
// Objects of one name that share a reading (group and reading name; the health
// readings of an "additional" array count under the group "Status") are twins:
// a processor's per-core objects, two disks or graphics cards of one model.
// Twins, and objects linked through twins, are numbered in list order and keyed
// "name #n"; an object that shares no reading with another object of its name
// keeps the plain name. Every reading the object carries counts, whatever its
// value, so a card whose fan reads nothing keeps its place among its twins.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace history_keys {

// The device part of a history key: the name, or with ordinal n > 0 the name
// followed by " #n".
std::string deviceKey(const std::string& name, int ordinal);

class Annotator {
public:
    // Sets "history_key" on every object of the list (an array of device
    // objects; anything else is left alone) and returns the keys in list
    // order, empty for an entry that is not an object.
    const std::vector<std::string>& annotate(nlohmann::json& devices);

private:
    // Kept between cycles, so that a steady list reuses their storage.
    std::unordered_map<std::string, int> firstCarrier;
    std::string readingKey;
    std::vector<int> parent, members, next;
    std::vector<std::string> keys;
};

}  // namespace history_keys
