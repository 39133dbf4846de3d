/*
 * Checks CacheService's entry files byte for byte against a record encoder and decoder written
 * here, independent of the service. Each test runs inside its own TempStage, writes through the
 * service, then inspects the files with slurp, spit and direct decoding. The cases cover the
 * masked, length-prefixed record format, round trips, damaged files and their repair, and
 * replacement that leaves no partial file under a file-size limit or a concurrent reader. They
 * also cover logging of repeated failures, stale temporaries, and the record-by-record read and
 * filter.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "app/cacheservice.h"
#include "app/file_io.h"
#include "app/utilities.h"
#include "temp_stage.h"

using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;
using Texts = std::vector<std::string>;

namespace {

// An independent reader of the record format: 32-bit little-endian length, then
// the body XOR-ed with the entry name from the name's first byte in every record.
struct RawRecord {
    std::uint32_t length;
    std::string text;
};

// Stops quietly at the first record whose prefix or body runs past the end and returns the records
// before it, so a damaged tail is simply left out.
std::vector<RawRecord> decodeIndependently(const std::string& bytes, const std::string& name) {
    std::vector<RawRecord> out;
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        std::uint32_t n = 0;
        // Little-endian: the byte at pos + 3 is shifted in first, so the prefix 05 00 00 00 gives
        // n = 5.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[pos + i]);
        pos += 4;
        if (pos + n > bytes.size()) break;
        std::string text = bytes.substr(pos, n);
        // The mask index is i rather than pos, so the name restarts at its first byte in each
        // record: body byte 0 of every record is XOR-ed with name[0].
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(text[i] ^ name[i % name.size()]);
        out.push_back({n, text});
        pos += n;
    }
    return out;
}

// Encodes one record in the same layout so tests can plant exact files: a 4-byte length, low byte
// first, then the body masked with the name.
std::string record(const std::string& name, const std::string& text) {
    std::string bytes;
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < text.size(); ++i) bytes += static_cast<char>(text[i] ^ name[i % name.size()]);
    return bytes;
}

// Names holding ".tmp-" are the temporaries of replacements, such as ".<md5>.tmp-123-0". Any that
// remain after a write mean a replacement did not clean up.
std::vector<std::string> leftoverTemporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.find(".tmp-") != std::string::npos) found.push_back(n);
    }
    return found;
}

// Entry files in the cache folder are named by the MD5 of the entry name, not by the name itself.
TEST(CacheStore, EntryFileIsNamedByMd5AndDecodesIndependently) {
    TempStage stage;
    CacheService::doCacheWrite("events", {"hello", "[1,2,3]", "hello"});
    const std::string path = stage.cacheDir() + "/" + Utilities::MD5Compute("events");
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string bytes = slurp(path);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x05\x00\x00\x00", 4));
    auto records = decodeIndependently(bytes, "events");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "hello");
    EXPECT_EQ(records[1].text, "[1,2,3]");
    // The name restarts in every record: equal texts give equal bodies.
    EXPECT_EQ(bytes.substr(4, 5), bytes.substr(bytes.size() - 5));
    EXPECT_NE(bytes.substr(4, 5), "hello") << "bodies are XOR-ed";
    // Three records: 4 + 5 for "hello", 4 + 7 for "[1,2,3]", then 4 + 5 again. That makes 29
    // bytes, with no header or padding.
    EXPECT_EQ(4u + 5 + 4 + 7 + 4 + 5, bytes.size());
}

TEST(CacheStore, RoundTrips) {
    struct Case {
        const char* what;
        Texts written;
        Texts read;
    };
    // The empty text and everything from a zero byte on are lost on the way, while bytes such as
    // 0xFF and 0x80 survive. The 1000-byte text wraps the mask many times around the 10-byte name.
    const std::vector<Case> cases = {
        {"empty text is skipped", {"a", "", "b"}, {"a", "b"}},
        {"empty list", {}, {}},
        {"text cut at a zero byte", {std::string("ab\0cd", 5), "z"}, {"ab", "z"}},
        {"text longer than the name", {std::string(1000, 'q')}, {std::string(1000, 'q')}},
        {"binary bytes", {"\x01\xff\x80 \n"}, {"\x01\xff\x80 \n"}},
    };
    TempStage stage;
    for (const Case& c : cases) {
        CacheService::doCacheWrite("round-trip", c.written);
        EXPECT_EQ(CacheService::doCacheRead("round-trip"), c.read) << c.what;
    }
    // Only the last case's 5-byte text remains, so each write replaced the file: 4 + 5 = 9 bytes.
    EXPECT_EQ(slurp(CacheService::getCacheEntryPath("round-trip")).size(), 4u + 5) << "a replacement, not an append";
}

TEST(CacheStore, MissingAndEmptyEntriesReadAsEmpty) {
    TempStage stage;
    EXPECT_TRUE(CacheService::doCacheRead("never-written").empty());
    // A zero-length file holds no length prefix and reads as an empty list, just like a missing
    // one.
    spit(CacheService::getCacheEntryPath("empty"), "");
    EXPECT_TRUE(CacheService::doCacheRead("empty").empty());
    EXPECT_EQ(stage.logText(), "") << "a missing or empty entry is not an error";
}

TEST(CacheStore, AppendCreatesAndExtends) {
    TempStage stage;
    // An append to an entry that does not exist yet creates it.
    CacheService::doCacheWriteA("global-history-01.01.26", {"x"});
    EXPECT_EQ(CacheService::doCacheRead("global-history-01.01.26"), Texts({"x"}));
    CacheService::doCacheWrite("hist", {"a"});
    CacheService::doCacheWriteA("hist", {"x", "y"});
    EXPECT_EQ(CacheService::doCacheRead("hist"), Texts({"a", "x", "y"}));
}

TEST(CacheStore, ResourcesUsePlainNamesInTheEtcFolder) {
    TempStage stage;
    // Files in the etc folder carry their plain name, and the mask is that plain name too.
    spit(stage.etcDir() + "/version", record("version", "1.0.0"));
    EXPECT_EQ(CacheService::doRead("version", "etc", false, true, false), Texts({"1.0.0"}));
    CacheService::doWrite("plain", {"abc"}, stage.etcDir(), false, false, true);
    // With these flags the body lands unmasked: the prefix for length 3, then "abc" as given.
    EXPECT_EQ(slurp(stage.etcDir() + "/plain"), std::string("\x03\x00\x00\x00" "abc", 7));
    EXPECT_EQ(CacheService::doRead("plain", stage.etcDir(), false, false, true), Texts({"abc"}));
}

TEST(CacheStore, DeleteIsQuietForMissingEntries) {
    TempStage stage;
    CacheService::doCacheWrite("gone", {"a"});
    CacheService::doCacheDelete("gone");
    EXPECT_FALSE(std::filesystem::exists(CacheService::getCacheEntryPath("gone")));
    // Deleting an entry that is already gone logs nothing.
    CacheService::doCacheDelete("gone");
    EXPECT_EQ(stage.logText(), "");
}

TEST(CacheStore, DamagedFilesKeepTheirGoodRecords) {
    const std::string name = "events";
    const std::string good = record(name, "first") + record(name, "second");
    struct Case {
        const char* what;
        std::string bytes;
        Texts expected;
    };
    // Each case holds two good records followed by a tail that cannot be read. In the last case, a
    // first length of 0xFFFFFFFF hides even the good records after it.
    const std::vector<Case> cases = {
        {"length past the end", good + std::string("\xff\xff\xff\x7f" "abc", 7), {"first", "second"}},
        {"last record cut short", good + record(name, "third").substr(0, 7), {"first", "second"}},
        {"cut length field", good + std::string("\x02\x00", 2), {"first", "second"}},
        {"huge length first", std::string("\xff\xff\xff\xff", 4) + good, {}},
    };
    for (const Case& c : cases) {
        // A fresh stage per case, so neither the log nor the "-damaged" copy of one case leaks
        // into the next.
        TempStage stage;
        spit(CacheService::getCacheEntryPath(name), c.bytes);
        // Captured only to keep the damage report out of the test output.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CacheService::doCacheRead(name), c.expected) << c.what;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(stage.logText().find("Damaged cache"), std::string::npos) << c.what;
        // The damaged bytes are kept whole beside the entry, under the entry name plus "-damaged".
        EXPECT_EQ(slurp(CacheService::getCacheEntryPath(name + "-damaged")), c.bytes) << c.what;
    }
}

TEST(CacheStore, AppendAfterADamagedTailKeepsTheNewRecordsReadable) {
    // A record cut short by a crash in the middle of an append must not swallow
    // every record appended after it (a day of history would be lost).
    const std::string name = "global-history-02.01.26";
    struct Case {
        const char* what;
        std::string tail;
    };
    // The same kinds of tail as in the damaged-file test, each one after two good records.
    const std::vector<Case> cases = {
        {"body cut short", record(name, "third").substr(0, 7)},
        {"length field cut", std::string("\x09\x00", 2)},
        {"length past the end", std::string("\xff\xff\xff\x7f" "abc", 7)},
    };
    for (const Case& c : cases) {
        TempStage stage;
        const std::string path = CacheService::getCacheEntryPath(name);
        spit(path, record(name, "first") + record(name, "second") + c.tail);
        testing::internal::CaptureStdout();
        // Two appends: unless the first one cuts the damaged tail off, the new records would sit
        // behind bytes where every reader stops.
        CacheService::doCacheWriteA(name, {"x"});
        CacheService::doCacheWriteA(name, {"y"});
        EXPECT_EQ(CacheService::doCacheRead(name), Texts({"first", "second", "x", "y"})) << c.what;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Damaged cache file"), std::string::npos) << c.what;
        // Exactly four records remain for the independent decoder, so the tail was removed from
        // the file, not just skipped on read.
        EXPECT_EQ(decodeIndependently(slurp(path), name).size(), 4u) << c.what;
    }
}

TEST(CacheStore, EmptyEntryNameIsRefusedNotDividedBy) {
    TempStage stage;
    testing::internal::CaptureStderr();
    // An empty name would leave the mask nothing to cycle through, so the write is expected to
    // fail with a logged error.
    CacheService::doWrite("", {"a"}, stage.etcDir(), false, true, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error writing cache file"), std::string::npos);
    spit(stage.etcDir() + "/noname", record("x", "abc"));
    testing::internal::CaptureStdout();
    // Reading a file planted under an empty name gives an empty list.
    EXPECT_TRUE(CacheService::doRead("", stage.etcDir() + "/noname", false, true, true).empty());
    testing::internal::GetCapturedStdout();
}

TEST(CacheStore, FailedReplacementKeepsTheOldEntryAndIsLogged) {
    TempStage stage;
    CacheService::doCacheWrite("kept", {"old"});
    // A full disk: the file size limit makes the write stop short.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 2000;  // room for the captured error lines, not for the 4 KiB record
    // With SIGXFSZ ignored above, going past this limit makes a write fail with EFBIG instead of
    // ending the process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    // A 4 KiB text cannot fit under the limit, so both the replacement and the append below fail
    // part-way.
    CacheService::doCacheWrite("kept", {std::string(4096, 'n')});
    CacheService::doCacheWriteA("kept", {std::string(4096, 'm')});
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before any expectation is checked, so later output and later tests are not cut
    // short by the limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_NE(err.find("Error writing cache file: kept"), std::string::npos) << err;
    EXPECT_NE(err.find("Error appending to cache file: kept"), std::string::npos) << err;
    EXPECT_EQ(CacheService::doCacheRead("kept"), Texts({"old"})) << "no half-written entry or record";
    // Byte for byte the old record: the failed append did not leave a partial record at the end.
    EXPECT_EQ(slurp(CacheService::getCacheEntryPath("kept")), record("kept", "old"));
    EXPECT_TRUE(leftoverTemporaries(stage.cacheDir()).empty());
}

TEST(CacheStore, WriteIntoAMissingFolderIsLogged) {
    // No cache folder is created, so every write into it fails.
    TempStage stage(/*withCache=*/false);
    testing::internal::CaptureStderr();
    CacheService::doCacheWrite("x", {"a"});
    CacheService::doWriteText(stage.root() + "/nowhere/settings", "{}");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error writing cache file: x"), std::string::npos);
    // Text writes name the full path in their error, while cache writes name the entry.
    EXPECT_NE(err.find("Error writing " + stage.root() + "/nowhere/settings"), std::string::npos);
}

