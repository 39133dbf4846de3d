/*
 * Tests log formatting and output. FormatLogLine builds "[dd.mm.yyyy hh:mm:ss] [TYPE] [module]
 * [tag] " followed by each part and a space. Log drops types above the verbosity, sends type 0 to
 * standard error and the rest to standard output, and appends lines to the stage's log file with
 * backslashes turned into slashes. LogC writes to the console only. The tests also cover time
 * stamps taken from the clock seam, lines written from many threads, and LogRate's holding back of
 * repeated lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "app/clock.h"
#include "app/log_rate.h"
#include "app/utilities.h"
#include "temp_stage.h"

using talvoro_test::TempStage;

namespace {

// 5 March 2024 14:07:09 UTC
constexpr std::time_t kWhen = 1709647629;

// Sets TZ to UTC for its lifetime and calls tzset, so kWhen formats as 14:07:09 on any host. The
// destructor restores the earlier value or unsets it.
class UtcZone {
public:
    UtcZone() {
        const char* tz = std::getenv("TZ");
        // had_ keeps an unset TZ apart from an empty one, so the destructor can restore exactly
        // what was there.
        had_ = tz != nullptr;
        if (had_) previous_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (had_) ::setenv("TZ", previous_.c_str(), 1); else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string previous_;
};

struct LineCase {
    const char* what;
    std::string module;
    std::vector<std::string> parts;
    // Types 0 to 3 print as ERR, WRN, INF and DBG, and any other number prints as ERR.
    int type;
    std::string tag;
    std::string expected;
};

TEST(LogLine, FormatsEveryTypeModuleAndTag) {
    UtcZone utc;
    const std::string t = "[05.03.2024 14:07:09] ";
    // Each part is followed by one space, so an empty part leaves two spaces in a row. A debug
    // line from module DBG prints the bracket only once.
    const std::vector<LineCase> cases = {
        {"error with module", "main", {"Program has already started. Exiting."}, 0, "",
         t + "[ERR] [main] Program has already started. Exiting. "},
        {"warning", "m", {"a"}, 1, "", t + "[WRN] [m] a "},
        {"information with tag", "web", {"a", "b"}, 2, "T", t + "[INF] [web] [T] a b "},
        {"debug", "hist", {"x"}, 3, "", t + "[DBG] [hist] x "},
        {"debug of module DBG has one bracket", "DBG", {"x"}, 3, "", t + "[DBG] x "},
        {"error of module DBG keeps both", "DBG", {"x"}, 0, "", t + "[ERR] [DBG] x "},
        {"unknown type is an error", "m", {"x"}, 7, "", t + "[ERR] [m] x "},
        {"no module, no tag", "", {"x"}, 2, "", t + "[INF] x "},
        {"no parts", "m", {}, 2, "", t + "[INF] [m] "},
        {"empty part gives a lone blank", "m", {"", "y"}, 2, "", t + "[INF] [m]  y "},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(Utilities::FormatLogLine(c.module, c.parts, c.type, c.tag, kWhen), c.expected) << c.what;
    }
}

TEST(Log, TypeAboveVerbosityProducesNothing) {
    TempStage stage;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The last argument is the verbosity: type 2 is above 1 and is dropped everywhere, while type
    // 0 passes.
    Utilities::Log("cache", {"hidden"}, 2, 1);
    Utilities::Log("cache", {"shown"}, 0, 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("[ERR] [cache] shown \n"), std::string::npos);
    EXPECT_EQ(stage.logText().find("hidden"), std::string::npos);
    EXPECT_NE(stage.logText().find("[ERR] [cache] shown \n"), std::string::npos);
}

TEST(Log, ErrorsGoToStandardErrorOthersToStandardOutput) {
    TempStage stage;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Verbosity 9 lets every type through. Type 7 is labelled ERR but still goes to standard
    // output, so routing depends on the number being 0, not on the label.
    Utilities::Log("m", {"e0"}, 0, 9);
    Utilities::Log("m", {"w1"}, 1, 9);
    Utilities::Log("m", {"i2"}, 2, 9);
    Utilities::Log("m", {"x7"}, 7, 9);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("e0"), std::string::npos);
    for (const char* s : {"w1", "i2", "[ERR] [m] x7"}) {
        EXPECT_NE(out.find(s), std::string::npos) << s;
        EXPECT_EQ(err.find(s), std::string::npos) << s;
    }
    // Every line reaches the file, oldest first, one per line.
    std::string log = stage.logText();
    EXPECT_LT(log.find("e0"), log.find("w1"));
    EXPECT_LT(log.find("i2"), log.find("x7"));
    // Exactly four newlines shows one line per call, none doubled.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

TEST(Log, BackslashesBecomeSlashesUnlessConsoleOnly) {
    TempStage stage;
    testing::internal::CaptureStdout();
    // Log rewrites backslashes to slashes. LogC keeps the text as given and writes nothing to the
    // file.
    Utilities::Log("m", {"C:\\temp\\x"}, 2, 2);
    Utilities::LogC("m", {"D:\\y"}, 2, 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("C:/temp/x"), std::string::npos);
    EXPECT_NE(out.find("D:\\y"), std::string::npos);
    std::string log = stage.logText();
    EXPECT_NE(log.find("C:/temp/x"), std::string::npos);
    EXPECT_EQ(log.find("D:"), std::string::npos) << "console-only lines stay out of the file";
}

TEST(Log, WithoutCacheFolderTheConsoleStillGetsTheLine) {
    TempStage stage(/*withCache=*/false);
    testing::internal::CaptureStdout();
    Utilities::Log("m", {"still here"}, 2, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("still here"), std::string::npos);
    // Logging does not create a missing cache folder; the line reaches only the console.
    EXPECT_FALSE(std::filesystem::exists(stage.root() + "/cache"));
}

