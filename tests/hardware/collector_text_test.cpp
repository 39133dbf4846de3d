/*
 * Exercises the text helpers that the hardware collectors share, feeding each one hand-built
 * strings or small files in a temporary tree and comparing exact results. The cases pin down the
 * edge behaviour collectors rely on. Names are normalised without changing their length. Trimming
 * also strips zero bytes. Missing or blank files become empty text or the "unavailable" marker.
 * Key-value and pressure files are parsed, CPU range lists are expanded at bounded cost, and
 * percentages and 16-bit hex values are formatted and parsed. The tests share no state: each
 * TempTree holds its own files.
 */
#include "hardware/collector_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::TempTree;

namespace {

// Letters are lowered and every other listed byte (parentheses, space, dot, dash) becomes an
// underscore, so the output is exactly as long as the input; each accented character is two UTF-8
// bytes and so gives two underscores.
TEST(CollectorText, NormalizeNameKeepsLengthAndReplacesEveryOtherByte) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"MemTotal", "memtotal"},
        {"3VSB", "3vsb"},
        {"Active(anon)", "active_anon_"},
        {"Core 0", "core_0"},
        {"Package id 0", "package_id_0"},
        {"\xC3\xA9t\xC3\xA9", "__t__"},  // each byte of a multi-byte character
        {"a.b-c_d", "a_b_c_d"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalizeName(in), want) << in;
}

TEST(CollectorText, TrimDropsZeroBytesAnywhereAndOuterWhiteSpace) {
    EXPECT_EQ(trim(" \t42\n"), "42");
    // The zero byte sits in the middle, so zero bytes are removed wherever they are, not only at
    // the ends; the explicit length 3 is needed because the literal would otherwise stop at the
    // zero.
    EXPECT_EQ(trim(std::string("4\0" "2", 3)), "42");
    EXPECT_EQ(trim("\v\f\r a b \r\n"), "a b");
    // Once both zero bytes are gone only a space is left, which trims to empty text.
    EXPECT_EQ(trim(std::string("\0 \0", 3)), "");
    EXPECT_EQ(trim(""), "");
}

TEST(CollectorText, FileHelpersGiveEmptyOrUnavailableForMissingAndBlankFiles) {
    TempTree t;
    const auto nl = t.write("nl", "\n");
    const auto val = t.write("val", "  45000\n");
    DeviceInfo d;
    EXPECT_EQ(readTextFile(nl), "");
    EXPECT_EQ(readTextFile(t.path("missing")), "");
    // A directory gives empty text just as a missing path does, rather than an error.
    EXPECT_EQ(readTextFile(t.root()), "");  // a folder is not a readable file
    addFileIfExists(d, "a", nl);
    addFileIfExists(d, "b", t.path("missing"));
    addFileIfExists(d, "c", val);
    // A file holding only a newline trims to empty and reads back as "unavailable", the same
    // marker a missing file yields.
    EXPECT_EQ(getParameterValue(d, "a"), "unavailable");
    EXPECT_EQ(getParameterValue(d, "b"), "unavailable");
    EXPECT_EQ(getParameterValue(d, "c"), "45000");
}