// A failure that repeats every minute is logged once per kind (the operation,
// the entry with day dates counted as one, the reason); a success of the same
// kind makes the next failure worth a line again.
TEST(CacheStore, RepeatedWriteFailuresAreLoggedOncePerKind) {
    TempStage stage(/*withCache=*/false);
    // Counts every occurrence, moving on one byte past each match.
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        CacheService::doCacheWrite("y", {"a"});
        // Names global-history-10.12.26 through global-history-14.12.26: five entries that differ
        // only in the day date.
        CacheService::doCacheWriteA("global-history-1" + std::to_string(i) + ".12.26", {"m"});
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "Error writing cache file: y"), 1u) << err;
    EXPECT_EQ(count(err, "Error appending to cache file: global-history-"), 1u) << err;

    std::filesystem::create_directories(stage.cacheDir());
    testing::internal::CaptureStderr();
    // This success clears the remembered failure of its kind, so the failure after removing the
    // folder again is logged once more.
    CacheService::doCacheWrite("y", {"a"});  // works again
    std::filesystem::remove_all(stage.cacheDir());
    CacheService::doCacheWrite("y", {"b"});
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "Error writing cache file: y"), 1u) << err;
}

TEST(CacheStore, ReadersSeeWholeOldOrWholeNewListDuringReplacement) {
    TempStage stage;
    // The two lists differ in both record count and record length, so any mix of them equals
    // neither.
    const Texts oldList(20, std::string(300, 'o'));
    const Texts newList(30, std::string(200, 'n'));
    CacheService::doCacheWrite("swap", oldList);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even i writes newList and odd i writes oldList, so the last of the 100 writes leaves
        // oldList.
        for (int i = 0; i < 100; ++i) CacheService::doCacheWrite("swap", (i % 2) ? oldList : newList);
        done = true;
    });
    int reads = 0;
    while (!done) {
        Texts seen = CacheService::doCacheRead("swap");
        ASSERT_TRUE(seen == oldList || seen == newList) << "a partial list of " << seen.size();
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    // Every replacement removed its temporary, even with a reader running at the same time.
    EXPECT_TRUE(leftoverTemporaries(stage.cacheDir()).empty());
}

