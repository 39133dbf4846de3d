// The report parser: named fields of crash and file-system reports, and the
// two known kernel messages, with texts that must not match.
#include "analysis/event_parser.h"

#include <gtest/gtest.h>

namespace {

using Data = std::map<std::string, std::string>;

TEST(EventParser, NamedFieldWithItsFallback) {
    EXPECT_EQ(getValueFromData({{"AppName", "app"}, {"0", "zero"}}, "AppName", "0"), "app");
    EXPECT_EQ(getValueFromData({{"0", "zero"}}, "AppName", "0"), "zero");
    EXPECT_EQ(getValueFromData({{"1", "one"}}, "AppName", "0"), "");

    const EventParser::CrashReportInfo named = EventParser::ParseCrashReport(
        {{"AppName", "a.exe"}, {"AppPath", "C:/a"}, {"ModulePath", "m.dll"}, {"ExceptionCode", "c0000005"}});
    EXPECT_EQ(named.appName, "a.exe");
    EXPECT_EQ(named.appPath, "C:/a");
    EXPECT_EQ(named.modulePath, "m.dll");
    EXPECT_EQ(named.exceptionCode, "c0000005");
    const EventParser::CrashReportInfo numbered =
        EventParser::ParseCrashReport({{"0", "b.exe"}, {"10", "C:/b"}, {"11", "n.dll"}, {"6", "e0434352"}});
    EXPECT_EQ(numbered.appName, "b.exe");
    EXPECT_EQ(numbered.appPath, "C:/b");
    EXPECT_EQ(numbered.modulePath, "n.dll");
    EXPECT_EQ(numbered.exceptionCode, "e0434352");

    const EventParser::NtfsReportInfo ntfs = EventParser::ParseNtfsReport({{"0", "C:"}, {"VolumeLabel", "System"}});
    EXPECT_EQ(ntfs.volumeName, "C:");
    EXPECT_EQ(ntfs.volumeLabel, "System");
    EXPECT_EQ(EventParser::ParseNtfsReport({}).volumeName, "");
}

TEST(EventParser, KernelPatterns) {
    struct Case {
        std::string message;
        std::string pattern;
        std::string match;
    };
    const std::vector<Case> cases = {
        {"powernow_k8: [Firmware Bug]: No compatible ACPI _PSS objects found on cpu 3", "Firmware Bug", "cpu 3"},
        {"[Firmware Bug]: cpu\t 12 reports a bad microcode level", "Firmware Bug", "cpu\t 12"},
        {"piix4_smbus 0000:00:14.0: SMBus Host Controller not enabled!", "smbus",
         "SMBus Host Controller not enabled"},
        // Both patterns present: the first row wins.
        {"[Firmware Bug]: cpu 1 and piix4_smbus: SMBus Host Controller not enabled", "Firmware Bug", "cpu 1"},
        // Firmware Bug without a cpu number falls through to the second row.
        {"[Firmware Bug]: no number; piix4_smbus SMBus Host Controller not enabled", "smbus",
         "SMBus Host Controller not enabled"},
        // Texts that must not match.
        {"[Firmware Bug]: TSC_DEADLINE disabled due to Errata", "", ""},
        {"[Firmware Bug]: CPU 3: upper-case CPU is not the word", "", ""},
        {"firmware bug: cpu 3 (the pattern is case-sensitive)", "", ""},
        {"PIIX4 SMBus Host Controller not enabled (no lower-case pattern)", "", ""},
        {"piix4_smbus 0000:00:14.0: SMBus base address uninitialized", "", ""},
        {"mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 5", "", ""},
        {"blk_update_request: I/O error, dev sda, sector 123456", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const EventParser::KernelReportInfo info = EventParser::ParseKernelReport(c.message);
        EXPECT_EQ(info.pattern, c.pattern) << c.message;
        EXPECT_EQ(info.match, c.match) << c.message;
    }
}

TEST(EventParser, MatchIsTheFirstGroupWhenTheExpressionHasOne) {
    auto info = getInfoFromMessage("temp of cpu 7 high", "", "cpu (\\d+)");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->pattern, "");
    EXPECT_EQ(info->match, "7");
    info = getInfoFromMessage("abc", "", "x|(b)");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->match, "b");
    info = getInfoFromMessage("axc", "", "x|(b)");  // group 1 took no part
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->match, "x");
    EXPECT_FALSE(getInfoFromMessage("abc", "zzz", "a").has_value());
}

TEST(EventParser, HostileKernelTextsStayWithinTheText) {
    // A forged "kernel" entry can be 64 KiB of anything: a huge run of blanks
    // after the word must neither overflow the expression search nor match.
    const std::string blanks = "[Firmware Bug]: cpu" + std::string(60000, ' ') + "3";
    EXPECT_EQ(EventParser::ParseKernelReport(blanks).pattern, "");
    const std::string late = std::string(10000, 'x') + "[Firmware Bug]: cpu 3";
    EXPECT_EQ(EventParser::ParseKernelReport(late).pattern, "");
    // A text cut right inside the expression's wording, seen through a view
    // that does not end in a NUL.
    const std::string whole = "[Firmware Bug]: cpu 42";
    EXPECT_EQ(EventParser::ParseKernelReport(std::string_view(whole).substr(0, 21)).match, "cpu 4");
    EXPECT_EQ(EventParser::ParseKernelReport(std::string_view(whole).substr(0, 20)).pattern, "");
}

}  // namespace
