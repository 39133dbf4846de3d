// The log stays bounded: a huge message is cut to one 4 KiB line with a visible
// mark, and the file moves to "log.old" once it would pass 16 MiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/json_text.h"
#include "app/temp_stage.h"
#include "app/utilities.h"

namespace {

namespace fs = std::filesystem;
using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;

std::string logOnce(const std::string& part) {
    testing::internal::CaptureStderr();
    Utilities::Log("settings", {"Error loading settings.", part}, Utilities::LogError, 0);
    return testing::internal::GetCapturedStderr();
}

TEST(LogLines, AHugeMessageIsCutAndMarkedInTheFileAndOnTheConsole) {
    TempStage stage;
    const std::string err = logOnce(std::string(50u * 1024 * 1024, 'x'));
    const std::string file = stage.logText();
    for (const std::string& text : {err, file}) {
        ASSERT_EQ(text.size(), Utilities::kMaxLogLineBytes + 1);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
        EXPECT_NE(text.find("[ERR] [settings] Error loading settings. xxx"), std::string::npos);
        EXPECT_NE(text.find("xxx [... cut, "), std::string::npos);
        EXPECT_NE(text.find(" bytes in all]\n"), std::string::npos);
    }
}

TEST(LogLines, CutsNeverSplitACharacterAndLeaveShortLinesAlone) {
    struct Case {
        std::string line;
        bool cut;
    };
    const std::string at4096(4096, 'a');
    const Case cases[] = {
        {"short line", false},
        {at4096, false},
        {at4096 + "b", true},
        {std::string(3000, 'a') + std::string(2000, '\xC3'), true},  // not UTF-8 at all: still bounded
    };
    for (const Case& c : cases) {
        const std::string out = Utilities::CutLogLine(c.line);
        EXPECT_LE(out.size(), Utilities::kMaxLogLineBytes);
        EXPECT_EQ(out == c.line, !c.cut) << c.line.size();
    }
    // Two-, three- and four-byte characters at every offset of the cut.
    for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t pad = 0; pad < 4; ++pad) {
            std::string line(pad, 'a');
            while (line.size() < 6000) line += ch;
            const std::string out = Utilities::CutLogLine(line);
            EXPECT_LE(out.size(), Utilities::kMaxLogLineBytes);
            EXPECT_EQ(jsontext::validUtf8(out), out) << "pad " << pad << " char of " << ch.size();
        }
    }
}

TEST(LogFile, MovesToLogOldPastSixteenMebibytes) {
    TempStage stage;
    const std::string log = stage.cacheDir() + "/log";
    const std::string old = stage.cacheDir() + "/log.old";
    constexpr std::uintmax_t kBound = 16u * 1024 * 1024;
    spit(old, "an older rotation\n");
    spit(log, "first line\n");
    fs::resize_file(log, kBound - 100);  // nearly full (a sparse file)

    logOnce("fits");  // a short line still fits below the bound
    EXPECT_EQ(slurp(old), "an older rotation\n") << "not rotated yet";
    const std::uintmax_t full = fs::file_size(log);
    EXPECT_GT(full, kBound - 100);
    EXPECT_LE(full, kBound);

    logOnce(std::string(200, 'y'));  // this line would pass it
    EXPECT_EQ(fs::file_size(old), full) << "the whole log moved, replacing the older rotation";
    std::ifstream moved(old, std::ios::binary);
    std::string head(11, '\0');
    moved.read(head.data(), 11);
    EXPECT_EQ(head, "first line\n");
    const std::string fresh = slurp(log);
    EXPECT_EQ(fresh.find('\n'), fresh.size() - 1) << "a new log begins with the line";
    EXPECT_NE(fresh.find(std::string(200, 'y')), std::string::npos);
}

// A folder named "log.old" in the way: the full log is begun anew in place
// (reported once), so it still never passes its bound, and logging goes on.
TEST(LogFile, AFolderNamedLogOldMakesTheLogBeginAnewOnceReported) {
    TempStage stage;
    const std::string log = stage.cacheDir() + "/log";
    constexpr std::uintmax_t kBound = 16u * 1024 * 1024;
    fs::create_directories(stage.cacheDir() + "/log.old/inside");
    spit(log, "first line\n");
    fs::resize_file(log, kBound - 100);

    const std::string err = logOnce(std::string(200, 'y'));
    EXPECT_NE(err.find("could not be renamed to log.old"), std::string::npos) << err;
    const std::string fresh = slurp(log);
    EXPECT_LT(fresh.size(), 2000u);
    EXPECT_NE(fresh.find("could not be renamed to log.old"), std::string::npos);
    EXPECT_NE(fresh.find(std::string(200, 'y')), std::string::npos);
    EXPECT_TRUE(fs::is_directory(stage.cacheDir() + "/log.old/inside")) << "the folder is left alone";
}

// A line cut short by an earlier failed write (a full disk) is ended first:
// the next line starts on a line of its own.
TEST(LogFile, TheLineAfterACutOneStartsOnItsOwnLine) {
    TempStage stage;
    const std::string log = stage.cacheDir() + "/log";
    spit(log, "[13.12.2026 10:00:00] [ERR] [cache] a line cut sh");
    logOnce("next");
    const std::string text = slurp(log);
    const std::size_t next = text.find("next");
    ASSERT_NE(next, std::string::npos);
    EXPECT_NE(text.find("cut sh\n["), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

// A FIFO named "log" (no reader) neither blocks the logging thread nor is
// written to: the lines go to the console, with one notice.
TEST(LogFile, AFifoNamedLogIsRefusedWithOneNoticeAndNeverBlocks) {
    TempStage stage;
    ASSERT_EQ(::mkfifo((stage.cacheDir() + "/log").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    std::string err;
    for (int i = 0; i < 3; ++i) err += logOnce("line " + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    std::size_t notices = 0;
    for (auto at = err.find("is not a plain file"); at != std::string::npos; at = err.find("is not a plain file", at + 1))
        ++notices;
    EXPECT_LE(notices, 1u) << "once per run at most: " << err;
    EXPECT_NE(err.find("line 2"), std::string::npos) << "the console still gets every line";
}

}  // namespace