TEST(CacheStore, StaleTemporariesAreRemovedAndEntriesKept) {
    TempStage stage;
    CacheService::doCacheWrite("kept", {"a"});
    const std::string md5 = Utilities::MD5Compute("kept");
    // Two leftover temporaries, one for a cache entry and one for a text file, are planted next to
    // the real entry.
    spit(stage.cacheDir() + "/." + md5 + ".tmp-123-0", "half");
    spit(stage.cacheDir() + "/.settings.tmp-9-4", "half");
    // The return value counts the removed files. The entry itself is not a temporary and stays
    // readable.
    EXPECT_EQ(file_io::removeStaleTemporaries(stage.cacheDir()), 2);
    EXPECT_TRUE(leftoverTemporaries(stage.cacheDir()).empty());
    EXPECT_EQ(CacheService::doCacheRead("kept"), Texts({"a"}));
    // A folder that does not exist gives 0.
    EXPECT_EQ(file_io::removeStaleTemporaries(stage.root() + "/missing"), 0);
}

TEST(TextFiles, RoundTripAndMissingFile) {
    TempStage stage;
    const std::string path = stage.cacheDir() + "/settings";
    // Text files hold the text exactly as written, without a length prefix or mask.
    CacheService::doWriteText(path, "{\n    \"a\": 1\n}");
    EXPECT_EQ(slurp(path), "{\n    \"a\": 1\n}");
    EXPECT_EQ(CacheService::doReadText(path), "{\n    \"a\": 1\n}");
    CacheService::doWriteText(path, "");
    EXPECT_EQ(CacheService::doReadText(path), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CacheService::doReadText(stage.cacheDir() + "/missing"), "");
    // Unlike a missing cache entry, a missing text file is reported on stderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERR] [cache] Error reading"), std::string::npos);
}

