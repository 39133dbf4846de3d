#include "hardware/filter_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dump(const HardwareFilterTable& table) {
    std::ostringstream out;
    for (const auto& item : table) {
        out << "item|" << item.category << '|' << item.kind << '|' << item.nameKey << '|' << item.title << '\n';
        for (const auto& row : item.rows) {
            out << "row|" << row.key << '|' << row.label << '|' << row.group << "|'" << row.unit << "'\n";
        }
    }
    return out.str();
}

}  // namespace

// The labels, groups and categories are keys of the neural model and of the
// parameter descriptions, so every character matters.
TEST(FilterTable, MatchesTheGoldenCopyExactly) {
    std::ifstream in(TALVORO_FIXTURES_DIR "/reader/filter_table.golden");
    ASSERT_TRUE(in) << "golden copy missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dump(makeHardwareFilterTable()), golden.str());
}

TEST(FilterTable, HasEightItemsWithSixtyFourRows) {
    const HardwareFilterTable table = makeHardwareFilterTable();
    std::size_t rows = 0;
    for (const auto& item : table) {
        rows += item.rows.size();
        // A fixed title and a name key exclude each other.
        EXPECT_NE(item.nameKey.empty(), item.title.empty()) << item.category;
    }
    EXPECT_EQ(rows, 64u);
    for (const auto& row : table[1].rows) {
        EXPECT_TRUE(row.group.empty()) << row.key;
        EXPECT_EQ(row.unit, ' ') << row.key;
    }
}
