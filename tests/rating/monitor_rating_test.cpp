// The Monitor's rating of a hardware list against a small fixture model whose
// neurons give known deviations: levels, excluded readings, the "additional"
// health values, malformed parameters and engine failures.
#include <gtest/gtest.h>

#include "rating/rating_harness.h"

namespace {

using nlohmann::json;
using talvoro_test::device;
using talvoro_test::fixtureModel;
using talvoro_test::MonitorHarness;

// Each test gets a new fixture object, so the harness, its recorded calls and its staged log start
// empty every time. The edge-model fixture supplies neurons whose deviations are known in advance.
class MonitorRating : public ::testing::Test {
protected:
    MonitorHarness h{fixtureModel("edge-model.json")};
};

TEST_F(MonitorRating, LoadsTheModelAndLogsItsName) {
    // Exactly one match of this prefix in the staged log shows the model was loaded once, before
    // any rating was asked for.
    EXPECT_EQ(h.logCount("[INF] [analyzer] Loaded model edge-model "), 1u) << h.stage.logText();
}

TEST(MonitorModel, MissingModelLogsAnErrorAndRatesNothing) {
    MonitorHarness h("");
    EXPECT_EQ(h.logCount("[ERR] [analyzer] Error loading model "), 1u);
    // Without a model the parameter is still annotated with deviation 0 and level 0. It still
    // reaches the info callback once, but it raises no event.
    const json list = h.rate(json::array({device("cpu", "Cpu", {{"Counter", "Factor", 7}})}));
    EXPECT_EQ(list[0]["info"][0]["deviation"], 0.0);
    EXPECT_EQ(list[0]["info"][0]["level"], 0);
    EXPECT_TRUE(h.events.empty());
    ASSERT_EQ(h.infos.size(), 1u);
}

TEST(MonitorModel, DamagedModelStillRatesTheNeuronsReadBeforeTheFault) {
    // The second neuron's scope lies outside the space: the engine keeps the first.
    const std::string text = R"({"name":"half","desc":"","version":"1","entries":["IN"],"neurons":[
      {"name":"A","size":64,"dimensions":1,"input_signals":["IN"],
       "synapses":[{"entry":0,"position":[2.0],"k1":0.001}],"receptors":[{"position":[1.0],"scopes":[[0.95]]}]},
      {"name":"B","size":64,"dimensions":1,"input_signals":["IN"],
       "synapses":[{"entry":0,"position":[2.0],"k1":0.001}],"receptors":[{"position":[1.0],"scopes":[[-3]]}]}]})";
    MonitorHarness h(text);
    // The load logs an error for the faulty neuron and also logs the model's name, so a fault part
    // way through keeps what was read before it.
    EXPECT_EQ(h.logCount("[ERR] [analyzer] Error loading model: "), 1u) << h.stage.logText();
    EXPECT_EQ(h.logCount("Loaded model half "), 1u);
    // Neuron A, read before the fault, rates a reading of 0 at about 0.05. B was lost with the
    // fault and rates 0.
    EXPECT_NEAR(h.monitor->doProcessData("Cpu", "Load", 0, "A"), 0.05, 1e-6);
    EXPECT_EQ(h.monitor->doProcessData("Cpu", "Load", 0, "B"), 0.0f);
}

TEST_F(MonitorRating, LevelsAtTheirBoundaries) {
    // Only the stored level stops at 5: raw 6 from 0.0121 and raw 25 from 0.05 both show as 5. The
    // deviated flag starts at level 2, so level 1 from 0.0039 is not flagged. The scope-less
    // neuron's -1 gives -500, which is not raised to any floor.
    struct Case {
        const char* neuron;
        int level;
        bool deviated;
    } cases[] = {
        {"Level 0.0039", 1, false},
        {"Level 0.004", 2, true},
        {"Level 0.0121", 5, true},  // raw level 6
        {"Level 0.05", 5, true},
        {"No Scopes", -500, false},  // a neuron without reference scopes rates -1
    };
    json info = json::array();
    // Each case becomes one parameter of a single Cpu device, so list index i matches cases[i].
    for (const Case& c : cases) info.push_back({c.neuron, "Load", 0});
    const json list = h.rate(json::array({device("cpu", "Cpu", info)}));
    int deviated = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].neuron);
        const json& p = list[0]["info"][i];
        EXPECT_EQ(p["level"], cases[i].level);
        EXPECT_EQ(p["deviated_flag"], cases[i].deviated);
        EXPECT_TRUE(p["deviation"].is_number_float());
        deviated += cases[i].deviated;
    }
    // deviated_count counts the flagged parameters, here 3.
    EXPECT_EQ(list[0]["deviated_count"], deviated);
    // There is one event per deviated parameter, in list order. The first is "Level 0.004" at
    // index 1, and its level 2 is passed along.
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[0].level, 2);
    EXPECT_EQ(h.events[0].hwName, "cpu");
    EXPECT_EQ(h.events[0].hwType, "Cpu");
    EXPECT_EQ(h.events[0].info, list[0]["info"][1]);  // the annotated parameter object
    // Every parameter, deviated or not, reaches the info callback once.
    EXPECT_EQ(h.infos.size(), std::size(cases));
}

