// The model-free rules of a rating: levels, neuron names, excluded readings.
#include "analysis/parameter_rating.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

TEST(RatingLevel, RawLevelTable) {
    // The raw level is the deviation times 500 with the fraction dropped: 0.0039 gives 1.95, so 1,
    // and 0.0121 gives 6.05, so 6. Results beyond the int range saturate, so 1e30, FLT_MAX and
    // infinity give INT_MAX and -1e30 gives INT_MIN. NaN gives 0.
    struct Case {
        float deviation;
        int raw;
    } cases[] = {
        {0.0f, 0},          {0.0039f, 1},  {0.004f, 2},     {0.0121f, 6},          {0.05f, 25},
        {-1.0f, -500},      {1.0f, 500},   {1e6f, 500000000}, {1e30f, INT_MAX},    {FLT_MAX, INT_MAX},
        {INFINITY, INT_MAX}, {-1e30f, INT_MIN}, {NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviation);
        EXPECT_EQ(rating::rawLevel(c.deviation), c.raw);
    }
}

TEST(RatingLevel, LargerDeviationNeverGivesSmallerLevel) {
    int previous = rating::rawLevel(0.0f);
    // The loop steps by a factor of 1.7 from 1e-4 to 1e38, about 180 points. It crosses from exact
    // products into the saturated range above about 4.3e6, where 500 times the deviation passes
    // INT_MAX.
    for (float d = 1e-4f; d < 1e38f; d *= 1.7f) {
        const int raw = rating::rawLevel(d);
        ASSERT_GE(raw, previous) << d;
        previous = raw;
    }
}

TEST(RatingLevel, StoredDeviationAndValueAreFiniteFloats) {
    // NaN is stored as 0 and infinity as FLT_MAX. A double outside the float range clamps to
    // FLT_MAX with its sign kept.
    EXPECT_EQ(rating::finiteDeviation(NAN), 0.0f);
    EXPECT_EQ(rating::finiteDeviation(INFINITY), FLT_MAX);
    EXPECT_EQ(rating::finiteDeviation(0.25f), 0.25f);
    EXPECT_EQ(rating::toFloat(1e300), FLT_MAX);
    EXPECT_EQ(rating::toFloat(-1e300), -FLT_MAX);
    EXPECT_EQ(rating::toFloat(2.5), 2.5f);
}

TEST(RatingRules, NeuronNameTable) {
    // The Temperature and Fan groups name their neuron after the group. A Memory reading in the
    // Data group joins group and name, and other readings use their own name. The group rule is
    // checked first, so a Memory reading in the Temperature group uses Temperature.
    struct Case {
        const char* group;
        const char* name;
        const char* neuron;
    } cases[] = {
        {"Temperature", "GPU Temperature", "Temperature"},
        {"Fan", "Fan 2", "Fan"},
        {"Data", "Memory", "Data-Memory"},
        {"Temperature", "Memory", "Temperature"},  // the group rules come first
        {"Voltage", "CMOS Battery", "CMOS Battery"},
        {"", "Media Errors", "Media Errors"},
    };
    for (const Case& c : cases) EXPECT_EQ(rating::neuronName(c.group, c.name), c.neuron) << c.name;
}

TEST(RatingRules, ExcludedReadingTable) {
    // Type, name and value must match exactly. Motherboard temperatures are excluded only at 127,
    // -128 or 255: 127.5 is not, and other types with the same values are not. A lowercase "gpu"
    // type or a lowercase sensor name escapes the rule.
    struct Case {
        const char* type;
        const char* group;
        float value;
        const char* name;
        bool excluded;
    } cases[] = {
        {"Gpu", "Fan", 1200, "GPU Fan", true},
        {"GpuNvidia", "Fan", 1200, "GPU Fan", true},
        {"GpuAmd", "Fan", 1200, "GPU Fan", true},
        {"GpuIntel", "Fan", 1200, "GPU Fan", true},
        {"Motherboard", "Fan", 1200, "Fan 1", false},
        {"Motherboard", "Current", 3, "Vcore Current", true},
        {"Cpu", "Temperature", 255, "Package", true},
        {"Cpu", "Temperature", 254, "Package", false},
        // Open Super I/O inputs: only the motherboard's temperatures read them.
        {"Motherboard", "Temperature", 127, "Temperature 1", true},
        {"Motherboard", "Temperature", -128, "Temperature 2", true},
        {"Motherboard", "Temperature", 255, "Temperature 3", true},
        {"Motherboard", "Temperature", 126, "Temperature 1", false},
        {"Motherboard", "Temperature", 127.5f, "Temperature 1", false},
        {"Motherboard", "Temperature", -127, "Temperature 1", false},
        {"Storage", "Temperature", 127, "Temperature", false},
        {"Gpu", "Temperature", -128, "GPU Temperature", false},
        {"Storage", "Status", 1, "Temperature Sensor Resolution", true},
        {"Storage", "Status", 1, "Thermal Sensor Critical Low Limit", true},
        {"Storage", "Status", 1, "Thermal Sensor Low Limit", true},
        {"Storage", "Status", 1, "thermal sensor low limit", false},  // exact, case-sensitive
        {"gpu", "Fan", 1200, "GPU Fan", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rating::isExcluded(c.type, c.group, c.value, c.name), c.excluded) << c.type << " " << c.name;
}

}  // namespace
