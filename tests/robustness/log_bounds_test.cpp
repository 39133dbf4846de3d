// The log stays bounded: a huge message is cut to one 4 KiB line with a visible
// mark, and the file moves to "log.old" once it would pass 16 MiB.
#include <gtest/gtest.h>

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

}  // namespace