TEST_F(MonitorRating, EachEventComesRightAfterItsParameterIsAnnotatedAndBeforeItsInfo) {
    const json list = h.rate(json::array({device("board", "Motherboard",
                                                 {{"Counter", "Factor", 2},
                                                  {"Level 0.0039", "Load", 0},
                                                  {"Media Errors", "Factor", 1}})}));
    // Counter with 2 and Media Errors with 1 both reach a deviated level. "Level 0.0039" gives
    // level 1 and so no event.
    EXPECT_EQ(list[0]["deviated_count"], 2);
    // order records both callbacks in one sequence. This checks that a parameter's event comes
    // before its own info call, and that an undeviated parameter gets only an info call.
    EXPECT_EQ(h.order, (std::vector<std::string>{"event Counter", "info Counter", "info Level 0.0039",
                                                 "event Media Errors", "info Media Errors"}));
    // The event carries the parameter as annotated at that moment.
    EXPECT_EQ(h.events[0].info["level"], 5);
    EXPECT_EQ(h.events[0].info["deviated_flag"], true);
}

TEST_F(MonitorRating, ExcludedReadingsRateZeroAndStillReachTheHistory) {
    struct Case {
        const char* type;
        const char* name;
        const char* group;
        float value;
    } cases[] = {
        {"Cpu", "Package", "Temperature", 255},
        {"Gpu", "GPU Fan", "Fan", 3000},
        {"GpuNvidia", "GPU Fan", "Fan", 3000},
        {"Motherboard", "Vcore Current", "Current", 40},
        {"Storage", "Temperature Sensor Resolution", "Factor", 5},
        {"Storage", "Thermal Sensor Critical Low Limit", "Factor", 5},
        {"Storage", "Thermal Sensor Low Limit", "Factor", 5},
        {"Cpu", "Not In The Model", "Load", 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // infos is cleared for each case so that infos[0] is this case's call. events is never
        // cleared, so it must stay empty across all eight cases.
        h.infos.clear();
        const json list = h.rate(json::array({device("dev", c.type, {{c.name, c.group, c.value}})}));
        const json& p = list[0]["info"][0];
        // Excluded and unknown readings get deviation 0, level 0 and no flag, yet the info
        // callback still receives the raw value, including 255 and 1e9.
        EXPECT_EQ(p["deviation"], 0.0);
        EXPECT_EQ(p["level"], 0);
        EXPECT_EQ(p["deviated_flag"], false);
        ASSERT_EQ(h.infos.size(), 1u);
        EXPECT_EQ(h.infos[0].value, c.value);
    }
    EXPECT_TRUE(h.events.empty());
    // The same neurons do rate a reading that is not excluded.
    EXPECT_GT(h.monitor->doProcessData("Cpu", "Temperature", 254, "Package"), 0.004f);
    // 254 is one below the excluded 255, and a deviation above 0.004 means at least level 2. A
    // Motherboard "Fan 1", unlike the Gpu fans above, is not excluded, so the same Fan neuron
    // rates 3000.
    EXPECT_GT(h.monitor->doProcessData("Motherboard", "Fan", 3000, "Fan 1"), 0.004f);
}

TEST_F(MonitorRating, NegativeReadingIsRatedAsZeroButReportedAsRead) {
    // A negative reading is rated as 0, so Counter yields nothing. The info call keeps the reading
    // -40 with deviation 0.
    const json list = h.rate(json::array({device("cpu", "Cpu", {{"Counter", "Factor", -40}})}));
    EXPECT_EQ(list[0]["info"][0]["level"], 0);
    ASSERT_EQ(h.infos.size(), 1u);
    EXPECT_EQ(h.infos[0].value, -40.0f);
    EXPECT_EQ(h.infos[0].deviation, 0.0f);
}

TEST_F(MonitorRating, MemoryReadingUsesItsGroupsNeuron) {
    // For a Memory reading the neuron name joins group and name. The fixture has a neuron for the
    // "Cpu" group but none for "Data", which rates 0.
    EXPECT_GT(h.monitor->doProcessData("Memory", "Cpu", 3, "Memory"), 0.004f);
    EXPECT_EQ(h.monitor->doProcessData("Memory", "Data", 3, "Memory"), 0.0f);  // no "Data-Memory" neuron
}

TEST_F(MonitorRating, HugeReadingIsDeviatedAtTheTopLevel) {
    // Both readings, one of them beyond the float range, reach the top level 5. The stored
    // deviation stays a float number rather than becoming null.
    const json list = h.rate(json::array({device("cpu", "Cpu", {{"Counter", "Factor", 1e30}, {"Counter", "Factor", 1e300}})}));
    for (const json& p : list[0]["info"]) {
        EXPECT_EQ(p["level"], 5);
        EXPECT_EQ(p["deviated_flag"], true);
        EXPECT_TRUE(p["deviation"].is_number_float());
    }
}

TEST_F(MonitorRating, EngineFailureRatesThatReadingZeroAndGoesOn) {
    // "Overflow" pushes its receptor upwards: a large reading leaves the space.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // In each cycle the first Overflow fails in the engine. The Counter after it is still
        // rated, and the last Overflow, reading 0, rates normally.
        const json list = h.rate(json::array(
            {device("cpu", "Cpu", {{"Overflow", "Factor", 1e6}, {"Counter", "Factor", 3}, {"Overflow", "Factor", 0}})}));
        const json& info = list[0]["info"];
        EXPECT_EQ(info[0]["deviation"], 0.0);
        EXPECT_EQ(info[0]["level"], 0);
        EXPECT_EQ(info[1]["level"], 5);
        EXPECT_EQ(info[2]["deviation"], 0.0);  // the neuron rates normally again
    }
    // Three failing cycles give one error line, so a repeated engine fault is logged only once.
    EXPECT_EQ(h.logCount("[ERR] [analyzer] Error rating Overflow: "), 1u) << h.stage.logText();
}

