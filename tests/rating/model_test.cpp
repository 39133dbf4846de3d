// The model the build generates from the table of normal ranges: every
// neuron the Linux hardware list asks for is there, readings inside a row's
// range are not deviated, readings far outside are, and the healthy readings
// of the fixture machines and of this machine raise nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "analysis/model_table.h"
#include "analysis/parameter_rating.h"
#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "neural/neuralnet.h"
#include "rating/rating_harness.h"

namespace {

using nlohmann::json;
using talvoro_test::MonitorHarness;
using talvoro_test::stagedModel;

// Parses the normal-range table from the source tree and checks three things against it: the
// parser's exact errors for malformed rows, the teaching readings and push factor derived from
// each row, and the staged model loaded into a MonitorHarness. GeneratedModel rates single
// readings through doProcessData and turns the float into a raw level with rating::rawLevel.
// rateMachine instead runs a whole hardware list through doAnalyzeData and reads back the flags it
// leaves on each parameter. Both rely on the staged model holding the same neurons as the table.
std::vector<ratingmodel::NormalRange> reviewedTable() {
    std::vector<ratingmodel::NormalRange> rows;
    std::string error;
    const std::string text =
        talvoro_test::slurp(std::string(TALVORO_FIXTURES_DIR) + "/../../analysis/model/normal_ranges.tsv");
    // A parse failure is only a non-fatal expectation; since a failed parse leaves rows empty (as
    // RejectsBadRows checks), every loop over the table then runs zero times instead of aborting.
    EXPECT_TRUE(ratingmodel::parseNormalRanges(text, rows, error)) << error;
    return rows;
}

TEST(NormalRangeTable, RejectsBadRows) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"A\t0\t1\t-\n", "line 1: expected 5 tab-separated columns"},
        {"# c\nA\t0\tx\t-\twhy\n", "line 2: lowest and highest must be numbers"},
        {"A\t0\t1e999\t-\twhy\n", "line 1: lowest and highest must be numbers"},
        {"A\t5\t1\t-\twhy\n", "line 1: need 0 <= lowest <= highest"},
        {"A\t-1\t1\t-\twhy\n", "line 1: need 0 <= lowest <= highest"},
        {"A\t0\t0\t-\twhy\n", "line 1: a count that must stay at 0 needs its step"},
        {"A\t3.3\t3.3\t-\twhy\n", "line 1: a range needs lowest < highest"},
        {"A\t0\t0\t0\twhy\n", "line 1: step must be a positive number"},
        {"A\t0\t3\t1\twhy\n", "line 1: only a count that must stay at 0 has a step"},
        {"A\t0\t3\t-\t\n", "line 1: a range needs its reason"},
        {"A\t0\t3\t-\twhy\n\nA\t0\t0\t1\twhy\n", "line 3: neuron \"A\" named twice"},
    };
    for (const Case& c : cases) {
        std::vector<ratingmodel::NormalRange> rows;
        std::string error;
        EXPECT_FALSE(ratingmodel::parseNormalRanges(c.text, rows, error)) << c.text;
        EXPECT_EQ(error, c.error);
        // Even rows that parsed before the bad one are dropped, so a failed parse never yields a
        // partial table.
        EXPECT_TRUE(rows.empty());
    }
}

// The first and last readings must hit lowest and highest, with a tolerance of 1e-9·(highest+1) so
// a range ending at 0 still gets some slack. Spacing is measured on the square-root scale times
// the push factor: readings 1 and 4 with a factor of 2 are 2·(2−1) = 2 apart.
TEST(NormalRangeTable, TeachingReadingsSpanTheRangeWithinTheScopeSpacing) {
    for (const ratingmodel::NormalRange& row : reviewedTable()) {
        SCOPED_TRACE(row.neuron);
        const std::vector<double> readings = ratingmodel::teachingReadings(row);
        ASSERT_FALSE(readings.empty());
        EXPECT_NEAR(readings.front(), row.lowest, 1e-9 * (row.highest + 1));
        EXPECT_NEAR(readings.back(), row.highest, 1e-9 * (row.highest + 1));
        const double c = ratingmodel::pushFactor(row);
        for (std::size_t i = 1; i < readings.size(); ++i)
            EXPECT_LE(c * (std::sqrt(readings[i]) - std::sqrt(readings[i - 1])), ratingmodel::ScopeSpacing + 1e-12);
        // Every scope stays inside the neuron's space, or the engine would drop the neuron.
        EXPECT_LE(c * std::sqrt(row.highest), ratingmodel::ReceptorAt);
    }
}

class GeneratedModel : public ::testing::Test {
protected:
    GeneratedModel() : h(stagedModel()) {}
    // Returns the model's raw output for one reading; callers map it to a level with
    // rating::rawLevel.
    float rate(const std::string& type, const std::string& group, float value, const std::string& name) {
        return h.monitor->doProcessData(type, group, value, name);
    }
    MonitorHarness h;
};