TEST(LogFiles, AppendAndReplaceInTheCacheFolder) {
    TempStage stage;
    // Log files live in the cache folder under their plain name, and appends join raw text with no
    // separator.
    CacheService::doLogWriteA("other", "a");
    CacheService::doLogWriteA("other", "b");
    EXPECT_EQ(slurp(stage.cacheDir() + "/other"), "ab");
    CacheService::doLogWrite("other", "c");
    EXPECT_EQ(slurp(stage.cacheDir() + "/other"), "c");
}

}  // namespace

TEST(CacheStoreRecordByRecord, VisitsWhatTheWholeReadGivesAndRepairsDamage) {
    const std::string name = "global-history-03.01.26";
    // The empty record and the zero byte inside "sec\0ond" let the test tell the visitor's view
    // apart from the file's contents.
    const std::string good = record(name, "first") + record(name, "") + record(name, std::string("sec\0ond", 7));
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"whole records", good, false},
        {"length past the end", good + std::string("\xff\xff\xff\x7f" "abc", 7), true},
        {"last record cut short", good + record(name, "third").substr(0, 7), true},
        {"cut length field", good + std::string("\x02\x00", 2), true},
    };
    // Without its empty record and with the text holding a zero byte as it was.
    const std::string repaired = record(name, "first") + record(name, std::string("sec\0ond", 7));
    for (const Case& c : cases) {
        TempStage stage;
        const std::string path = CacheService::getCacheEntryPath(name);
        spit(path, c.bytes);
        Texts visited;
        testing::internal::CaptureStdout();
        // The visitor gets a mutable text, so moving from it is allowed. Returning true asks for
        // the next record.
        CacheService::doCacheReadEach(name, [&visited](std::string& text) {
            visited.push_back(std::move(text));  // the visitor may take the text
            return true;
        });
        const std::string out = testing::internal::GetCapturedStdout();
        // Visitors see what doCacheRead would give: the empty record skipped and the text cut at
        // its zero byte.
        EXPECT_EQ(visited, Texts({"first", "sec"})) << c.what;
        EXPECT_EQ(out.find("Damaged cache file") != std::string::npos, c.damaged) << c.what << out;
        // A damaged file is rewritten, while an intact file keeps even its empty record.
        EXPECT_EQ(slurp(path), c.damaged ? repaired : good) << c.what << ": damage is cut off as by the whole read";
    }
    TempStage stage;
    const std::string path = CacheService::getCacheEntryPath(name);
    spit(path, good);

    // A visitor that returns false stops the read.
    Texts first;
    CacheService::doCacheReadEach(name, [&first](std::string& text) {
        first.push_back(text);
        return false;
    });
    EXPECT_EQ(first, Texts({"first"}));

    int calls = 0;
    // A missing entry never calls the visitor.
    CacheService::doCacheReadEach("missing", [&calls](std::string&) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
}

