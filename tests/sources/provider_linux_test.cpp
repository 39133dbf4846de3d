// The Linux provider's contract toward the processing loop.
#include "sources/provider_linux.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The provider is held and used only through the Provider interface. The checks ask for no more
// than a JSON array and non-negative counts, so a machine with no hardware or events still passes.
TEST(ProviderLinux, UsableThroughTheInterfaceAndDeletedThroughIt) {
    std::unique_ptr<Provider> provider = std::make_unique<ProviderLinux>();
    HardwareInfoResult hardware = provider->getHardwareInfo();
    EXPECT_TRUE(hardware.data.is_array());
    EXPECT_GE(hardware.parameterCount, 0);
    EXPECT_GE(provider->getSystemEventListSize(), 0);
}

// Changing the first result's array must leave the second call's result different, which holds
// only if each call hands back its own list.
TEST(ProviderLinux, HardwareListsAreIndependentCopies) {
    ProviderLinux provider;
    HardwareInfoResult first = provider.getHardwareInfo();
    first.data.push_back({{"id", "changed"}});
    const HardwareInfoResult second = provider.getHardwareInfo();
    EXPECT_NE(first.data, second.data);
}

// Both calls return the same eventList pointer, so the table belongs to the provider and stays
// valid after a result is gone.
TEST(ProviderLinux, EventTableIsTheProvidersOwnAndOutlivesTheResult) {
    ProviderLinux provider;
    SystemEventsInfoResult first = provider.getSystemEventsInfo();
    ASSERT_NE(first.eventList, nullptr);
    EXPECT_TRUE(first.eventList->is_array());
    EXPECT_EQ(first.count, first.events.size());
    const SystemEventsInfoResult second = provider.getSystemEventsInfo();
    EXPECT_EQ(first.eventList, second.eventList);
    EXPECT_EQ(provider.getSystemEventListSize(), static_cast<int>(second.eventList->size()));
}

TEST(ProviderLinux, EmptyFilterCollectsNoProcess) {
    ProviderLinux provider;
    const ProcessInfoResult result = provider.getProcessInfo({}, {});
    EXPECT_TRUE(result.data.is_object());
    EXPECT_EQ(result.count, 0);
}

// countOf gives 0 for null, the member count for an object or array, and 1 for a scalar such as 7.
TEST(ProcessInfoResult, CountRule) {
    EXPECT_EQ(ProcessInfoResult::countOf(nullptr), 0);
    EXPECT_EQ(ProcessInfoResult::countOf(nlohmann::json::object({{"a", 1}, {"b", 2}})), 2);
    EXPECT_EQ(ProcessInfoResult::countOf(nlohmann::json::array({1, 2, 3})), 3);
    EXPECT_EQ(ProcessInfoResult::countOf(7), 1);
}

}  // namespace
