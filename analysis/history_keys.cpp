/*
 * Gives every device object of a hardware list a history key by joining objects of one name that
 * carry the same reading into families with a union-find over list indices. A first pass links
 * each object to the first earlier object of its name that carries a given group and reading. A
 * second pass counts each family's members on its root and numbers them in list order. The key is
 * written back onto each object as "history_key" and also returned as a vector aligned with the
 * list.
 */
#include "analysis/history_keys.h"

namespace history_keys {

namespace {

const std::string StatusGroup = "Status";

std::string textOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Path halving: each visited entry is pointed at its grandparent, so repeated lookups stay short;
// the result is the family's root index.
int root(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

std::string deviceKey(const std::string& name, int ordinal) {
    return ordinal > 0 ? name + " #" + std::to_string(ordinal) : name;
}

const std::vector<std::string>& Annotator::annotate(nlohmann::json& devices) {
    keys.clear();
    if (!devices.is_array()) return keys;
    const int count = static_cast<int>(devices.size());
    parent.resize(count);
    for (int i = 0; i < count; ++i) parent[i] = i;
    firstCarrier.clear();

    // Join each object to the first object of its name carrying the same reading.
    for (int i = 0; i < count; ++i) {
        const nlohmann::json& device = devices[i];
        if (!device.is_object()) continue;
        const std::string name = textOf(device, "name");
        const auto join = [&](const nlohmann::json& readings, const std::string* fixedGroup) {
            if (!readings.is_array()) return;
            for (const nlohmann::json& p : readings) {
                if (!p.is_object()) continue;
                // The NUL bytes separate name, group and reading name, so different splits of the
                // same characters give different keys.
                readingKey.assign(name).append(1, '\0');
                readingKey.append(fixedGroup ? *fixedGroup : textOf(p, "group")).append(1, '\0').append(textOf(p, "name"));
                // Only the first carrier of a key is remembered; every later carrier is joined to
                // its family.
                const auto [it, inserted] = firstCarrier.emplace(readingKey, i);
                if (!inserted) {
                    const int a = root(parent, it->second), b = root(parent, i);
                    // The larger root is hung under the smaller one, so a family's root is always
                    // its lowest index, its first object in list order.
                    if (a != b) parent[b > a ? b : a] = b > a ? a : b;
                }
            }
        };
        const auto info = device.find("info");
        if (info != device.end()) join(*info, nullptr);
        const auto additional = device.find("additional");
        if (additional != device.end()) join(*additional, &StatusGroup);
    }

    // Number the members of each family of twins in list order; the family's
    // root is its first object, so the counts can be kept on the roots.
    members.assign(count, 0);
    next.assign(count, 0);
    for (int i = 0; i < count; ++i)
        if (devices[i].is_object()) ++members[root(parent, i)];
    keys.reserve(count);
    for (int i = 0; i < count; ++i) {
        nlohmann::json& device = devices[i];
        if (!device.is_object()) {
            // A non-object gets an empty key, so the returned keys stay aligned with the list
            // indices.
            keys.emplace_back();
            continue;
        }
        const int r = root(parent, i);
        // Three core objects of one name sharing a reading give members 3 and keys "name #1",
        // "name #2", "name #3"; a lone object gets ordinal 0, the plain name.
        keys.push_back(deviceKey(textOf(device, "name"), members[r] > 1 ? ++next[r] : 0));
        device["history_key"] = keys.back();
    }
    return keys;
}

}  // namespace history_keys