TEST(CacheStoreRecordByRecord, FilterKeepsAcceptedRecordsInOrderAndReplacesAtomically) {
    TempStage stage;
    const std::string name = "global-history-month";
    const std::string path = CacheService::getCacheEntryPath(name);
    // Keeps texts whose last character is an odd digit: "r1" and "r3" stay, "r0" goes.
    const CacheService::RecordJudge keepOdd = [](const std::string& text, std::string&) {
        return (text.back() - '0') % 2 == 1 ? CacheService::Verdict::Keep : CacheService::Verdict::Drop;
    };

    CacheService::doCacheWrite(name, {"r1", "r3"});
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // With nothing dropped the result is 0, and the unchanged inode shows the file was not
    // replaced.
    EXPECT_EQ(CacheService::doCacheFilter(name, keepOdd), 0u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "nothing dropped: the entry is not rewritten";

    // Records dropped anywhere, plus a damaged tail: kept records stay in order.
    spit(path, record(name, "r0") + record(name, "r1") + record(name, "r2") + record(name, "r3") +
                   record(name, "r4") + record(name, "r5").substr(0, 5));
    testing::internal::CaptureStdout();
    // The dropped records are r0, r2 and r4. The cut r5 counts as damage, not as a dropped record,
    // so the result is 3.
    EXPECT_EQ(CacheService::doCacheFilter(name, keepOdd), 3u);
    testing::internal::GetCapturedStdout();
    // Kept records are written back in their original order, and the damaged tail is gone.
    EXPECT_EQ(slurp(path), record(name, "r1") + record(name, "r3"));
    EXPECT_TRUE(leftoverTemporaries(stage.cacheDir()).empty());
    // Appends after a rewrite land behind the kept records.
    CacheService::doCacheWriteA(name, {"r7"});
    EXPECT_EQ(CacheService::doCacheRead(name), Texts({"r1", "r3", "r7"}));

    // Dropping everything counts r1, r3 and r7 and leaves an entry that reads as empty.
    EXPECT_EQ(CacheService::doCacheFilter(name, [](const std::string&, std::string&) { return CacheService::Verdict::Drop; }),
              3u);
    EXPECT_TRUE(CacheService::doCacheRead(name).empty());
    // Filtering a missing entry drops nothing.
    EXPECT_EQ(CacheService::doCacheFilter("missing", keepOdd), 0u);
}

TEST(CacheStoreRecordByRecord, FailedFilterKeepsTheOldEntryAndIsLogged) {
    TempStage stage;
    const std::string name = "global-history-month";
    // Each record takes 4 + 3001 bytes, so even the one kept record exceeds the 2000-byte limit.
    const Texts old = {std::string(3000, 'a') + "0", std::string(3000, 'b') + "1"};
    CacheService::doCacheWrite(name, old);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 2000;  // the kept record does not fit
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    const std::size_t dropped =
        CacheService::doCacheFilter(name, [](const std::string& text, std::string&) {
            return text.back() == '1' ? CacheService::Verdict::Keep : CacheService::Verdict::Drop;
        });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    // A failed rewrite reports 0 dropped, since the file still holds every record.
    EXPECT_EQ(dropped, 0u);
    EXPECT_NE(err.find("Error rewriting cache file: global-history-month"), std::string::npos) << err;
    EXPECT_EQ(CacheService::doCacheRead(name), old);
    EXPECT_TRUE(leftoverTemporaries(stage.cacheDir()).empty());
}
