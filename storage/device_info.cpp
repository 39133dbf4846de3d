/*
 * Stores and looks up a device's named readings; each stored Parameter keeps its name equal to its
 * map key.
 */
#include "storage/device_info.h"

namespace storage_reader {

void DeviceInfo::setParameter(const std::string& key, const std::string& value) {
    auto it = parameters.find(key);
    if (it != parameters.end()) {
        it->second.value = value;
        return;
    }
    parameters.emplace(key, Parameter{key, value});
}

void DeviceInfo::ensureParameter(const std::string& key, const std::string& value) {
    // try_emplace leaves an existing value as it is.
    parameters.try_emplace(key, Parameter{key, value});
}

std::string getParameterValue(const DeviceInfo& info, const std::string& key) {
    auto it = info.parameters.find(key);
    // A missing key and a stored empty value both give an empty text.
    return it == info.parameters.end() ? std::string() : it->second.value;
}

}  // namespace storage_reader
