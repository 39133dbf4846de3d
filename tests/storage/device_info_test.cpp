/*
 * Checks the parameter map of a DeviceInfo. setParameter overwrites a name already present,
 * ensureParameter only adds a missing one, and getParameterValue returns an empty string for an
 * absent name. The map's keys iterate in byte order, and a copy keeps its own map.
 */
#include "storage/device_info.h"

#include <gtest/gtest.h>

using storage_reader::DeviceInfo;

TEST(DeviceInfo, SetReplacesEnsureKeepsAndLookupDistinguishesAbsent) {
    DeviceInfo d;
    d.setParameter("device.model", "A");
    d.setParameter("device.model", "B");
    ASSERT_EQ(d.parameters.size(), 1u);
    EXPECT_EQ(d.parameters.at("device.model").name, "device.model");
    EXPECT_EQ(d.parameters.at("device.model").value, "B");

    d.ensureParameter("smart.x", "unavailable");
    d.setParameter("smart.x", "12");
    d.setParameter("smart.y", "7");
    // ensureParameter after setParameter leaves "7" in place, just as setParameter after
    // ensureParameter replaces "unavailable" with "12".
    d.ensureParameter("smart.y", "unavailable");
    EXPECT_EQ(storage_reader::getParameterValue(d, "smart.x"), "12");
    EXPECT_EQ(storage_reader::getParameterValue(d, "smart.y"), "7");
    EXPECT_EQ(storage_reader::getParameterValue(d, "missing"), "");
    // "unavailable" is only an ordinary stored value here, read back as given.
    d.setParameter("smart.z", "unavailable");
    EXPECT_EQ(storage_reader::getParameterValue(d, "smart.z"), "unavailable");
}

TEST(DeviceInfo, KeysIterateInByteOrderAndCopiesAreIndependent) {
    DeviceInfo d;
    for (const char* k : {"filesystem.types", "device.model", "capacity.total_bytes", "smart.5", "smart.194"})
        d.setParameter(k, "v");
    std::vector<std::string> keys;
    for (const auto& [k, p] : d.parameters) keys.push_back(k);
    // Byte order puts "smart.194" before "smart.5" because '1' sorts below '5'.
    EXPECT_EQ(keys, (std::vector<std::string>{"capacity.total_bytes", "device.model", "filesystem.types",
                                              "smart.194", "smart.5"}));
    DeviceInfo copy = d;
    copy.setParameter("device.model", "changed");
    EXPECT_EQ(storage_reader::getParameterValue(d, "device.model"), "v");
}
