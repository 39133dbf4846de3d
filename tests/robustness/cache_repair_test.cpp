// A cache entry with stray bytes after its last whole record gives its good
// records and is rewritten without the damage once, so that an entry that is
// only ever read does not report the same damage at every start.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cacheservice.h"
#include "app/file_io.h"
#include "app/record_codec.h"
#include "app/temp_stage.h"
#include "app/utilities.h"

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
        EXPECT_EQ(count(stage.logText(), "Damaged cache file"), 1u) << c.what << ": found and mended once\n"
                                                                    << stage.logText();
        EXPECT_EQ(slurp(CacheService::getCacheEntryPath(name + "-damaged")), good + c.tail) << c.what;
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
        EXPECT_EQ(count(stage.logText(), "Damaged cache entry events (") +
                      count(stage.logText(), "Damaged cache file events ("),
                  1u)
            << err;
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
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directories(path + "/x");
        }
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

// Runs body in a child process. With dropModeOverride the child's root user
// loses the capabilities that pass over file modes, as an ordinary user's
// process is (mode 000 is then unreadable, a folder without write permission
// keeps its files); with ownSmallDisk the cache folder becomes a 256 KiB
// file system of the child's own. The child's failures fail the test; a
// child that cannot be set up skips it.
void inChild(bool dropModeOverride, bool ownSmallDisk, const std::string& cacheDir, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownSmallDisk && (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                             ::mount("tmpfs", cacheDir.c_str(), "tmpfs", 0, "size=256k") != 0))
            ::_exit(77);
        if (dropModeOverride) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) ::_exit(77);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            if (::syscall(SYS_capset, &header, data) != 0) ::_exit(77);
        }
        body();
        std::fflush(nullptr);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no capabilities or mount namespace to test with";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
}

std::string events(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + R"({"hw_name":"","hw_type":"Kernel","info":{"name":"event )" +
                std::to_string(i) + R"(","type":1},"timestamp":1765000000,"type_id":2})";
    return list + "]";
}

// A cut 300-event entry on a full disk: setting it aside is a rename, which
// needs no space, so it is kept whole; a write that then fails says so.
TEST(CacheRepair, AFullDiskStillSetsADamagedEntryAside) {
    TempStage stage;
    inChild(false, true, stage.cacheDir(), [&] {
        std::string bytes;
        ASSERT_TRUE(records::encode("events", {events(300)}, true, bytes));
        bytes.resize(bytes.size() - 10);
        spit(CacheService::getCacheEntryPath("events"), bytes);
        spit(stage.cacheDir() + "/filler", std::string(256 * 1024, 'x'));  // fills the disk
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CacheService::doCacheRead("events").empty());
        std::string why;
        EXPECT_FALSE(CacheService::doCacheWriteChecked("events", {events(300)}, &why));
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(why, "No space left on device");
        EXPECT_NE(err.find("Damaged cache entry events (damaged at 1 place(s)) kept as events-damaged"),
                  std::string::npos)
            << err;
        EXPECT_EQ(slurp(CacheService::getCacheEntryPath("events-damaged")), bytes);
    });
}

// A damaged entry that cannot be set aside (an older copy that cannot be
// removed is in the way) is neither replaced nor appended to until it can.
TEST(CacheRepair, AnEntryThatCannotBeSetAsideIsNotOverwritten) {
    TempStage stage;
    const std::string aside = CacheService::getCacheEntryPath("events-damaged");
    inChild(true, false, stage.cacheDir(), [&] {
        std::string bytes;
        ASSERT_TRUE(records::encode("events", {events(300)}, true, bytes));
        bytes.resize(bytes.size() - 10);
        const std::string path = CacheService::getCacheEntryPath("events");
        spit(path, bytes);
        std::filesystem::create_directories(aside + "/locked");
        spit(aside + "/locked/f", "x");
        ASSERT_EQ(::chmod((aside + "/locked").c_str(), 0555), 0);

        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CacheService::doCacheRead("events").empty());
        std::string why;
        EXPECT_FALSE(CacheService::doCacheWriteChecked("events", {"[]"}, &why));
        CacheService::doCacheWriteA("events", {"[]"});
        EXPECT_EQ(slurp(path), bytes) << "not overwritten, not appended to";

        ASSERT_EQ(::chmod((aside + "/locked").c_str(), 0755), 0);
        EXPECT_TRUE(CacheService::doCacheWriteChecked("events", {"[]"}, &why)) << why;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(why, "the damaged entry could not be set aside");
        EXPECT_NE(err.find("Damaged cache entry could not be set aside, so it is not written until it is: events"),
                  std::string::npos)
            << err;
        EXPECT_EQ(slurp(aside), bytes);
        EXPECT_EQ(CacheService::doCacheRead("events"), std::vector<std::string>{"[]"});
    });
}

