// A cache entry with stray bytes after its last whole record gives its good
// records and is rewritten without the damage once, so that an entry that is
// only ever read does not report the same damage at every start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// Whole-entry reads: a damaged entry is kept aside as "<entry>-damaged" (the
// file renamed, its bytes as they were, or the FIFO or folder itself), the reader gets the
// whole records or nothing, one log line says why, and the entry can be
// written again at once. Nothing blocks.
TEST(CacheRepair, DamagedEntriesAreKeptAsideAndReplacedByTheirDefault) {
    const std::string name = "events";
    std::string whole;
    ASSERT_TRUE(records::encode(name, {R"([{"a":1}])"}, true, whole));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::vector<std::string> read;
        bool bytesKept;
    };
    const Case cases[] = {
        {"cut record", [&](const std::string& p) { spit(p, whole.substr(0, whole.size() - 2)); }, {}, true},
        {"stray bytes after the record", [&](const std::string& p) { spit(p, whole + "\x05"); }, {R"([{"a":1}])"},
         true},
        {"garbage", [](const std::string& p) { spit(p, std::string("\xff\xfe\xfd\xfc junk", 9)); }, {}, true},
        {"too large", [](const std::string& p) { spit(p, std::string(2048, 'x')); }, {}, true},
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, {}, false},
        {"folder", [](const std::string& p) { std::filesystem::create_directories(p + "/x"); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStage stage;
        const std::string path = CacheService::getCacheEntryPath(name);
        const std::string aside = CacheService::getCacheEntryPath(name + "-damaged");
        spit(aside, "an older damaged copy");
        c.make(path);
        const std::string before = c.bytesKept ? slurp(path) : std::string();

        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::vector<std::string> read = CacheService::doCacheRead(name, 1024);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

        EXPECT_EQ(read, c.read);
        EXPECT_EQ(count(err, "Damaged cache entry events ("), 1u) << err;
        if (c.bytesKept) {
            // The newest damaged copy is the damaged file itself, renamed, and
            // reads under the copy's name as the entry read.
            EXPECT_EQ(slurp(aside), before);
            EXPECT_EQ(readQuietly(name + "-damaged"), records::decode(name, before, true).texts);
        }
        else EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
        EXPECT_EQ(readQuietly(name), c.read) << "mended: read again without damage";

        CacheService::doCacheWrite(name, {"[]"});
        EXPECT_EQ(readQuietly(name), std::vector<std::string>{"[]"}) << "written again";
    }
}

// The owner's own damage (a value it cannot use) goes aside the same way, and
// a "-damaged" copy is never set aside again.
TEST(CacheRepair, AnOwnerSetsAsideAValueItCannotUse) {
    TempStage stage;
    CacheService::doCacheWrite("assistant-board-items", {"[1,2,3]"});
    testing::internal::CaptureStderr();
    CacheService::doCacheSetAside("assistant-board-items", "not an object");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Damaged cache entry assistant-board-items (not an object) kept as assistant-board-items-damaged"),
              std::string::npos)
        << err;
    EXPECT_TRUE(readQuietly("assistant-board-items").empty());
    EXPECT_EQ(readQuietly("assistant-board-items-damaged"), std::vector<std::string>{"[1,2,3]"});
}

// Appended entries: a FIFO or folder in a day entry's place neither blocks an
// append nor a record-by-record read; it is set aside and the day goes on.
TEST(CacheRepair, AppendsAndStreamsNeverBlockOnAFifoOrFolder) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        TempStage stage;
        const std::string name = "global-history-13.12.26";
        const std::string path = CacheService::getCacheEntryPath(name);
        if (fifo) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else std::filesystem::create_directories(path + "/x");
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        std::size_t seen = 0;
        CacheService::doCacheReadEach(name, [&](std::string&) { return ++seen, true; });
        CacheService::doCacheWriteA(name, {"a"});
        CacheService::doCacheWriteA(name, {"b"});
        testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(seen, 0u);
        EXPECT_EQ(readQuietly(name), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(CacheService::getCacheEntryPath(name + "-damaged"))));
    }
}

}  // namespace
