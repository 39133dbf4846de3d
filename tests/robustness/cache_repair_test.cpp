// A cache entry with stray bytes after its last whole record gives its good
// records and is rewritten without the damage once, so that an entry that is
// only ever read does not report the same damage at every start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cacheservice.h"
#include "app/record_codec.h"
#include "app/temp_stage.h"

namespace {

using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> readQuietly(const std::string& name) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> texts = CacheService::doCacheRead(name);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return texts;
}

TEST(CacheRepair, DamagedTailsAreDroppedOnceAndTheGoodRecordsKept) {
    struct Case {
        const char* what;
        std::string tail;
    };
    const Case cases[] = {
        {"cut length field", std::string("\x07\x00", 2)},
        {"record running past the end", std::string("\x40\x00\x00\x00" "abc", 7)},
        {"one stray byte", std::string("\xff", 1)},
    };
    for (const Case& c : cases) {
        TempStage stage;
        const std::string name = "global-history-index";
        const std::vector<std::string> records = {R"({"day":"01.12.26"})", R"({"day":"02.12.26"})"};
        std::string good;
        ASSERT_TRUE(records::encode(name, records, true, good));
        const std::string path = CacheService::getCacheEntryPath(name);
        spit(path, good + c.tail);

        EXPECT_EQ(readQuietly(name), records) << c.what;
        EXPECT_EQ(slurp(path), good) << c.what << ": rewritten with just the whole records";
        EXPECT_EQ(readQuietly(name), records) << c.what;
        EXPECT_EQ(count(stage.logText(), "Damaged cache file"), 2u) << c.what << ": found and mended once\n"
                                                                    << stage.logText();
    }
}

TEST(CacheRepair, ResourcesAreReadButNeverRewritten) {
    TempStage stage;
    std::string good;
    ASSERT_TRUE(records::encode("version", {"1.2.3"}, true, good));
    const std::string path = stage.etcDir() + "/version";
    spit(path, good + "\x09");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CacheService::doRead("version", "etc", false, true, false), std::vector<std::string>{"1.2.3"});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(slurp(path), good + "\x09");
}

}  // namespace