TEST(CollectorText, ReadLinesKeepsCarriageReturnsEmptyLinesAndAnUnterminatedLastLine) {
    TempTree t;
    // Only the newline splits lines: the carriage return stays on "one\r", the blank middle line
    // is kept, and "three" is returned though no newline ends it.
    EXPECT_EQ(readLines(t.write("a", "one\r\n\nthree")), (std::vector<std::string>{"one\r", "", "three"}));
    // A final newline does not add an empty last line.
    EXPECT_EQ(readLines(t.write("b", "x\n")), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(readLines(t.write("c", "")).empty());
    EXPECT_TRUE(readLines(t.path("missing")).empty());
}

TEST(CollectorText, ParseKeyValueFileKeepsTheFirstKeyAndTrimsBothSides) {
    TempTree t;
    // Five lines hold a colon but "a:2" repeats an earlier key and is dropped because the first
    // key wins, leaving four entries: a, model name, the empty key and b; the line without a colon
    // adds nothing.
    const auto f = t.write("kv", "a: 1\na:2\nno separator\nmodel name\t: Some CPU @ 3GHz\n : empty key\nb:\n");
    const auto m = parseKeyValueFile(f, ':');
    EXPECT_EQ(getMapValue(m, "a"), "1");
    EXPECT_EQ(getMapValue(m, "model name"), "Some CPU @ 3GHz");
    // A line starting with white space and then the separator trims to the empty key.
    EXPECT_EQ(getMapValue(m, ""), "empty key");
    // b is stored with an empty value, so count tells it apart from an absent key even though
    // getMapValue returns empty text for both.
    EXPECT_EQ(m.count("b"), 1u);
    EXPECT_EQ(getMapValue(m, "b"), "");
    EXPECT_EQ(getMapValue(m, "absent"), "");
    EXPECT_EQ(m.size(), 4u);
    EXPECT_TRUE(parseKeyValueFile(t.path("missing"), ':').empty());
}

TEST(CollectorText, ParsePressureFileUsesTheFirstPrefixForTheFirstLineOnly) {
    TempTree t;
    DeviceInfo d;
    // The first line's fields go under the first prefix and the second line's under the second;
    // each field is split at '=' and added as prefix plus dot plus field name.
    parsePressureFile(d, t.write("p", "some avg10=1.50 total=9\nfull avg10=0.00 total=3\n"), "cpu.pressure.some",
                      "cpu.pressure.full");
    EXPECT_EQ(getParameterValue(d, "cpu.pressure.some.avg10"), "1.50");
    EXPECT_EQ(getParameterValue(d, "cpu.pressure.some.total"), "9");
    EXPECT_EQ(getParameterValue(d, "cpu.pressure.full.avg10"), "0.00");
    EXPECT_EQ(getParameterValue(d, "cpu.pressure.full.total"), "3");
    EXPECT_EQ(d.parameters.size(), 4u);

    DeviceInfo only;
    // A lone line starting with "full" still takes the first prefix, so the leading word does not
    // choose it; the token without '=' is skipped, and "Weird.Key" is normalised to "weird_key",
    // leaving two parameters.
    parsePressureFile(only, t.write("q", "full avg10=2.00 nokey Weird.Key=5"), "x.some", "x.full");
    EXPECT_EQ(getParameterValue(only, "x.some.avg10"), "2.00");
    EXPECT_EQ(getParameterValue(only, "x.some.weird_key"), "5");
    EXPECT_EQ(only.parameters.size(), 2u);

    DeviceInfo none;
    parsePressureFile(none, t.path("missing"), "x.some", "x.full");
    EXPECT_TRUE(none.parameters.empty());
}

TEST(CollectorText, ExpandCpuRangeListCases) {
    using V = std::vector<std::string>;
    // A descending range yields nothing and blank pieces are dropped. A piece whose first number
    // cannot be read is kept as literal text, as is a range whose end needs more than 32 bits.
    // Text after a range's second number is ignored.
    const std::vector<std::pair<std::string, V>> cases{
        {"0-3,8", V{"0", "1", "2", "3", "8"}},
        {"5-2", V{}},
        {"", V{}},
        {" , ,, ", V{}},
        {"0-0", V{"0"}},
        {"x-3", V{"x-3"}},
        {"0-3,8-11\n", V{"0", "1", "2", "3", "8", "9", "10", "11"}},
        {" 7 ", V{"7"}},
        {"-1", V{"-1"}},                                   // no first number: kept
        {"0-4294967295", V{"0-4294967295"}},               // out of 32-bit range: kept
        {"2-3junk", V{"2", "3"}},                          // trailing text ignored
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(expandCpuRangeList(in), want) << in;
}

// The clock spans both calls, so the five-second limit catches any expansion that walks billions
// of values one by one.
TEST(CollectorText, ExpandCpuRangeListBoundsHugeRangesInTimeAndMemory) {
    const auto start = std::chrono::steady_clock::now();
    // The range fits in 32 bits yet comes back whole, so very wide ranges are not expanded at all.
    const auto wide = expandCpuRangeList("0-2147483647");
    EXPECT_EQ(wide, (std::vector<std::string>{"0-2147483647"}));
    // Many wide ranges together stay bounded as well.
    std::string many;
    for (int i = 0; i < 100; ++i) many += "0-60000,";
    // Expanded in full, 100 ranges of 60001 values would give about six million strings; the limit
    // allows at most 65536 plus one per piece, a cap over all pieces together.
    EXPECT_LE(expandCpuRangeList(many).size(), 65536u + 100u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CollectorText, JoinAndFormatPercent) {
    // An empty list joins to the "unavailable" marker, not to empty text.
    EXPECT_EQ(join({}, ", "), "unavailable");
    EXPECT_EQ(join({"a"}, ", "), "a");
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    // Negative input means no figure; negative zero prints without a sign, and 99.999 rounds at
    // two decimals to 100.00.
    const std::vector<std::pair<double, std::string>> cases{
        {-1, "unavailable"}, {0, "0.00"}, {-0.0, "0.00"}, {99.999, "100.00"}, {12.345678, "12.35"}, {50, "50.00"}};
    for (const auto& [in, want] : cases) EXPECT_EQ(formatPercent(in), want) << in;
    // NaN is also reported as no figure.
    EXPECT_EQ(formatPercent(std::numeric_limits<double>::quiet_NaN()), "unavailable");
}

TEST(CollectorText, ParseHex16Cases) {
    // An optional 0x or 0X prefix and outer white space are accepted, and parsing stops at the
    // first non-hex character ("abcdg" gives 0xABCD). Values above 0xFFFF give 0xFFFF. No digits,
    // a minus sign, or more digits than 64 bits hold give 0.
    const std::vector<std::pair<std::string, std::uint16_t>> cases{
        {"0x10de", 0x10DE}, {"10de", 0x10DE}, {"  0X8086\n", 0x8086}, {"1ffff", 0xFFFF}, {"zz", 0},
        {"", 0},            {"0x", 0},        {"abcdg", 0xABCD},      {"ffffffffffffffff", 0xFFFF},
        {"1ffffffffffffffff", 0},  // does not fit in 64 bits
        {"-1", 0},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parseHex16(in), want) << in;
}

}  // namespace
