// The built-in table of parameter descriptions: its shape, its fixed rows and
// the lookups the page makes.
#include "analysis/base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/knowledge_base_text.h"
#include "analysis/model_table.h"
#include "analysis/parameter_rating.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "hardware/filter_table.h"

namespace {

using nlohmann::json;

const json& table() {
    static const json parsed = json::parse(ParameterBaseString);
    return parsed;
}

std::string query(const std::string& type, const std::string& group, const std::string& name) {
    return json({{"hwtype", type}, {"pgroup", group}, {"pname", name}}).dump();
}

std::string describe(const std::string& type, const std::string& group, const std::string& name, int lang) {
    return KnowledgeBase::getParameterDescription(query(type, group, name), lang);
}

TEST(KnowledgeBaseTable, HasEveryTypeAndGroupWithAFallbackAndBothLanguages) {
    // Leaves per group, "*" included. Motherboard / Fan also names the fourth
    // and fifth fan headers that the hardware reader reports.
    const std::map<std::string, std::map<std::string, std::size_t>> expected = {
        {"Motherboard", {{"Voltage", 12}, {"Temperature", 9}, {"Fan", 10}, {"Factor", 4}}},
        {"Cpu", {{"Load", 20}, {"Power", 10}, {"Clock", 21}, {"Factor", 10}, {"Voltage", 9}, {"Temperature", 3}}},
        {"Memory", {{"Data", 12}, {"Load", 2}, {"Temperature", 8}, {"Timing", 15}, {"Factor", 2}}},
        {"Gpu",
         {{"Temperature", 4}, {"Clock", 4}, {"Fan", 2}, {"Load", 16}, {"Voltage", 3}, {"Data", 10}, {"Power", 3},
          {"Throughput", 3}, {"Factor", 2}}},
        {"Storage",
         {{"Temperature", 7}, {"Level", 5}, {"Data", 10}, {"Factor", 3}, {"Load", 5}, {"Throughput", 3},
          {"Status", 47}}}};

    std::map<std::string, std::map<std::string, std::size_t>> actual;
    for (const auto& [type, groups] : table().items()) {
        for (const auto& [group, names] : groups.items()) {
            actual[type][group] = names.size();
            SCOPED_TRACE(type + " / " + group);
            ASSERT_TRUE(names.contains("*"));
            EXPECT_FALSE(names["*"].contains("device"));
            for (const auto& [name, leaf] : names.items()) {
                SCOPED_TRACE(name);
                for (const char* language : {"desc_en", "desc_ru"}) {
                    ASSERT_TRUE(leaf[language].is_string());
                    EXPECT_GT(leaf[language].get<std::string>().size(), 20u);
                }
                // The Russian text is written in Cyrillic (its letters start with 0xD0 or 0xD1 in UTF-8).
                EXPECT_NE(leaf["desc_ru"].get<std::string>().find('\xD0'), std::string::npos);
                if (name != "*") {
                    EXPECT_TRUE(leaf["device"].is_string());
                }
            }
        }
    }
    EXPECT_EQ(actual, expected);
}

TEST(KnowledgeBaseTable, EveryParameterTheHardwareReaderListsHasItsOwnDescription) {
    // The drive-health rows of the reader carry no group; they are rated and
    // shown under "Status", which is where the page asks for them.
    for (const HardwareFilterItem& item : makeHardwareFilterTable()) {
        for (const HardwareFilterRow& row : item.rows) {
            const std::string group = item.kind == "additional" ? "Status" : row.group;
            const json& t = table();
            EXPECT_TRUE(t.contains(item.category) && t[item.category].contains(group) &&
                        t[item.category][group].contains(row.label))
                << item.category << " / " << group << " / " << row.label << " falls back to \"*\"";
        }
    }
}

// How a description quotes the range the model rates as normal: the marker
// "Normal: " (English) or "Норма: " (Russian), then the lowest value, an en dash
// and the highest value ("Normal: 2.5–3.6 V"), or one value for a count that
// must stay there ("Normal: 0"). Decimals are written with "." in English and
// "," in Russian; no digit groups. Ranges are quoted in no other way: an en
// dash between two digits anywhere else is a fault of the text.
struct QuotedRange {
    double lowest;
    double highest;
    bool operator==(const QuotedRange& o) const { return lowest == o.lowest && highest == o.highest; }
};

const std::string kEnDash = "\xE2\x80\x93";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number at text[at], with decimal separator sep; advances at.
std::optional<double> readQuotedNumber(const std::string& text, std::size_t& at, char sep) {
    std::string digits;
    while (at < text.size() && isDigit(text[at])) digits += text[at++];
    if (digits.empty()) return std::nullopt;
    if (at + 1 < text.size() && text[at] == sep && isDigit(text[at + 1])) {
        digits += '.';
        ++at;
        while (at < text.size() && isDigit(text[at])) digits += text[at++];
    }
    return std::stod(digits);
}

// The ranges a text quotes; a fault (a marker without a range, an informal
// range) is reported in fault.
std::vector<QuotedRange> quotedRanges(const std::string& text, const std::string& marker, char sep,
                                      std::string& fault) {
    std::vector<QuotedRange> ranges;
    std::set<std::size_t> quotedDashes;
    for (std::size_t m = text.find(marker); m != std::string::npos; m = text.find(marker, m + 1)) {
        std::size_t at = m + marker.size();
        const auto low = readQuotedNumber(text, at, sep);
        if (!low) {
            fault = "\"" + marker + "\" without a number";
            return ranges;
        }
        QuotedRange range{*low, *low};
        if (text.compare(at, kEnDash.size(), kEnDash) == 0) {
            quotedDashes.insert(at);
            at += kEnDash.size();
            const auto high = readQuotedNumber(text, at, sep);
            if (!high) {
                fault = "a quoted range without its highest value";
                return ranges;
            }
            range.highest = *high;
        }
        const bool more = at < text.size() && (isDigit(text[at]) || text[at] == '-' ||
                                              (text[at] == sep && at + 1 < text.size() && isDigit(text[at + 1])));
        if (more) {
            fault = "a quoted range that does not read whole";
            return ranges;
        }
        ranges.push_back(range);
    }
    for (std::size_t d = text.find(kEnDash); d != std::string::npos; d = text.find(kEnDash, d + 1)) {
        const bool betweenDigits = d > 0 && isDigit(text[d - 1]) && d + kEnDash.size() < text.size() &&
                                   isDigit(text[d + kEnDash.size()]);
        if (betweenDigits && !quotedDashes.count(d)) fault = "a range quoted without the marker";
    }
    return ranges;
}

TEST(KnowledgeBaseTable, QuotedRangesAreParsedExactly) {
    const struct {
        const char* text;
        std::vector<QuotedRange> ranges;
        const char* fault;
    } cases[] = {
        {"Volts. Normal: 2.5–3.6 V; more.", {{2.5, 3.6}}, ""},
        {"Count. Normal: 0. Any other value is a fault.", {{0, 0}}, ""},
        {"Normal: 0–95 °C and Normal: 0–30000 rpm", {{0, 95}, {0, 30000}}, ""},
        {"Disks prefer 25–45 °C.", {}, "a range quoted without the marker"},
        {"Normal: about 5", {}, "\"Normal: \" without a number"},
        {"Normal: 1–", {}, "a quoted range without its highest value"},
        {"Normal: 1.5.6 V", {}, "a quoted range that does not read whole"},
        {"x86-64 and CR2032, 3.0 V nominal", {}, ""},
    };
    for (const auto& c : cases) {
        std::string fault;
        EXPECT_EQ(quotedRanges(c.text, "Normal: ", '.', fault), c.ranges) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
    }
    std::string fault;
    EXPECT_EQ(quotedRanges("Норма: 2,5–3,6 В", "Норма: ", ',', fault), (std::vector<QuotedRange>{{2.5, 3.6}}));
    EXPECT_EQ(fault, "");
}

// The page shows a size in decimal B to TB, whatever unit the list gives it
// in: the memory table's kibibytes / 10^6 come out as 1.024 GB each. A quoted
// range of such a reading is in the page's GB, the other readings quote the
// list's numbers.
double pageUnitsPerListUnit(const std::string& category, const std::string& group) {
    return category == "Memory" && group == "Data" ? 1.024 : 1.0;
}

// A quote of the model's range in the page's units: exact, or, once converted,
// rounded to at most half a percent.
bool quotesModelRange(const QuotedRange& quoted, const QuotedRange& model, double factor) {
    const auto near = [factor](double q, double m) {
        const double expected = m * factor;
        return factor == 1.0 ? q == expected : std::fabs(q - expected) <= 0.005 * std::fabs(expected);
    };
    return near(quoted.lowest, model.lowest) && near(quoted.highest, model.highest);
}

TEST(KnowledgeBaseTable, RangesQuotedForRatedReadingsAreTheModelsRanges) {
    // Every reading the hardware reader lists and the model rates: a range its
    // description quotes, in either language, is the model's normal range, and
    // both languages quote the same. A range narrower than a million units is a
    // range a user can act on, so such a reading's description must quote it;
    // wider ones (capacities, vendor-packed SMART counters) may say it in words.
    std::vector<ratingmodel::NormalRange> rows;
    std::string error;
    const std::string tsv = talvoro_test::slurp(std::string(TALVORO_FIXTURES_DIR) + "/../../analysis/model/normal_ranges.tsv");
    ASSERT_TRUE(ratingmodel::parseNormalRanges(tsv, rows, error)) << error;
    std::map<std::string, QuotedRange> model;
    for (const auto& row : rows) model[row.neuron] = {row.lowest, row.highest};

    std::size_t rated = 0, quoting = 0;
    std::set<std::string> seen;
    for (const HardwareFilterItem& item : makeHardwareFilterTable()) {
        for (const HardwareFilterRow& row : item.rows) {
            const std::string group = item.kind == "additional" ? "Status" : row.group;
            if (!seen.insert(item.category + "/" + group + "/" + row.label).second) continue;
            if (rating::isExcluded(item.category, group, 0, row.label)) continue;
            SCOPED_TRACE(item.category + " / " + group + " / " + row.label);
            const auto range = model.find(rating::neuronName(group, row.label));
            ASSERT_NE(range, model.end()) << "no row of the model rates it";
            ++rated;
            const json& leaf = table()[item.category][group][row.label];
            std::string enFault, ruFault;
            const auto en = quotedRanges(leaf["desc_en"].get<std::string>(), "Normal: ", '.', enFault);
            const auto ru = quotedRanges(leaf["desc_ru"].get<std::string>(), "Норма: ", ',', ruFault);
            EXPECT_EQ(enFault, "");
            EXPECT_EQ(ruFault, "");
            EXPECT_EQ(en, ru) << "both languages quote the same ranges";
            const double factor = pageUnitsPerListUnit(item.category, group);
            for (const QuotedRange& q : en)
                EXPECT_TRUE(quotesModelRange(q, range->second, factor))
                    << "quotes " << q.lowest << "–" << q.highest << ", the model rates " << range->second.lowest << "–"
                    << range->second.highest << " in the list's units, " << factor << " of the page's each";
            if (range->second.highest < 1e6) {
                EXPECT_FALSE(en.empty()) << "says nothing of its normal range";
            }
            if (!en.empty()) ++quoting;
        }
    }
    EXPECT_EQ(rated, 62u);  // the 63 readings of the Linux reader less the graphics card's fan
    std::printf("%zu rated readings, %zu of them quote their normal range\n", rated, quoting);
}

// The model bounds every reading it rates, so no such reading's description
// may tell the user that every value is normal: a count past the bound is
// rated a deviation, and the page would contradict its own rating.
TEST(KnowledgeBaseTable, QuotesOfConvertedRangesAreReadInThePagesUnits) {
    const double memory = pageUnitsPerListUnit("Memory", "Data");
    EXPECT_TRUE(quotesModelRange({0, 67109}, {0, 65536}, memory));
    EXPECT_TRUE(quotesModelRange({0, 16.4}, {0, 16}, memory));
    EXPECT_FALSE(quotesModelRange({0, 65536}, {0, 65536}, memory));  // the list's number in the page's unit
    EXPECT_TRUE(quotesModelRange({3.0, 3.6}, {3.0, 3.6}, pageUnitsPerListUnit("Motherboard", "Voltage")));
    EXPECT_FALSE(quotesModelRange({3.0, 3.61}, {3.0, 3.6}, 1.0));
}

// Sizes are shown in MB, GB or TB as they come, so a size's description that
// names one fixed unit contradicts the page for most values.
TEST(KnowledgeBaseTable, SizeDescriptionsNameNoFixedUnit) {
    const std::vector<std::pair<const char*, const char*>> fixed{
        {"desc_en", "megabytes"}, {"desc_en", "in gigabytes"}, {"desc_ru", "мегабайт"}, {"desc_ru", "в гигабайтах"}};
    for (const char* type : {"Storage", "Gpu", "Memory"}) {
        for (const auto& [name, leaf] : table()[type]["Data"].items()) {
            for (const auto& [language, unit] : fixed) {
                EXPECT_EQ(leaf[language].get<std::string>().find(unit), std::string::npos)
                    << type << " / Data / " << name << " (" << language << ") says " << unit;
            }
        }
    }
}

TEST(KnowledgeBaseTable, RatedReadingsNeverClaimThatEveryValueIsNormal) {
    const std::vector<std::pair<const char*, const char*>> claims{
        {"desc_en", "any value is rated normal"},
        {"desc_en", "any value is normal"},
        {"desc_en", "Any value is rated normal"},
        {"desc_ru", "любое значение считается нормальным"},
        {"desc_ru", "Любое значение считается нормальным"},
    };
    for (const HardwareFilterItem& item : makeHardwareFilterTable()) {
        for (const HardwareFilterRow& row : item.rows) {
            const std::string group = item.kind == "additional" ? "Status" : row.group;
            if (rating::isExcluded(item.category, group, 0, row.label)) continue;
            const json& leaf = table()[item.category][group][row.label];
            for (const auto& [language, claim] : claims) {
                EXPECT_EQ(leaf[language].get<std::string>().find(claim), std::string::npos)
                    << item.category << " / " << group << " / " << row.label << " (" << language << ")";
            }
        }
    }
}

TEST(KnowledgeBaseTable, TellingRowsAreStoredExactly) {
    const json& t = table();
    // Rows of rated readings open with their fixed text and go on with what is
    // normal and what to do.
    const auto startsWith = [](const json& text, const std::string& start) {
        return text.get<std::string>().compare(0, start.size(), start) == 0;
    };
    EXPECT_EQ(t["Cpu"]["Load"]["CPU Total"]["device"], "AMD Ryzen 7 7700");
    EXPECT_TRUE(startsWith(t["Cpu"]["Load"]["CPU Total"]["desc_en"],
                           "Total CPU utilization in percent, averaged across all logical cores. The primary "
                           "general-purpose indicator of processor busyness. Normal: 0–100 %;"));
    EXPECT_TRUE(startsWith(t["Cpu"]["Load"]["CPU Total"]["desc_ru"],
                           "Суммарная загрузка процессора в процентах - среднее значение по всем логическим ядрам. "
                           "Основной обобщённый показатель занятости CPU. Норма: 0–100 %;"));
    EXPECT_EQ(t["Cpu"]["Load"]["*"]["desc_en"],
              "CPU utilization in percent — total or of an individual logical core: the share of observation time "
              "during which the processor executes code instead of idling.");
    EXPECT_EQ(t["Motherboard"]["Fan"]["Fan 1"]["device"], "");
    EXPECT_TRUE(startsWith(t["Motherboard"]["Fan"]["Fan 1"]["desc_en"],
                           "Speed of the fan connected to fan header #1 of the motherboard, read from the fan's "
                           "tachometer (third wire). The value is in revolutions per minute (rpm). Normal: 0–30000 rpm;"));
    EXPECT_EQ(t["Storage"]["Status"]["*"]["desc_en"],
              "A drive service metric from SMART/NVMe logs: a counter, threshold, runtime, or error statistics. A "
              "steady rise in error-attribute values indicates degradation.");
}

TEST(KnowledgeBaseLookup, AnswersTheLeafTheFallbackOrTheAliasInEitherLanguage) {
    const json& t = table();
    const struct {
        const char* type;
        const char* group;
        const char* name;
        int lang;
        const json& expected;
    } cases[] = {
        {"Cpu", "Load", "CPU Total", 1, t["Cpu"]["Load"]["CPU Total"]["desc_en"]},
        {"Cpu", "Load", "CPU Total", 0, t["Cpu"]["Load"]["CPU Total"]["desc_ru"]},
        {"Cpu", "Load", "CPU Total", 7, t["Cpu"]["Load"]["CPU Total"]["desc_en"]},
        {"Cpu", "Load", "CPU Core #99", 1, t["Cpu"]["Load"]["*"]["desc_en"]},
        {"GpuNvidia", "Load", "GPU Core", 1, t["Gpu"]["Load"]["GPU Core"]["desc_en"]},
        {"GpuAmd", "Data", "GTT Used", 0, t["Gpu"]["Data"]["GTT Used"]["desc_ru"]},
        {"GpuIntel", "Fan", "GPU Fan", 1, t["Gpu"]["Fan"]["GPU Fan"]["desc_en"]},
        {"Storage", "Data", "Logical block size", 1, t["Storage"]["Data"]["Logical block size"]["desc_en"]},
        {"Storage", "Data", "Logical Block Size", 1, t["Storage"]["Data"]["*"]["desc_en"]},  // exact names only
        {"Motherboard", "Fan", "Fan 5", 1, t["Motherboard"]["Fan"]["Fan 5"]["desc_en"]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.group + " / " + c.name + " / " + std::to_string(c.lang));
        EXPECT_EQ(describe(c.type, c.group, c.name, c.lang), Utilities::String2Hex(c.expected.get<std::string>()));
    }
    EXPECT_EQ(describe("Cpu", "Load", "CPU Total", 1).substr(0, 20), "0054006F00740061006C");
}

// Any client can repeat a query, so its error line goes out once a minute:
// the first names the query (its type aliased), repeats are held back.
TEST(KnowledgeBaseLookup, UnknownTypeOrGroupAnswersEmptyObjectAndLogsTheAliasedQueryOnce) {
    talvoro_test::TempStage stage;
    EXPECT_EQ(describe("GpuAmd", "Humidity", "x", 1), "{}");
    EXPECT_EQ(describe("Cpu", "Humidity", "Sensor", 1), "{}");
    EXPECT_EQ(describe("Cpu", "Humidity", "Sensor", 1), "{}");
    EXPECT_EQ(describe("Toaster", "Load", "CPU Total", 0), "{}");
    const std::string log = stage.logText();
    EXPECT_NE(log.find("[ERR] [KnowledgeBase] Error retrieving parameter description (Gpu, Humidity, x) \n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Humidity, Sensor"), std::string::npos) << log;
    EXPECT_EQ(log.find("Toaster"), std::string::npos) << log;
    // Asking never adds to the table.
    EXPECT_FALSE(json::parse(ParameterBaseString)["Cpu"].contains("Humidity"));
    EXPECT_EQ(describe("Cpu", "Load", "Sensor", 1), Utilities::String2Hex(table()["Cpu"]["Load"]["*"]["desc_en"]));
}

// Every malformed query answers the empty text; the first of a minute is
// logged, with the query shown indented on the console only.
TEST(KnowledgeBaseLookup, MalformedQueriesAnswerEmptyTextAndTheFirstIsShown) {
    talvoro_test::TempStage stage;
    bool first = true;
    for (const std::string bad : {R"({"hwtype":"Cpu","pgroup":"Load"})", R"(["Cpu","Load","CPU Total"])",
                                  R"({"hwtype":"Cpu","pgroup":"Load","pname":5})", "not json", ""}) {
        SCOPED_TRACE(bad);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(KnowledgeBase::getParameterDescription(bad, 1), "");
        const std::string console = ::testing::internal::GetCapturedStdout();
        if (first) {
            EXPECT_NE(console.find("[DBG] [getParameterDescription] "), std::string::npos) << console;
            EXPECT_NE(console.find("{\n  \"hwtype\": \"Cpu\",\n  \"pgroup\": \"Load\"\n}"), std::string::npos) << console;
        } else {
            EXPECT_EQ(console.find("[DBG]"), std::string::npos) << console;
        }
        first = false;
    }
    const std::string log = stage.logText();
    const std::string line = "[ERR] [KnowledgeBase] Error retrieving parameter description - incorrect query \n";
    std::size_t lines = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(log.find("[DBG]"), std::string::npos);  // the query itself never reaches the log file
}

}  // namespace
