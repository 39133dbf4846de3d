#pragma once
// The rules of rating one reading that do not need the model: which neuron
// rates it, which readings are not rated at all, and how a deviation becomes a
// level.
#include <string>

namespace rating {

// Levels above this count as deviated; the stored level is capped at MaxLevel.
constexpr int DeviatedAbove = 1;
constexpr int MaxLevel = 5;

// The model's neuron for a reading: "Temperature" and "Fan" serve every device,
// a reading named "Memory" is told apart by its group, any other by its name.
std::string neuronName(const std::string& group, const std::string& name);

// Readings that are never rated (deviation 0): a graphics card's fan, any
// current, a temperature of exactly 255 (a sensor that is not connected), a
// motherboard temperature of exactly -128 or 127 (an open Super I/O input),
// and the limits some drives report as temperatures. value is the reading as
// read, before a negative one is rated as 0.
bool isExcluded(const std::string& type, const std::string& group, float value, const std::string& name);

// The raw level trunc(deviation / 0.01 * 5) in single precision. It saturates
// at the int range, so a larger deviation never gives a smaller level, and a
// NaN deviation gives 0.
int rawLevel(float deviation);

// A deviation as it is stored and reported: NaN becomes 0 and an infinite one
// the largest float, so the list's text always holds a number.
float finiteDeviation(float deviation);

// A JSON number read into a float without undefined behaviour: values beyond
// the float range become the largest float of that sign.
float toFloat(double value);

}  // namespace rating