// An entry this process may not read is damaged, not missing: it is set
// aside whole (a rename needs no read permission) before anything replaces
// it, whichever way its owner reaches it first.
TEST(CacheRepair, UnreadableEntriesAreSetAsideNotReplaced) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const std::string&)> reach;
        std::vector<std::string> after;
    };
    const std::string minute = R"({"date":"12.12.26","time":"10:00"})";
    const Case cases[] = {
        {"read whole", "events", [](const std::string& n) { EXPECT_TRUE(CacheService::doCacheRead(n).empty()); }, {}},
        {"replaced", "global-history-apps",
         [](const std::string& n) { EXPECT_TRUE(CacheService::doCacheWriteChecked(n, {"null"})); }, {"null"}},
        {"read record by record", "global-history-12.12.26",
         [](const std::string& n) { CacheService::doCacheReadEach(n, [](std::string&) { return ADD_FAILURE(), true; }); },
         {}},
        {"appended to", "global-history-12.12.26",
         [&](const std::string& n) { CacheService::doCacheWriteA(n, {minute}); }, {minute}},
        {"cursor written in pieces", "system-event-reader-last-id",
         [](const std::string& n) { EXPECT_TRUE(CacheService::doCacheWriteRecord(n, "s=2")); }, {"s=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStage stage;
        CacheService::doCacheWrite(c.name, {minute, minute});
        const std::string path = CacheService::getCacheEntryPath(c.name);
        const std::string before = slurp(path);
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        inChild(true, false, stage.cacheDir(), [&] {
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            c.reach(c.name);
            testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("Damaged cache entry " + c.name + " (unreadable: Permission denied) kept as " + c.name +
                               "-damaged"),
                      std::string::npos)
                << err;
        });
        if (HasFatalFailure() || IsSkipped()) return;
        EXPECT_EQ(slurp(CacheService::getCacheEntryPath(c.name + "-damaged")), before);
        EXPECT_EQ(readQuietly(c.name), c.after);
    }
}