TEST_F(MonitorRating, AdditionalValuesAreRatedAsStorageStatus) {
    json disk = device("Disk A", "Storage", {{"Level 0.0039", "Data", 0}});
    // The first entry has an empty group and the others none at all. Their values are text: a
    // number, a word, a number past float range, and zero.
    disk["additional"] = json::array({{{"id", "nvme.media_errors"}, {"name", "Media Errors"}, {"group", ""},
                                       {"value", "2.000000"}, {"history", json::array()}},
                                      {{"id", "smart.x"}, {"name", "Counter"}, {"value", "unavailable"}},
                                      {{"id", "smart.y"}, {"name", "Other"}, {"value", "1e99"}},
                                      {{"id", "smart.z"}, {"name", "Counter"}, {"value", "0.000000"}}});
    json list;
    // The list is rated twice so that repeated faults and repeated events would show. Only the
    // second cycle's annotated list is checked.
    for (int cycle = 0; cycle < 2; ++cycle) list = h.rate(json::array({disk}));
    const json& additional = list[0]["additional"];
    // Media Errors parsed from "2.000000" reaches level 5 and is the only deviated value. The info
    // parameter sits at level 1, so deviated_count is 1.
    EXPECT_EQ(additional[0]["level"], 5);
    EXPECT_EQ(list[0]["deviated_count"], 1);
    EXPECT_FALSE(additional[1].contains("deviation"));  // "unavailable" is no number
    EXPECT_FALSE(additional[1].contains("level"));
    EXPECT_FALSE(additional[2].contains("deviation"));  // out of the float range
    EXPECT_EQ(additional[3]["level"], 0);               // the next one is rated
    // There is one event per cycle, for Media Errors, naming the disk and its Storage type.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].hwType, "Storage");
    EXPECT_EQ(h.events[0].hwName, "Disk A");
    // Additional values reach the info callback under the group "Status". The two unparsable
    // texts, each seen in both cycles, give 2 "stof" log lines rather than 4.
    EXPECT_EQ(h.infos.back().group, "Status");
    // One line per fault, not one per cycle.
    EXPECT_EQ(h.logCount("[ERR] [analyzer] stof "), 2u) << h.stage.logText();
}

TEST_F(MonitorRating, DeviceWithoutAdditionalGetsNull) {
    // Even with no parameters the device is annotated with a null additional and a zero
    // deviated_count.
    const json list = h.rate(json::array({device("cpu", "Cpu", {})}));
    ASSERT_TRUE(list[0].contains("additional"));
    EXPECT_TRUE(list[0]["additional"].is_null());
    EXPECT_EQ(list[0]["deviated_count"], 0);
}

