/*
 * Checks how Assistant::doLoadBoardItems turns the cached assistant-board-items entry into the one
 * JSON array it publishes, with damaged and unjudgeable input included; each test holds a
 * TempStage so cache and log live in a throw-away layout.
 */
#include "analysis/assistant.h"

#include <gtest/gtest.h>

#include "app/cacheservice.h"
#include "app/temp_stage.h"

namespace {

// Empty input writes nothing, so the load finds no stored entry; published gathers every text
// given to the first callback.
std::vector<std::string> publish(const std::vector<std::string>& stored) {
    if (!stored.empty()) CacheService::doCacheWrite("assistant-board-items", stored);
    std::vector<std::string> published;
    Assistant assistant([&](const std::string& t) { published.push_back(t); }, [](const std::string&) {});
    assistant.doLoadBoardItems();
    return published;
}

TEST(Assistant, PublishesOpenItemsInIdentifierOrder) {
    talvoro_test::TempStage stage;
    EXPECT_EQ(publish({}), std::vector<std::string>{"[]"});
    // Solved c is dropped, a and b come out by key, and each item prints its fields in sorted
    // order.
    EXPECT_EQ(publish({R"({"b":{"solved":false,"n":2},"a":{"solved":false,"n":1},"c":{"solved":true}})"}),
              std::vector<std::string>{R"([{"n":1,"solved":false},{"n":2,"solved":false}])"});
    // Items that cannot be judged are left out rather than stopping start-up.
    EXPECT_EQ(publish({R"({"a":5,"b":{"n":1},"c":{"solved":"no"}})"}), std::vector<std::string>{"[]"});
    EXPECT_EQ(publish({"[1,2]"}), std::vector<std::string>{"[]"});
}

TEST(Assistant, DamagedBoardIsLoggedAndPublishedEmpty) {
    talvoro_test::TempStage stage;
    EXPECT_EQ(publish({"{oops"}), std::vector<std::string>{"[]"});
    EXPECT_NE(stage.logText().find("Error loading assistant board"), std::string::npos);
}

}  // namespace