// A link in an entry's or the log's place is damaged: set aside as it is,
// never read, written or appended through.
TEST(CacheRepair, LinksInTheCacheFolderAreNeverFollowed) {
    struct Case {
        const char* what;
        std::string file;  // name in the cache folder
        std::function<void()> reach;
        std::string aside;  // where the link is kept
    };
    const std::string day = "global-history-12.12.26";
    const Case cases[] = {
        {"day entry appended to", Utilities::MD5Compute(day),
         [&] { CacheService::doCacheWriteA(day, {R"({"time":"10:00"})"}); }, Utilities::MD5Compute(day + "-damaged")},
        {"day entry read", Utilities::MD5Compute(day),
         [&] { CacheService::doCacheReadEach(day, [](std::string&) { return ADD_FAILURE(), true; }); },
         Utilities::MD5Compute(day + "-damaged")},
        {"entry read", Utilities::MD5Compute("events"), [] { EXPECT_TRUE(CacheService::doCacheRead("events").empty()); },
         Utilities::MD5Compute("events-damaged")},
        {"entry replaced", Utilities::MD5Compute("events"),
         [] { EXPECT_TRUE(CacheService::doCacheWriteChecked("events", {"[]"})); }, Utilities::MD5Compute("events-damaged")},
        {"log", "log", [] { Utilities::Log("test", {"a line"}, Utilities::LogInfo, 2); }, "log-damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStage stage;
        const std::string target = stage.root() + "/elsewhere";
        std::string held;
        ASSERT_TRUE(records::encode("events", {"[1]"}, true, held));
        spit(target, held);
        ASSERT_EQ(::symlink(target.c_str(), (stage.cacheDir() + "/" + c.file).c_str()), 0);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        c.reach();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(slurp(target), held) << "the target is untouched";
        EXPECT_TRUE(std::filesystem::is_symlink(stage.cacheDir() + "/" + c.aside)) << "the link is kept aside";
        EXPECT_FALSE(std::filesystem::is_symlink(stage.cacheDir() + "/" + c.file));
    }
    TempStage stage;
    ASSERT_EQ(::symlink("/nonexistent", (stage.cacheDir() + "/log").c_str()), 0);
    Utilities::Log("test", {"a line"}, Utilities::LogInfo, 2);
    EXPECT_NE(stage.logText().find("The log file was a symbolic link; it was kept as log-damaged and begun anew"),
              std::string::npos);
    EXPECT_NE(stage.logText().find("a line"), std::string::npos);
}

// An entry far over its bound (a zero-filled tail) is set aside at once,
// whatever its size.
TEST(CacheRepair, AHugeEntryIsSetAsideAtOnce) {
    TempStage stage;
    const std::string path = CacheService::getCacheEntryPath("events");
    std::string bytes;
    ASSERT_TRUE(records::encode("events", {events(3)}, true, bytes));
    bytes.resize(64u * 1024u * 1024u + 4u, '\0');
    spit(path, bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    const auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(CacheService::doCacheRead("events", 16u * 1024u * 1024u).empty());
    testing::internal::GetCapturedStderr();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5));
    std::printf("set aside a 64 MiB entry in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(std::filesystem::file_size(CacheService::getCacheEntryPath("events-damaged")), 64u * 1024u * 1024u + 4u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A replacement with the bytes the entry already holds writes nothing (a
// document that did not change is not rewritten and flushed every minute).
TEST(CacheRepair, AnUnchangedEntryIsNotRewritten) {
    TempStage stage;
    const std::string path = CacheService::getCacheEntryPath("global-history-apps");
    const auto inode = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    ASSERT_TRUE(CacheService::doCacheWriteChecked("global-history-apps", {"null"}));
    const auto first = inode();
    ASSERT_TRUE(CacheService::doCacheWriteChecked("global-history-apps", {"null"}));
    EXPECT_EQ(inode(), first);
    ASSERT_TRUE(CacheService::doCacheWriteChecked("global-history-apps", {"nul1"}));
    EXPECT_NE(inode(), first) << "same length, other bytes: written";
    EXPECT_EQ(readQuietly("global-history-apps"), std::vector<std::string>{"nul1"});
}

// One bit flipped in the length field of a record in the middle of an
// appended entry, or garbage where records were: the entry is set aside whole
// first, then every record that still decodes is kept (the one whose length
// field alone was hit included), and records appended later read back.
TEST(CacheRepair, DamageInTheMiddleOfAnAppendedEntryKeepsEveryRecordThatDecodes) {
    const std::string name = "global-history-month";
    std::vector<std::string> hours;
    for (int i = 0; i < 504; ++i)
        hours.push_back(R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":)" + std::to_string(i) +
                        R"(}}}},"time":")" + std::to_string(i % 24) + R"("})");
    std::string whole;
    ASSERT_TRUE(records::encode(name, hours, true, whole));
    std::size_t at250 = 0;
    for (int i = 0; i < 250; ++i) at250 += 4 + hours[i].size();
    struct Case {
        std::string what;
        std::function<void(std::string&)> damage;
        std::size_t lost;  // records no longer readable
    };
    std::vector<Case> cases;
    for (int bit : {0, 1, 8, 13, 24, 31})
        cases.push_back({"length bit " + std::to_string(bit),
                         [=](std::string& b) { b[at250 + bit / 8] = static_cast<char>(b[at250 + bit / 8] ^ (1 << (bit % 8))); },
                         0});
    cases.push_back({"garbage over two records",
                     [=](std::string& b) { b.replace(at250 + 10, hours[250].size(), hours[250].size(), '\x5a'); }, 2});
    cases.push_back({"zeros over a record", [=](std::string& b) { b.replace(at250, 8, 8, '\0'); }, 1});
    // A length made smaller: the text taken ends inside its record.
    for (std::uint32_t less : {1u, 16u})
        cases.push_back({"length " + std::to_string(less) + " smaller",
                         [=](std::string& b) { b[at250] = static_cast<char>(b[at250] - static_cast<char>(less)); }, 0});
    // A length grown to end exactly where a later record ends: the records
    // between would be swallowed.
    cases.push_back({"length grown onto a later record",
                     [=](std::string& b) {
                         const std::uint32_t n = static_cast<std::uint32_t>(hours[250].size() + 4 + hours[251].size() +
                                                                            4 + hours[252].size());
                         for (int i = 0; i < 4; ++i) b[at250 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
                     },
                     0});
    // Zeros between records (zero-length records) are no records.
    cases.push_back({"zeros between records", [=](std::string& b) { b.insert(at250, 4096, '\0'); }, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempStage stage;
        std::string bytes = whole;
        c.damage(bytes);
        const std::string path = CacheService::getCacheEntryPath(name);
        spit(path, bytes);
        std::vector<std::string> seen;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CacheService::doCacheReadEach(name, [&](std::string& text) {
            seen.push_back(text);
            return true;
        });
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        std::size_t matching = 0;
        for (const std::string& text : seen) matching += std::find(hours.begin(), hours.end(), text) != hours.end();
        EXPECT_EQ(matching, hours.size() - c.lost);
        if (c.lost == 0) {
            EXPECT_EQ(seen, hours);
        }
        EXPECT_EQ(slurp(CacheService::getCacheEntryPath(name + "-damaged")), bytes) << "set aside whole";
        if (c.lost == 0) {
            EXPECT_EQ(slurp(path), whole) << "rewritten with every record as it was written";
        }

        CacheService::doCacheWriteA(name, {R"({"date":"13.12.26","time":"00"})"});
        const records::Decoded now = records::decode(name, slurp(path), true);
        EXPECT_FALSE(now.damaged);
        ASSERT_GE(now.texts.size(), hours.size() - c.lost + 1);
        EXPECT_EQ(now.texts.back(), R"({"date":"13.12.26","time":"00"})");
        if (c.lost == 0) {
            EXPECT_EQ(std::vector<std::string>(now.texts.begin(), now.texts.end() - 1), hours);
        }
    }
}

// The temporary files a repair leaves when it is stopped (removed at start).
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        if (file.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(file.path().string());
    return found;
}

// A repair stopped after any of its steps (the process killed there) leaves
// the entry or its repair whole, and the copy, once there is one, holding the
// damaged bytes as they were; the next start finishes the work. A step that
// fails leaves the entry as it was. Every reader of an entry goes through the
// same repair.
TEST(CacheRepair, ARepairStoppedOrFailingAtAnyStepLosesNothing) {
    const std::string name = "events";
    std::vector<std::string> lists;
    for (int i = 0; i < 20; ++i) lists.push_back(events(10 + i));
    std::string repaired;
    ASSERT_TRUE(records::encode(name, lists, true, repaired));
    std::string cut;
    ASSERT_TRUE(records::encode(name, {events(40)}, true, cut));
    const std::string damaged = repaired + cut.substr(0, cut.size() - 9);
    struct Reader {
        const char* what;
        std::function<void()> read;
    };
    const Reader readers[] = {
        {"whole read", [&] { CacheService::doCacheRead(name); }},
        {"record by record", [&] { CacheService::doCacheReadEach(name, [](std::string&) { return true; }); }},
        {"append", [&] { CacheService::doCacheWriteA(name, {events(1)}); }},
    };
    for (const Reader& reader : readers)
        for (const char* step : {"repair written", "copy kept"})
            for (const bool kill : {true, false}) {
                SCOPED_TRACE(std::string(reader.what) + ", " + step + (kill ? ", killed" : ", failing"));
                TempStage stage;
                const std::string path = CacheService::getCacheEntryPath(name);
                const std::string aside = CacheService::getCacheEntryPath(name + "-damaged");
                spit(path, damaged);
                if (kill) {
                    std::fflush(nullptr);
                    const pid_t pid = ::fork();
                    ASSERT_GE(pid, 0);
                    if (pid == 0) {
                        CacheService::setRepairHook([step](const char* now) {
                            if (std::string(now) == step) ::_exit(0);
                            return true;
                        });
                        testing::internal::CaptureStdout();
                        testing::internal::CaptureStderr();
                        reader.read();
                        ::_exit(3);  // the step was never reached
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                    ASSERT_TRUE(WIFEXITED(status));
                    ASSERT_EQ(WEXITSTATUS(status), 0) << "stopped at the step";
                } else {
                    CacheService::setRepairHook([step](const char* now) { return std::string(now) != step; });
                    testing::internal::CaptureStdout();
                    testing::internal::CaptureStderr();
                    reader.read();
                    testing::internal::GetCapturedStdout();
                    const std::string err = testing::internal::GetCapturedStderr();
                    CacheService::setRepairHook(nullptr);
                    EXPECT_NE(err.find("Error repairing cache file: events"), std::string::npos) << err;
                    if (std::string(reader.what) != "append") {
                        EXPECT_TRUE(slurp(path) == damaged) << "left as it was";
                    }
                    // A repair that could not be made still keeps the damaged
                    // bytes aside, so that a later whole rewrite of the entry
                    // (a compaction) takes nothing away that has no copy.
                    ASSERT_TRUE(std::filesystem::exists(aside)) << "no copy after a failed repair";
                    EXPECT_TRUE(slurp(aside).compare(0, damaged.size(), damaged) == 0);
                }
                // The entry or its repair, whole; the copy the damaged bytes
                // (and what an append that could not mend them added).
                const auto startsWithDamaged = [&](const std::string& bytes) {
                    return bytes.compare(0, damaged.size(), damaged) == 0;
                };
                const std::string now = slurp(path);
                EXPECT_TRUE(now == damaged || now == repaired ||
                            (std::string(reader.what) == "append" && startsWithDamaged(now)))
                    << now.size();
                if (std::filesystem::exists(aside)) {
                    EXPECT_TRUE(startsWithDamaged(slurp(aside))) << slurp(aside).size();
                }

                // The next start: stale temporaries removed, the repair done.
                file_io::removeStaleTemporaries(stage.cacheDir());
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                const std::vector<std::string> read = CacheService::doCacheRead(name);
                testing::internal::GetCapturedStdout();
                testing::internal::GetCapturedStderr();
                EXPECT_EQ(std::vector<std::string>(read.begin(), read.begin() + std::min(read.size(), lists.size())),
                          lists);
                // (An append behind damage it could not mend is part of it.)
                EXPECT_TRUE(startsWithDamaged(slurp(aside))) << slurp(aside).size();
                EXPECT_TRUE(temporaries(stage.cacheDir()).empty());
            }
}

// An entry's damage is repaired once per run: a copy made in this run is
// never replaced in it (the entry is left as it is, readers passing over its
// damage, and the log says so); a copy of an earlier run is.
TEST(CacheRepair, ACopyMadeInThisRunIsNeverReplacedInIt) {
    TempStage stage;
    const std::string name = "global-history-month";
    const std::string path = CacheService::getCacheEntryPath(name);
    const std::string aside = CacheService::getCacheEntryPath(name + "-damaged");
    const std::vector<std::string> hours = {R"({"date":"12.12.26","time":"10"})", R"({"date":"12.12.26","time":"11"})"};
    std::string whole;
    ASSERT_TRUE(records::encode(name, hours, true, whole));
    spit(aside, "a copy of an earlier run");
    spit(path, whole + "\x07");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CacheService::doCacheRead(name), hours);
    EXPECT_EQ(slurp(aside), whole + "\x07");

    spit(path, whole + "\x09\x09");
    EXPECT_EQ(CacheService::doCacheRead(name), hours) << "read past the new damage";
    CacheService::doCacheWriteA(name, {R"({"date":"12.12.26","time":"12"})"});
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(aside), whole + "\x07") << "the first copy stays";
    EXPECT_EQ(slurp(path).compare(0, whole.size() + 2, whole + "\x09\x09"), 0) << "the new damage stays too";
    EXPECT_EQ(CacheService::doCacheRead(name).size(), 3u);
    EXPECT_EQ(count(err, "Damaged cache entry left as it is, its damaged copy of this run being kept: " + name), 1u)
        << err;
}

// An older copy that is a folder with files in it is removed whole to make
// room for the new one, and the log says so.
TEST(CacheRepair, AnOlderCopyThatIsAFolderIsRemovedWithALogLine) {
    TempStage stage;
    const std::string aside = CacheService::getCacheEntryPath("events-damaged");
    std::filesystem::create_directories(aside + "/inner");
    spit(aside + "/a", "1");
    spit(aside + "/inner/b", "2");
    spit(CacheService::getCacheEntryPath("events"), "\xff\xff\xff\xff garbage");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(CacheService::doCacheRead("events").empty());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(aside), "\xff\xff\xff\xff garbage");
    EXPECT_EQ(count(stage.logText(), "An older damaged copy events-damaged was a folder; it was removed with the 3 files"),
              1u)
        << stage.logText();
}

// An entry that grows past its bound while a filter reads it is set aside by
// the rewrite, under the write lock, without that lock being taken again (it
// would hang for good).
TEST(CacheRepair, AFilterWhoseEntryOutgrowsItsBoundSetsItAsideWithoutHanging) {
    TempStage stage;
    const std::string name = "global-history-month";
    const std::string path = CacheService::getCacheEntryPath(name);
    CacheService::doCacheWrite(name, {R"({"time":"1"})", R"({"time":"2"})"});
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CacheService::doCacheFilter(
            name,
            [&](const std::string& text, std::string&) {
                // A hole: no space taken.
                if (text == R"({"time":"2"})" && ::truncate(path.c_str(), 1024 * 1024 + 1) != 0) ::_exit(4);
                return text == R"({"time":"1"})" ? CacheService::Verdict::Keep : CacheService::Verdict::Drop;
            },
            nullptr, 1024 * 1024);
        ::_exit(0);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the filter hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(CacheService::getCacheEntryPath(name + "-damaged")), 1024u * 1024u + 1u);
    EXPECT_NE(stage.logText().find("(larger than 1048576 bytes) kept as global-history-month-damaged"), std::string::npos)
        << stage.logText();
}

}  // namespace
