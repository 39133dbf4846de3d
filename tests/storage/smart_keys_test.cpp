// The fixed key vocabulary and the SMART attribute table.
#include <gtest/gtest.h>

#include <set>

#include "storage/smart_keys.h"

namespace sr = storage_reader;

// Checks the fixed key lists and the SMART attribute table, both against themselves and against
// each other. Each key list is also copied into a std::set, so a duplicate entry would show as a
// smaller set than the list. fillSmartDefaults and fillNvmeDefaults are each run twice, to show
// that they add only absent keys and keep values already set. The attribute table is checked for
// unique ids, its flag rule, its row order and its lookup by id, and the stem of every ".raw" key
// must name a row.
TEST(SmartKeys, ListsHaveTheirSizesAndNoDuplicates) {
    EXPECT_EQ(sr::kSmartFields.size(), 80u);
    EXPECT_EQ(sr::kNvmeFields.size(), 47u);
    EXPECT_EQ(std::set<std::string>(sr::kSmartFields.begin(), sr::kSmartFields.end()).size(), 80u);
    EXPECT_EQ(std::set<std::string>(sr::kNvmeFields.begin(), sr::kNvmeFields.end()).size(), 47u);
    EXPECT_EQ(sr::kSmartFields[11], "smart.crc_error_count");
    EXPECT_EQ(sr::kSmartFields[12], "smart.raw_read_error_rate.raw");
    EXPECT_EQ(sr::kSmartFields[79], "smart.percent_lifetime_remaining.threshold");
    EXPECT_EQ(sr::kNvmeFields.back(), "nvme.error_log_entries");
}

TEST(SmartKeys, FillInsertsOnlyMissingKeysAndIsIdempotent) {
    sr::DeviceInfo d;
    d.setParameter("smart.power_on_hours", "1234");
    d.setParameter("other.key", "x");
    sr::fillSmartDefaults(d);
    // 81 is the 80 SMART keys plus "other.key". smart.power_on_hours is one of the 80, so it adds
    // nothing new and keeps "1234", and the foreign key is left in place.
    EXPECT_EQ(d.parameters.size(), 81u);
    EXPECT_EQ(sr::getParameterValue(d, "smart.power_on_hours"), "1234");
    EXPECT_EQ(sr::getParameterValue(d, "smart.power_on_hours.raw"), "unavailable");
    const auto before = d.parameters.size();
    sr::fillSmartDefaults(d);
    EXPECT_EQ(d.parameters.size(), before);

    sr::DeviceInfo n;
    sr::fillNvmeDefaults(n);
    sr::fillNvmeDefaults(n);
    EXPECT_EQ(n.parameters.size(), 47u);
    // Every key that fillNvmeDefaults inserts gets "unavailable", the same text the SMART fill
    // writes for an absent key.
    for (const auto& [key, p] : n.parameters) EXPECT_EQ(p.value, "unavailable") << key;
}

TEST(SmartKeys, AttributeTable) {
    const auto& rows = sr::smartDefinitions();
    ASSERT_EQ(rows.size(), 39u);
    std::set<int> ids;
    for (const auto& r : rows) {
        ids.insert(r.id);
        // The flag is false only for ids 190 and 194, the two temperature rows, and true for every
        // other row.
        EXPECT_EQ(r.flag, r.id != 190 && r.id != 194) << int(r.id);
    }
    EXPECT_EQ(ids.size(), 39u);
    EXPECT_EQ(rows[22].id, 193);  // 190 and 194 come after 193
    EXPECT_EQ(rows[23].id, 190);
    EXPECT_STREQ(sr::findSmartDefinition(194)->name, "temperature_celsius");
    EXPECT_STREQ(sr::findSmartDefinition(190)->name, "airflow_temperature_celsius");
    EXPECT_STREQ(sr::findSmartDefinition(233)->name, "media_wearout_indicator");
    // An id without a row gives nullptr, not a default row, so callers must check the result
    // before reading name.
    EXPECT_EQ(sr::findSmartDefinition(3), nullptr);

    // Every attribute stem of the key list has a table row.
    for (const auto& key : sr::kSmartFields) {
        // Only keys ending in ".raw" name an attribute; keys such as "smart.crc_error_count" are
        // skipped.
        if (key.size() < 4 || key.compare(key.size() - 4, 4, ".raw") != 0) continue;
        // Drops the 6-character "smart." prefix and the 4-character ".raw" suffix. For example,
        // "smart.power_on_hours.raw" has 24 characters, so substr(6, 14) gives "power_on_hours".
        const std::string stem = key.substr(6, key.size() - 10);
        bool found = false;
        for (const auto& r : rows) found = found || stem == r.name;
        EXPECT_TRUE(found) << stem;
    }
}
