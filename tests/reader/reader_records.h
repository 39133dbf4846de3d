/*
 * Builds DeviceInfo records by hand: record sets kind, name and id, then stores each key and value
 * pair through setParameter in list order.
 */
#pragma once
// Hand-made device records for the reader's tests.
#include <initializer_list>
#include <string>
#include <utility>

#include "storage/device_info.h"

namespace readertest {

inline storage_reader::DeviceInfo record(const std::string& kind, const std::string& name, const std::string& id,
                                         std::initializer_list<std::pair<std::string, std::string>> values) {
    storage_reader::DeviceInfo d;
    d.kind = kind;
    d.name = name;
    d.id = id;
    for (const auto& [k, v] : values) d.setParameter(k, v);
    return d;
}

}  // namespace readertest
