// The built-in table of parameter descriptions: its shape, its fixed rows and
// the lookups the page makes.
#include "analysis/base.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "analysis/knowledge_base_text.h"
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

TEST(KnowledgeBaseTable, TellingRowsAreStoredExactly) {
    const json& t = table();
    EXPECT_EQ(t["Cpu"]["Load"]["CPU Total"],
              json({{"device", "AMD Ryzen 7 7700"},
                    {"desc_en",
                     "Total CPU utilization in percent, averaged across all logical cores. The primary "
                     "general-purpose indicator of processor busyness."},
                    {"desc_ru",
                     "Суммарная загрузка процессора в процентах - среднее значение по всем логическим ядрам. "
                     "Основной обобщённый показатель занятости CPU."}}));
    EXPECT_EQ(t["Cpu"]["Load"]["*"]["desc_en"],
              "CPU utilization in percent — total or of an individual logical core: the share of observation time "
              "during which the processor executes code instead of idling.");
    EXPECT_EQ(t["Motherboard"]["Fan"]["Fan 1"]["device"], "");
    EXPECT_EQ(t["Motherboard"]["Fan"]["Fan 1"]["desc_en"],
              "Speed of the fan connected to fan header #1 of the motherboard, read from the fan's tachometer (third "
              "wire).");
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

TEST(KnowledgeBaseLookup, UnknownTypeOrGroupAnswersEmptyObjectAndLogsTheAliasedQuery) {
    talvoro_test::TempStage stage;
    EXPECT_EQ(describe("Cpu", "Humidity", "Sensor", 1), "{}");
    EXPECT_EQ(describe("Cpu", "Humidity", "Sensor", 1), "{}");
    EXPECT_EQ(describe("GpuAmd", "Humidity", "x", 1), "{}");
    EXPECT_EQ(describe("Toaster", "Load", "CPU Total", 0), "{}");
    const std::string log = stage.logText();
    const std::string line = "[ERR] [KnowledgeBase] Error retrieving parameter description (Cpu, Humidity, Sensor) \n";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos);
    EXPECT_NE(log.find("(Gpu, Humidity, x) "), std::string::npos);
    // Asking never adds to the table.
    EXPECT_FALSE(json::parse(ParameterBaseString)["Cpu"].contains("Humidity"));
    EXPECT_EQ(describe("Cpu", "Load", "Sensor", 1), Utilities::String2Hex(table()["Cpu"]["Load"]["*"]["desc_en"]));
}

TEST(KnowledgeBaseLookup, MalformedQueriesAnswerEmptyTextWithBothLines) {
    talvoro_test::TempStage stage;
    for (const std::string bad : {R"({"hwtype":"Cpu","pgroup":"Load"})", R"(["Cpu","Load","CPU Total"])",
                                  R"({"hwtype":"Cpu","pgroup":"Load","pname":5})", "not json", ""}) {
        SCOPED_TRACE(bad);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(KnowledgeBase::getParameterDescription(bad, 1), "");
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("[DBG] [getParameterDescription] "), std::string::npos) << console;
    }
    const std::string log = stage.logText();
    const std::string line = "[ERR] [KnowledgeBase] Error retrieving parameter description - incorrect query \n";
    std::size_t lines = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 5u);
    EXPECT_EQ(log.find("[DBG]"), std::string::npos);  // the query itself never reaches the log file
}

TEST(KnowledgeBaseLookup, ObjectQueryIsShownIndentedOnTheConsole) {
    talvoro_test::TempStage stage;
    ::testing::internal::CaptureStdout();
    KnowledgeBase::getParameterDescription(R"({"hwtype":"Cpu","pgroup":"Load"})", 1);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("{\n  \"hwtype\": \"Cpu\",\n  \"pgroup\": \"Load\"\n}"), std::string::npos) << console;
}

}  // namespace
