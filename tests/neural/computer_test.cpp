/*
 * Checks Computer's static formulas against fixed inputs, with hand-traceable expected values.
 * Most cases are tables of inputs and an expected float, compared with EXPECT_FLOAT_EQ, which
 * allows a few units of last-place error. Some expected values come from other tests in this file:
 * the field value 0.0281325 and lambda 0.22706166 for a space of 100.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "neural/computer.h"
#include "neural/error.h"

namespace zerv {
namespace {

TEST(ComputerTest, SensitivityThresholdUpdate) {
    // Each row holds k3, rs, fi, dfi and the expected threshold. Rows one and four give rs + dfi
    // (0.01 + 0.2 = 0.21), while dfi 0 or a NaN fi both give rs / 1.01.
    const struct {
        float k3, rs, fi, dfi, expected;
    } cases[] = {
        {1.0f, 0.01f, 0.5f, 0.2f, 0.21f},
        {1.0f, 0.01f, 0.5f, 0.0f, 0.01f / 1.01f},
        {2.0f, 0.5f, 0.4f, 1.0f, 0.25f},
        {1.0f, 0.01f, 0.0281325f, 0.0281325f, 0.0381325f},
        {1.0f, 0.01f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.01f / 1.01f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(Computer::getRcValue(c.k3, c.rs, c.fi, c.dfi), c.expected) << c.k3 << " " << c.rs << " " << c.fi;
}

TEST(ComputerTest, GammaIsALeakyAccumulator) {
    // Starting from 0 the result is 1.2 * 0.5 = 0.6. From 0.6 it is 1.1995 rather than 1.2, a loss
    // of 0.6 / 1200 = 0.0005.
    EXPECT_FLOAT_EQ(Computer::getGammaFunctionValue(0.0f, 1.2f, 1200.0f, 0.5f), 0.6f);
    EXPECT_FLOAT_EQ(Computer::getGammaFunctionValue(0.6f, 1.2f, 1200.0f, 0.5f), 1.1995f);
}

TEST(ComputerTest, LambdaForSpaceSizes) {
    const struct {
        unsigned xm;
        float lambda;
    } cases[] = {{64, 1.0f}, {128, 0.1f}, {256, 0.01f}, {100, 0.22706166f}, {1, 1000000.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(Computer::getLambdaValue(c.xm), c.lambda) << c.xm;
    EXPECT_TRUE(std::isinf(Computer::getLambdaValue(0)));
}

TEST(ComputerTest, FieldOfASynapse) {
    // The lambda here is the value for xm 100 from the table above. Both members of the returned
    // pair are equal, and their vector length is 0.1677276.
    const auto fi = Computer::getFiFunctionValue(0.22706166f, 1.2f, 1.2f, 10.0f);
    EXPECT_NEAR(fi.first, 0.0281325f, 1e-7f);
    EXPECT_EQ(fi.first, fi.second);
    EXPECT_FLOAT_EQ(Computer::getFiVectorLength(fi.second), 0.1677276f);
}

TEST(ComputerTest, NewPositionPushesAwayFromB) {
    Position out(100, 3u);
    Position a(100, {50.0f, 50.0f, 60.0f});
    Position b(100, {50.0f, 50.0f, 50.0f});
    // a sits 10 above b on z. With 0.5 and 10, out gets 0.5 on z and 0 on x, so it moves along the
    // line from b to a.
    Computer::getNewPosition(&out, &a, &b, 0.5f, 10.0f);
    EXPECT_FLOAT_EQ(out.getPositionValue(2), 0.5f);
    EXPECT_FLOAT_EQ(out.getPositionValue(0), 0.0f);
    // A push longer than the space bound raises Error 8.
    EXPECT_THROW(Computer::getNewPosition(&out, &a, &b, 1000.0f, 1.0f), Error);
}

TEST(ComputerTest, InfluenceAndComparisons) {
    Position a(10, {3.0f, 4.0f});
    Position o(10, 2u);
    // With the flag true and 0 as the second argument, the influence is a's distance from the
    // origin, 5 for (3,4). A false flag, or the same position passed twice, gives 0.
    EXPECT_FLOAT_EQ(Computer::getReceptorInfluenceValue(true, 0.0f, &a, &o), 5.0f);
    EXPECT_EQ(Computer::getReceptorInfluenceValue(false, 1.0f, &a, &o), 0.0f);
    EXPECT_EQ(Computer::getReceptorInfluenceValue(true, 1.0f, &o, &o), 0.0f);
    EXPECT_FLOAT_EQ(Computer::doCompareFunction(&a, &o), 5.0f);
    EXPECT_EQ(Computer::doCompareCPFunction({&a, &o}, {&o}).size(), 1u);
    // Two pairs each at distance 5 sum to 10, and two empty lists give 0.
    EXPECT_FLOAT_EQ(Computer::doCompareCPFunctionD({&a, &a}, {&o, &o}), 10.0f);
    EXPECT_EQ(Computer::doCompareCPFunctionD({}, {}), 0.0f);
    // The expected value is the plain sum of five constants with alternating signs.
    EXPECT_FLOAT_EQ(Computer::getSynapticSensitivityValue(1, 1), static_cast<float>(39.682 - 170.22 + 267.81 - 178.8 + 43.072));
}

}  // namespace
}  // namespace zerv
