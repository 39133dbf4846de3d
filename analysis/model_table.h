#pragma once
// The table of normal operating ranges from which the rating model is built,
// and the building itself: one neuron per row, taught by the engine with
// readings spread across the row's normal range. Used by the build tool that
// writes the model resource and by the tests that check what the model rates.
#include <string>
#include <vector>

namespace ratingmodel {

// One row: the neuron's name, its normal range in the hardware list's units,
// and for a count that must stay at 0 (lowest == highest == 0) the smallest
// step it can take; step is 0 for a range row.
struct NormalRange {
    std::string neuron;
    double lowest = 0;
    double highest = 0;
    double step = 0;
    std::string reason;
};

// Parses the tab-separated table (comment lines start with "#", blank lines are
// skipped). False with the line number and the fault in error on a bad row: a
// missing column, a number that does not read whole, lowest > highest or
// negative, a count row without a positive step, a neuron named twice.
bool parseNormalRanges(const std::string& text, std::vector<NormalRange>& rows, std::string& error);

// Geometry shared by every neuron: a one-dimensional space of size 64 (the
// engine's field decay is 1 there), the receptor in its middle and the synapse
// one unit above it, so that a reading v pushes the receptor down by c * sqrt(v)
// with c = sqrt(k1 / e).
constexpr unsigned Size = 64;
constexpr float ReceptorAt = 32.0f;
constexpr float SynapseAt = 33.0f;
// The normal range of a range row spans this much of the space...
constexpr double RangeSpan = 0.1;
// ...and its reference scopes lie at most this far apart, so that no reading
// inside the range is rated further than half of it from a scope (level 0).
constexpr double ScopeSpacing = 0.0025;
// One step of a count row moves the receptor this far (level 5).
constexpr double CountStepPush = 0.02;

// The push factor c of a row.
double pushFactor(const NormalRange& row);
// The readings a row's neuron is taught with, lowest first, evenly spaced in
// sqrt(v) so that their scopes are evenly spaced in the space.
std::vector<double> teachingReadings(const NormalRange& row);

// The engine's structure document of the model (compact text): one neuron per
// row, each taught with its teaching readings through the engine itself.
std::string buildModelStructure(const std::vector<NormalRange>& rows, const std::string& name,
                                const std::string& version);

}  // namespace ratingmodel