TEST_F(GeneratedModel, HasOneNeuronPerRowOfTheTable) {
    const std::string text = stagedModel();
    ASSERT_FALSE(text.empty()) << "the build writes etc/n3-model-data-2k";
    zerv::NeuralNet network;
    ASSERT_TRUE(network.setStructure(text)) << network.getStructureError();
    const auto rows = reviewedTable();
    EXPECT_EQ(network.getNeuronCount(), rows.size());
    for (const auto& row : rows) {
        zerv::Neuron* neuron = network.getNeuron(row.neuron);
        ASSERT_NE(neuron, nullptr) << row.neuron;
        EXPECT_EQ(neuron->getEntries(), std::vector<std::string>{"IN"});
    }
    EXPECT_EQ(h.logCount("Loaded model talvoro-normal-ranges "), 1u);
}

TEST_F(GeneratedModel, EveryRowRatesItsRangeNormalAndFarOutsideDeviated) {
    for (const ratingmodel::NormalRange& row : reviewedTable()) {
        SCOPED_TRACE(row.neuron);
        // Temperature and Fan rows are rated under a group named after themselves, every other row
        // under "Data"; for example the "Fan" row uses group "Fan", "CMOS Battery" uses "Data".
        const std::string group = row.neuron == "Temperature" || row.neuron == "Fan" ? row.neuron : "Data";
        const auto level = [&](double v) { return rating::rawLevel(rate("Motherboard", group, static_cast<float>(v), row.neuron)); };
        // Only a count that must stay at 0 has a step, so for these rows 0 is normal, while one
        // step and a thousand steps must both reach level 5.
        if (row.step > 0) {
            EXPECT_EQ(level(0), 0);
            EXPECT_GE(level(row.step), 5);
            EXPECT_GE(level(row.step * 1000), 5);
            continue;
        }
        // Twenty-one evenly spaced readings from lowest to highest inclusive; a 2.8 to 3.6 range
        // is sampled every 0.04.
        for (int i = 0; i <= 20; ++i) {
            const double v = row.lowest + (row.highest - row.lowest) * i / 20;
            EXPECT_LE(level(v), 0) << v;
        }
        // Twenty percent past the top must deviate and a million-fold reading must reach level 5.
        EXPECT_GE(level(row.highest * 1.2), 2);
        EXPECT_GE(level(row.highest * 1e6), 5);
        // The low side is tested only when lowest is above 0, since the parser forbids a negative
        // lowest and a lowest of 0 leaves nothing below it.
        if (row.lowest > 0) {
            EXPECT_GE(level(row.lowest * 0.8), 2);
            EXPECT_GE(level(0), 5);
        }
    }
}

// One reading of the hardware list and the least raw level it must reach.
struct Reading {
    const char* type;
    const char* group;
    const char* name;
    float value;
    // Left at 0 by the healthy cases, which check an upper bound instead.
    int atLeast = 0;
};

TEST_F(GeneratedModel, ReadingsFarOutsideTheirRangeAreDeviated) {
    const Reading cases[] = {
        {"Cpu", "Temperature", "Core 0", 110, 2},
        {"Gpu", "Temperature", "GPU Temperature", 110, 2},
        {"Storage", "Temperature", "Temperature", 110, 2},
        {"Motherboard", "Temperature", "Temperature 1", 110, 2},
        {"Cpu", "Temperature", "Core 0", 150, 5},
        {"Motherboard", "Voltage", "CMOS Battery", 2.0f, 2},
        {"Motherboard", "Voltage", "3VSB", 2.6f, 2},
        {"Motherboard", "Voltage", "3VSB", 3.9f, 2},
        {"Storage", "Status", "Available Spare", 5, 2},
        {"Storage", "Status", "Media Errors", 1, 5},
        {"Storage", "Status", "Critical Warnings", 1, 5},
        {"Storage", "Status", "Current Pending Sector Count", 8, 5},
        {"Storage", "Status", "Resources Used", 120, 2},
        {"Motherboard", "Factor", "Internal voltage alarms count", 1, 5},
        {"Motherboard", "Factor", "Internal temperature alarms count", 2, 5},
        {"Motherboard", "Factor", "Internal power errors count", 1, 5},
        {"Memory", "Factor", "Corrupted Data", 0.000004f, 5},  // one 4 kB page, in gigabytes
        {"Memory", "Factor", "Corrupted Data", 64, 5},
        {"Cpu", "Load", "CPU Total", 1e30f, 5},
        {"Motherboard", "Fan", "Fan 1", 40000, 2},
        {"Motherboard", "Fan", "Fan 1", 65535, 5},  // the all-ones tachometer register
    };
    // Each reading must reach at least its own level; a higher level also passes.
    for (const Reading& c : cases)
        EXPECT_GE(rating::rawLevel(rate(c.type, c.group, c.value, c.name)), c.atLeast) << c.name << " " << c.value;
}

