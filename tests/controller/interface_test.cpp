// The interface facade's container and the LAN port rule.
#include "interface/interface.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cacheservice.h"
#include "app/temp_stage.h"

namespace {

// Empty text falls back to 18080 silently, while text with no leading number also gives 18080 but
// logs an error. Leading spaces and trailing junk are accepted, and the leading number is used. A
// negative number passes through unchanged.
TEST(Interface, CommonPortTable) {
    talvoro_test::TempStage stage;
    struct Case {
        const char* text;
        int port;
        bool logged;
    } cases[] = {
        {"", 18080, false},  {"abc", 18080, true},  {"8081", 8081, false},
        {"  8081", 8081, false}, {"8081abc", 8081, false}, {"-5", -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The search starts at the log's earlier size, so it only finds lines that this call
        // wrote.
        const std::size_t before = stage.logText().size();
        EXPECT_EQ(Interface::getCommonPort(c.text), c.port);
        const bool logged = stage.logText().find("Error detecting port for web interface", before) != std::string::npos;
        EXPECT_EQ(logged, c.logged);
    }
    // A number too large for the port type throws instead of falling back to the default.
    EXPECT_THROW(Interface::getCommonPort("99999999999"), std::out_of_range);
}

TEST(Interface, SettersFillTheContainerAndThePushesHandEventsOnOnce) {
    talvoro_test::TempStage stage;
    Interface facade(true, "1.2.3");
    EXPECT_TRUE(facade.isInterfaceActive());

    facade.doApplyEventList("[1]");
    facade.doApplyEventData("{\"a\":1}");
    facade.doApplyEventData("{\"b\":2}");
    facade.doApplyMonitorData("[m]", 3.5f);
    facade.doApplySystemEventData("[s]");
    facade.doApplySystemStatusData("{st}");
    facade.setHasUpdate("2.0.0");

    // data is a DataContainer value, which is why it is read again after the pushes.
    DataContainer data = facade.getContainer();
    EXPECT_EQ(data.eventList, "[1]");
    // Event data accumulates in the order it was applied, while every other setter replaces its
    // text.
    EXPECT_EQ(data.eventData, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    EXPECT_EQ(data.monitorData, "[m]");
    EXPECT_EQ(data.systemEventData, "[s]");
    EXPECT_EQ(data.systemStatus, "{st}");
    EXPECT_EQ(data.latestVersion, "2.0.0");

    // Together the three pushes empty the queued event data, while the other texts are left in
    // place.
    facade.doProcessWebInternal();
    facade.doProcessWebCommon();
    facade.doProcessLinkApp();
    data = facade.getContainer();
    EXPECT_TRUE(data.eventData.empty());
    EXPECT_EQ(data.monitorData, "[m]");  // texts stay until set again

    // An empty version clears latestVersion.
    facade.setHasUpdate("");  // a failed check
    EXPECT_EQ(facade.getContainer().latestVersion, "");
}

TEST(Interface, AccessTokenIsGeneratedOnceAndKept) {
    talvoro_test::TempStage stage;
    { Interface first(true, "1"); }
    const std::vector<std::string> stored = CacheService::doCacheRead("common-web-token");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].size(), 16u);
    EXPECT_EQ(stored[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    { Interface second(true, "1"); }
    EXPECT_EQ(CacheService::doCacheRead("common-web-token"), stored);
}

}  // namespace