TEST_F(MonitorRating, EmptyListGivesItsTextAndZeroSum) {
    // The data callback fires once even for an empty list, with the text "[]" and a zero sum.
    h.rate(json::array());
    ASSERT_EQ(h.texts.size(), 1u);
    EXPECT_EQ(h.texts[0], "[]");
    EXPECT_EQ(h.sums[0], 0.0f);
}

TEST_F(MonitorRating, AnnotatedTextAndSumReachOnMonitorData) {
    const json list = h.rate(json::array({device("cpu", "Cpu", {{"Level 0.05", "Load", 0}, {"Level 0.004", "Load", 0}})}));
    ASSERT_EQ(h.texts.size(), 1u);
    // The text passed on is the dump of the list after annotation, levels and flags included.
    EXPECT_EQ(h.texts[0], list.dump());
    // The sum adds the list's deviations: 0.05 plus 0.004 gives 0.054.
    EXPECT_NEAR(h.sums[0], 0.054, 1e-5);
}

TEST_F(MonitorRating, MalformedParametersAreSkippedWithOneLinePerKind) {
    json d = device("cpu", "Cpu", {{"Counter", "Factor", 2}});
    json bad = d["info"][0];
    json noNumber = bad;
    noNumber["value"] = "12";
    json noName = bad;
    noName.erase("name");
    json numberGroup = bad;
    numberGroup["group"] = 4;
    // Positions 0 to 5 hold the string value, the missing name, the number 17, the numeric group,
    // the well-formed parameter and a repeat of position 0. Each list also carries a plain string
    // as a second device.
    d["info"] = json::array({noNumber, noName, 17, numberGroup, bad, noNumber});
    json list;
    for (int cycle = 0; cycle < 3; ++cycle) list = h.rate(json::array({d, json("not a device")}));
    const json& info = list[0]["info"];
    for (int i : {0, 1, 3, 5}) EXPECT_FALSE(info[i].contains("level")) << i;
    EXPECT_EQ(info[4]["level"], 5);  // the well-formed one is still rated
    // Only the well-formed parameter reaches the info callback, once in each of the three cycles.
    EXPECT_EQ(h.infos.size(), 3u);   // once per cycle
    // Two string values per cycle over three cycles still log one line. Malformed input is logged
    // per kind, not per occurrence.
    EXPECT_EQ(h.logCount("whose value is not a number"), 1u);
    EXPECT_EQ(h.logCount("without a text name"), 1u);
    EXPECT_EQ(h.logCount("that is not an object"), 2u);  // the parameter 17 and the device
    EXPECT_EQ(h.logCount("without a text group"), 1u);
}

TEST_F(MonitorRating, ReadingsGoToTheHistoryUnderTheKeyTheListCarries) {
    // Three cards of one model; the middle card's fan reads nothing (null), so
    // only the outer cards report a fan, yet each card keeps its own key.
    json list = json::array();
    for (int card = 0; card < 3; ++card) {
        // The cards read temperatures 40, 41 and 42 and fans 900, 901 and 902. Card 1's fan is
        // then set to null.
        json d = device("RX 6600", "Gpu", {{"Level 0.05", "Temperature", 40 + card}, {"Counter", "Fan", 900 + card}});
        if (card == 1) d["info"][1]["value"] = nullptr;
        list.push_back(d);
    }
    list = h.rate(list);
    // history_key numbers same-named devices from 1, in list order.
    for (int card = 0; card < 3; ++card) EXPECT_EQ(list[card]["history_key"], "RX 6600 #" + std::to_string(card + 1));
    std::vector<std::string> fans, temperatures;
    // Info calls carry the history key as hwName. The null fan gives no call, so fans lists only
    // cards 1 and 3.
    for (const auto& call : h.infos) (call.group == "Fan" ? fans : temperatures).push_back(call.hwName);
    EXPECT_EQ(temperatures, (std::vector<std::string>{"RX 6600 #1", "RX 6600 #2", "RX 6600 #3"}));
    EXPECT_EQ(fans, (std::vector<std::string>{"RX 6600 #1", "RX 6600 #3"}));
    // Events name the device as the list does.
    ASSERT_FALSE(h.events.empty());
    // Events keep the plain device name rather than the history key.
    for (const auto& event : h.events) EXPECT_EQ(event.hwName, "RX 6600");
}

}  // namespace
