/*
 * Turns a tab-separated table of normal ranges into NormalRange rows, derives each row's push
 * factor and teaching readings, and builds the engine's structure document from them.
 * parseNormalRanges runs first; buildModelStructure then writes a JSON structure with one
 * one-dimensional neuron per row, loads it into a NeuralNet, teaches each neuron by sending its
 * readings as new scopes, and returns the engine's own structure text. pushFactor feeds both the
 * synapse's k1 and the spacing of the teaching readings, so the two stay consistent.
 */
#include "analysis/model_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "neural/neuralnet.h"
#include "neural/neuron.h"

namespace ratingmodel {
namespace {

// Accepts only text that strtod reads whole into a finite value: "", "12abc", "inf" and "1e999"
// (ERANGE) are all rejected.
bool readNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    // strtod sets errno only on failure, so a stale value must be cleared first.
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(out);
}

// Always returns at least one column and keeps empty ones: "a\t\tb" gives three, and a trailing
// tab adds a final empty column, so the five-column check also catches stray tabs.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> columns;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        columns.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return columns;
        from = tab + 1;
    }
}

}  // namespace

bool parseNormalRanges(const std::string& text, std::vector<NormalRange>& rows, std::string& error) {
    rows.clear();
    std::set<std::string> names;
    std::istringstream in(text);
    std::string line;
    // number counts every line, skipped ones included, so errors point at the line in the text.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Clearing rows means a false result never leaves a partial table behind.
        const auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            rows.clear();
            return false;
        };
        const std::vector<std::string> columns = splitTabs(line);
        if (columns.size() != 5) return fail("expected 5 tab-separated columns");
        NormalRange row;
        row.neuron = columns[0];
        row.reason = columns[4];
        if (row.neuron.empty()) return fail("empty neuron name");
        if (row.reason.empty()) return fail("a range needs its reason");
        if (!readNumber(columns[1], row.lowest) || !readNumber(columns[2], row.highest))
            return fail("lowest and highest must be numbers");
        if (row.lowest < 0 || row.lowest > row.highest) return fail("need 0 <= lowest <= highest");
        // "-" marks a range row, whose step stays 0; with the checks above this needs 0 <= lowest
        // < highest, so "0 0 -" is refused.
        if (columns[3] == "-") {
            if (row.highest <= 0) return fail("a count that must stay at 0 needs its step");
            // A range of one value has no span to scale the neuron by.
            if (row.lowest == row.highest) return fail("a range needs lowest < highest");
        } else {
            // A count row: together with 0 <= lowest <= highest, highest == 0 forces lowest ==
            // highest == 0.
            if (!readNumber(columns[3], row.step) || row.step <= 0) return fail("step must be a positive number");
            if (row.highest != 0) return fail("only a count that must stay at 0 has a step");
        }
        if (!names.insert(row.neuron).second) return fail("neuron \"" + row.neuron + "\" named twice");
        rows.push_back(std::move(row));
    }
    return true;
}

// Count row: one step pushes c * sqrt(step) = CountStepPush. Range row: the range spans RangeSpan,
// e.g. 0..100 gives c = 0.1 / (10 - 0) = 0.01. The parse rules keep the divisor nonzero.
double pushFactor(const NormalRange& row) {
    if (row.step > 0) return CountStepPush / std::sqrt(row.step);
    return RangeSpan / (std::sqrt(row.highest) - std::sqrt(row.lowest));
}

// A count row is taught only 0. For a range row span is RangeSpan by construction, so intervals =
// ceil(0.1 / 0.0025) = 40 and 41 readings; for 0..100 the roots step by 0.25 from 0 to 10, giving
// 0, 0.0625, ... 100.
std::vector<double> teachingReadings(const NormalRange& row) {
    if (row.step > 0) return {0.0};
    const double low = std::sqrt(row.lowest);
    const double high = std::sqrt(row.highest);
    const double span = pushFactor(row) * (high - low);
    // The 1e-9 keeps a quotient such as 40.0000001 from rounding up to 41 intervals.
    const int intervals = static_cast<int>(std::ceil(span / ScopeSpacing - 1e-9));
    std::vector<double> readings;
    for (int i = 0; i <= intervals; ++i) {
        const double root = low + (high - low) * i / intervals;
        readings.push_back(root * root);
    }
    return readings;
}

std::string buildModelStructure(const std::vector<NormalRange>& rows, const std::string& name,
                                const std::string& version) {
    using nlohmann::json;
    json neurons = json::array();
    for (const NormalRange& row : rows) {
        const double c = pushFactor(row);
        // k1 = e * c * c, the inverse of c = sqrt(k1 / e).
        json synapse = {{"entry", 0}, {"position", {SynapseAt}}, {"k1", std::exp(1.0) * c * c}};
        json receptor = {{"position", {ReceptorAt}}};
        neurons.push_back({{"name", row.neuron},
                           {"size", Size},
                           {"dimensions", 1},
                           {"input_signals", {"IN"}},
                           {"synapses", {synapse}},
                           {"receptors", {receptor}}});
    }
    const json document = {{"name", name},   {"desc", "normal operating ranges of the hardware readings"},
                           {"version", version}, {"entries", {"IN"}},
                           {"neurons", neurons}};

    zerv::NeuralNet network;
    network.setStructure(document.dump());
    // An empty string means the engine refused the document.
    if (!network.isStructureLoaded()) return std::string();
    for (const NormalRange& row : rows) {
        zerv::Neuron* neuron = network.getNeuron(row.neuron);
        if (neuron == nullptr) return std::string();
        // Teach: each reading moves a scope of its own from the receptor's
        // starting point to where that reading pushes it.
        neuron->doReset();
        // Unlike the rating path in doProcessData, which sets learned to true before comparing.
        neuron->setLearned(false);
        for (double reading : teachingReadings(row)) {
            neuron->doCreateNewScope(0);
            neuron->doPrepare();
            neuron->doSignalSendEntry("IN", static_cast<float>(reading), 0);
        }
    }
    return network.getStructure(true);
}

}  // namespace ratingmodel