TEST_F(GeneratedModel, CommonHealthyReadingsAreNotDeviated) {
    const Reading cases[] = {
        {"Motherboard", "Fan", "Fan 2", 0},  // nothing plugged in
        {"Motherboard", "Fan", "Fan 3", 18000},  // small high-pressure fan
        {"Motherboard", "Fan", "Fan 3", 30000},
        {"Cpu", "Temperature", "Package", 95},
        {"Storage", "Temperature", "Temperature", 0},
        {"Motherboard", "Voltage", "CMOS Battery", 3.0f},
        {"Motherboard", "Voltage", "3VSB", 3.3f},
        {"Storage", "Status", "Available Spare", 100},
        {"Storage", "Status", "Raw Read Error Rate", 2.5e8f},  // vendor-packed raw value
        {"Storage", "Status", "Power On Hours", 40000},
        {"Storage", "Status", "CRC Error Count", 3},
        {"Cpu", "Clock", "Core", 5800},
    };
    // Level 2 is where these tests count a reading as deviated, so healthy readings must stay at 1
    // or below.
    for (const Reading& c : cases)
        EXPECT_LE(rating::rawLevel(rate(c.type, c.group, c.value, c.name)), 1) << c.name << " " << c.value;
}

// Rates what the hardware reader lists under a root; the names that found no
// neuron and the parameters that came out deviated.
struct MachineRating {
    int rated = 0;
    std::set<std::string> withoutNeuron;
    std::map<std::string, json> deviated;
};

MachineRating rateMachine(MonitorHarness& h, const std::string& root, const zerv::NeuralNet& model) {
    json list;
    {
        rootfs::ScopedRoot scoped(root);
        HardwareReader reader;
        list = reader.getHardwareInfo().data;
    }
    h.infos.clear();
    h.monitor->doAnalyzeData(list);
    MachineRating result;
    result.rated = static_cast<int>(h.infos.size());
    for (const json& device : list) {
        for (const char* key : {"info", "additional"}) {
            if (!device[key].is_array()) continue;
            for (const json& p : device[key]) {
                // Entries under "additional" carry no group here and are rated as "Status"; those
                // under "info" use their own group field.
                const std::string group = key == std::string("info") ? p["group"].get<std::string>() : "Status";
                const std::string name = p["name"].get<std::string>();
                // Excluded parameters need no neuron, so only names that are rated yet map to no
                // neuron in the model are reported.
                const bool excluded = rating::isExcluded(device["type"].get<std::string>(), group, 0, name);
                if (!excluded && model.getNeuron(rating::neuronName(group, name)) == nullptr)
                    result.withoutNeuron.insert(name);
                // Keyed by device and parameter name so the same parameter name on two devices is
                // kept as two entries; deviated_flag is whatever doAnalyzeData set.
                if (p.value("deviated_flag", false)) result.deviated[device["name"].get<std::string>() + " / " + name] = p;
            }
        }
    }
    return result;
}

// The "/" case rates the machine running the test, so its outcome depends on that host's hardware;
// the printed line shows how many parameters were rated on each root.
TEST_F(GeneratedModel, HealthyMachinesRaiseNothing) {
    zerv::NeuralNet model;
    ASSERT_TRUE(model.setStructure(stagedModel()));
    struct Case {
        std::string root;
        std::set<std::string> plantedFaults;  // parameters the fixture sets off on purpose
    } cases[] = {
        {"/", {}},
        {std::string(TALVORO_FIXTURES_DIR) + "/reader/machine", {"Internal voltage alarms count"}},
        {std::string(TALVORO_FIXTURES_DIR) + "/hardware/desktop", {"Internal voltage alarms count"}},
        {std::string(TALVORO_FIXTURES_DIR) + "/storage/tree", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const MachineRating r = rateMachine(h, c.root, model);
        EXPECT_GT(r.rated, 0);
        EXPECT_TRUE(r.withoutNeuron.empty()) << json(r.withoutNeuron).dump();
        std::set<std::string> deviatedNames;
        // Faults are compared by parameter name only, so a planted fault matches whichever device
        // it appears on.
        for (const auto& [where, p] : r.deviated) deviatedNames.insert(p["name"].get<std::string>());
        EXPECT_EQ(deviatedNames, c.plantedFaults) << json(r.deviated).dump();
        std::printf("%s: %d parameters rated, %zu neurons in the model\n", c.root.c_str(), r.rated,
                    model.getNeuronCount());
    }
}

}  // namespace
