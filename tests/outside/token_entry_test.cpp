// The LAN access token as the cache holds it: a stored token is kept across
// starts, but a damaged first record (empty after a NUL byte, binary, cut,
// another shape) would lock the LAN page out for good, so it is replaced.
#include <gtest/gtest.h>

#include <string>

#include "app/cacheservice.h"
#include "app/temp_stage.h"
#include "interface/web.h"

namespace {

bool wellFormed(const std::string& token) {
    return token.size() == 16 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TokenEntry, AStoredTokenIsKeptAcrossStarts) {
    talvoro_test::TempStage stage;
    CacheService::doCacheWrite("common-web-token", {"0123456789abcdef", "ignored"});
    EXPECT_EQ(Web(false, "").getToken(), "0123456789abcdef");
    EXPECT_EQ(stage.logText().find("access token is damaged"), std::string::npos);
}

TEST(TokenEntry, ADamagedStoredTokenIsReplacedOnceAndLogged) {
    const std::string cases[] = {
        std::string("\0abcdef0123456789", 17),  // read back as the empty text
        "0123456789abcde",                      // cut
        "0123456789abcdef0",                    // too long
        "0123456789ABCDEF",                     // not as generated
        "0123456789abcde\xff",                  // binary
        "[[[[[[[[[[[[[[[[",
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        talvoro_test::TempStage stage;
        CacheService::doCacheWrite("common-web-token", {stored});
        const std::string token = Web(false, "").getToken();
        EXPECT_TRUE(wellFormed(token)) << token;
        EXPECT_NE(token, stored);
        EXPECT_EQ(CacheService::doCacheRead("common-web-token"), std::vector<std::string>{token});
        // The replacement is what the next start reads; the log line comes once.
        EXPECT_EQ(Web(false, "").getToken(), token);
        const std::string log = stage.logText();
        const std::string line = "[WRN] [socket-bridge] Stored web access token is damaged; a new one is made";
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find("access token is damaged", at + line.size()), std::string::npos) << log;
    }
}

}  // namespace