TEST(Log, UsesTheClockSeamForTheTimeStamp) {
    UtcZone utc;
    TempStage stage;
    // The fake clock's wall time in milliseconds is kWhen * 1000, so the stamp matches the
    // formatting test above.
    clockseam::FakeClock clock(static_cast<std::int64_t>(kWhen) * 1000);
    testing::internal::CaptureStdout();
    Utilities::Log("m", {"x"}, 2, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stage.logText(), "[05.03.2024 14:07:09] [INF] [m] x \n");
}

TEST(Log, ConcurrentLinesNeverInterleave) {
    TempStage stage;
    testing::internal::CaptureStdout();
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) Utilities::Log("thread", {payload}, 2, 2);
        });
    }
    for (auto& th : threads) th.join();
    testing::internal::GetCapturedStdout();
    std::istringstream in(stage.logText());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // 22 bytes for "[05.03.2024 14:07:09] ", 6 for "[INF] ", 9 for "[thread] ", then 100
        // payload bytes and the trailing space. That puts the body at offset 37, and a single
        // distinct character there means no other thread's bytes got in.
        ASSERT_EQ(line.size(), 22u + 6 + 9 + 101) << line;
        const std::string body = line.substr(37, 100);
        EXPECT_EQ(std::set<char>(body.begin(), body.end()).size(), 1u) << line;
    }
    // 8 threads times 200 lines gives 1600 lines, so none were lost or merged.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace

namespace {

// The one rate helper writes a held-back line's count into the next line of
// its kind; a once-only kind comes back after it is forgotten.
TEST(LogRate, LinesCarryTheHeldCountAndOnceKindsComeBackWhenForgotten) {
    UtcZone utc;
    TempStage stage;
    testing::internal::CaptureStdout();
    // A base one hour after the clock's epoch, so offsets of a few seconds stay inside one window.
    const auto t0 = LogRate::Clock::time_point() + std::chrono::hours(1);
    LogRate minute(std::chrono::minutes(1));
    EXPECT_TRUE(minute.log("k", "m", {"bad query"}, 2, 2, t0));
    // These three land within the minute of the first line and are held back. The line at t0 plus
    // one minute goes out carrying "- 3 more since the last line".
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(minute.log("k", "m", {"bad query"}, 2, 2, t0 + std::chrono::seconds(i)));
    EXPECT_TRUE(minute.log("k", "m", {"bad query"}, 2, 2, t0 + std::chrono::minutes(1)));

    // With Once, first() is true only the first time for a kind, even 1000 hours later.
    // forget("store") also clears "stored elsewhere", so it matches by prefix.
    LogRate once(LogRate::Once);
    EXPECT_TRUE(once.first("store", t0));
    EXPECT_FALSE(once.first("store", t0 + std::chrono::hours(1000)));
    EXPECT_TRUE(once.first("stored elsewhere", t0));
    once.forget("store");
    EXPECT_TRUE(once.log("store", "m", {"store failed"}, 2, 2, t0));
    EXPECT_TRUE(once.first("stored elsewhere", t0)) << "forget drops every kind of the prefix";
    testing::internal::GetCapturedStdout();

    const std::string log = stage.logText();
    // Three lines are expected: the two bad-query lines and the store line. The calls to first()
    // write nothing.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("[m] bad query \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[m] bad query - 3 more since the last line \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[m] store failed \n"), std::string::npos) << log;
}

}  // namespace
