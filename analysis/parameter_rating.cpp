/*
 * Rules for rating a single reading without the model: which neuron name serves it, which readings
 * are never rated, and how a deviation becomes an integer level that saturates instead of
 * overflowing. finiteDeviation and toFloat keep NaN and out-of-range values away from the JSON
 * text and from undefined float conversions.
 */
#include "analysis/parameter_rating.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "hardware/unconnected_input.h"

namespace rating {

// Group is checked before name, so any temperature goes to "Temperature"; a "Memory" reading in
// group "Load" goes to "Load-Memory".
std::string neuronName(const std::string& group, const std::string& name) {
    if (group == "Temperature") return "Temperature";
    if (group == "Fan") return "Fan";
    if (name == "Memory") return group + "-Memory";
    return name;
}

bool isExcluded(const std::string& type, const std::string& group, float value, const std::string& name) {
    if (group == "Fan" && (type == "GpuNvidia" || type == "GpuAmd" || type == "GpuIntel" || type == "Gpu"))
        return true;
    if (group == "Current") return true;
    if (group == "Temperature" && value == 255.0f) return true;
    // The motherboard's temperatures come from its Super I/O chip, whose open
    // inputs read -128 or 127 as well.
    if (type == "Motherboard" && group == "Temperature" && storage_reader::isUnconnectedTemperature(value))
        return true;
    return name == "Temperature Sensor Resolution" || name == "Thermal Sensor Critical Low Limit" ||
           name == "Thermal Sensor Low Limit";
}

int rawLevel(float deviation) {
    // Each 0.002 of deviation is one level: 0.004 gives 2.0, truncated to 2; negative deviations
    // give negative levels.
    const float raw = (deviation / 0.01f) * 5.0f;
    if (std::isnan(raw)) return 0;
    // INT_MAX is not a float; 2^31 is the first float past it.
    if (raw >= 2147483648.0f) return INT_MAX;
    // -2^31 equals INT_MIN exactly, so <= also covers that value itself.
    if (raw <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(raw);
}

float finiteDeviation(float deviation) {
    if (std::isnan(deviation)) return 0.0f;
    if (std::isinf(deviation)) return deviation > 0 ? FLT_MAX : -FLT_MAX;
    return deviation;
}

float toFloat(double value) {
    // NaN stays NaN; only finite values beyond the float range are clamped.
    if (std::isnan(value)) return NAN;
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace rating
