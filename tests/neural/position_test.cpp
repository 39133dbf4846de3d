/*
 * Tests Position, a coordinate vector tied to a bound Xm. Construction and checked operations keep
 * each coordinate in the inclusive range 0 to Xm, while doSubtract and doDivide check nothing. The
 * error codes are 8 for a coordinate out of range, with parameters (value, bound), 9 for different
 * bounds and 10 for different dimension counts. In-place operations stop at the first failing
 * coordinate and keep what they have already written. errorCode and values keep each check to one
 * line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "neural/error.h"
#include "neural/position.h"

namespace zerv {
namespace {

// Runs f and returns the code of the zerv::Error it raised (-1 when none).
template <typename F>
int errorCode(F&& f) {
    // Any exception other than zerv::Error propagates to the test.
    try {
        f();
    } catch (const Error& e) {
        return static_cast<int>(e.getCode());
    }
    return -1;
}

std::vector<float> values(const Position& p) {
    std::vector<float> out;
    // Coordinates are collected in index order.
    for (unsigned i = 0; i < p.getDimensionsCount(); ++i) out.push_back(p.getPositionValue(i));
    return out;
}

TEST(PositionTest, ConstructionChecksBothBounds) {
    // Both ends of the range are accepted: 0 and the bound 10.
    EXPECT_EQ(values(Position(10, {0.0f, 10.0f})), (std::vector<float>{0.0f, 10.0f}));
    for (float bad : {-0.5f, 10.5f}) {
        try {
            Position p(10, {1.0f, bad});
            FAIL() << "accepted " << bad;
        } catch (const Error& e) {
            // The parameters are the offending value followed by the bound.
            EXPECT_EQ(e.getCode(), 8u);
            EXPECT_EQ(e.getParameters(), (std::vector<float>{bad, 10.0f}));
        }
    }
    const Position empty;
    // A default Position has bound 0 and no coordinates.
    EXPECT_EQ(empty.getXm(), 0u);
    EXPECT_EQ(empty.getDimensionsCount(), 0u);
    // Position(5, 4u) holds four coordinates, all 0.
    EXPECT_EQ(Position(5, 4u).getPositionValue(3), 0.0f);
}

TEST(PositionTest, ValueIndexPastTheEndIsMinusOne) {
    const Position p(10, {1.0f, 2.0f});
    EXPECT_EQ(p.getPositionValue(1), 2.0f);
    // An index past the end reads as -1 rather than raising.
    EXPECT_EQ(p.getPositionValue(2), -1.0f);
}

TEST(PositionTest, ArithmeticChecksDimensionsBeforeBounds) {
    Position a(10, {1.0f, 1.0f});
    const Position otherBound(20, {1.0f, 1.0f});
    const Position otherCount(20, {1.0f, 1.0f, 1.0f});
    const Position otherCountSameBound(10, {1.0f, 1.0f, 1.0f});
    // Bounds of 10 and 20 give code 9.
    EXPECT_EQ(errorCode([&] { a.doAdd(&otherBound); }), 9);
    EXPECT_EQ(errorCode([&] { a.doSubtract(&otherBound); }), 9);
    // otherCount differs in both bound and count, yet the answer is 10, so the count is checked
    // first.
    EXPECT_EQ(errorCode([&] { a.doAdd(&otherCount); }), 10);
    EXPECT_EQ(errorCode([&] { a.doAdd(&otherCountSameBound); }), 10);
    EXPECT_EQ(errorCode([&] { a.getDistanceFrom(&otherCount); }), 10);
    // getSum and getDiff return new Positions that the caller deletes, and they raise the same
    // codes.
    EXPECT_EQ(errorCode([&] { delete Position::getSum(&a, &otherBound); }), 9);
    EXPECT_EQ(errorCode([&] { delete Position::getDiff(&a, &otherCount); }), 10);
}

TEST(PositionTest, InPlaceOverflowKeepsTheFailingValue) {
    Position a(10, {4.0f, 9.0f, 1.0f});
    const Position b(10, {5.0f, 2.0f, 1.0f});
    try {
        // 4+5 = 9 fits, but 9+2 = 11 exceeds 10, which raises with (11, 10).
        a.doAdd(&b);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.getCode(), 8u);
        EXPECT_EQ(e.getParameters(), (std::vector<float>{11.0f, 10.0f}));
    }
    // The first coordinate is changed, the failing one holds its new value, the rest is untouched.
    EXPECT_EQ(values(a), (std::vector<float>{9.0f, 11.0f, 1.0f}));

    Position m(10, {2.0f, 6.0f});
    // 2*2 = 4 is stored; 6*2 = 12 fails but stays stored.
    EXPECT_EQ(errorCode([&] { m.doMultiply(2.0f); }), 8);
    EXPECT_EQ(values(m), (std::vector<float>{4.0f, 12.0f}));
}

TEST(PositionTest, SubtractMayGoNegativeAndDivideChecksNothing) {
    Position a(10, {1.0f, 5.0f});
    const Position b(10, {4.0f, 2.0f});
    a.doSubtract(&b);
    EXPECT_EQ(values(a), (std::vector<float>{-3.0f, 3.0f}));
    // Division by 0 is not checked and yields infinity.
    a.doDivide(0.0f);
    EXPECT_TRUE(std::isinf(a.getPositionValue(0)));
}

TEST(PositionTest, NewPositionsAndOperators) {
    const Position a(10, {1.0f, 5.0f});
    const Position b(10, {4.0f, 2.0f});
    // operator- gives absolute differences, {3,3}, where doSubtract on the same values gave -3 in
    // the first coordinate.
    EXPECT_EQ(values(a - b), (std::vector<float>{3.0f, 3.0f}));
    EXPECT_EQ(values(a + b), (std::vector<float>{5.0f, 7.0f}));
    EXPECT_EQ(values(a * 2.0f), (std::vector<float>{2.0f, 10.0f}));
    EXPECT_EQ(values(a / 2.0f), (std::vector<float>{0.5f, 2.5f}));
    // Operators check their result: -1 makes the values negative, and 3 makes 5 into 15, past 10.
    EXPECT_EQ(errorCode([&] { a * -1.0f; }), 8);
    EXPECT_EQ(errorCode([&] { a * 3.0f; }), 8);
    std::unique_ptr<Position> sum(Position::getSum(&a, &b));
    // The sum keeps the bound 10.
    EXPECT_EQ(sum->getXm(), 10u);
}

TEST(PositionTest, SetPositionCopiesOnlyItsOwnCount) {
    Position two(10, {1.0f, 1.0f});
    const Position three(50, {7.0f, 8.0f, 9.0f});
    // The pointer overload copies only two of the three values, 7 and 8.
    two.setPosition(&three);
    EXPECT_EQ(values(two), (std::vector<float>{7.0f, 8.0f}));
    EXPECT_EQ(two.getXm(), 10u);  // the bound is not copied, nothing is checked
    Position four(10, 4u);
    // The reference overload compares counts, 4 against 3, and raises 10.
    EXPECT_EQ(errorCode([&] { four.setPosition(three); }), 10);
    EXPECT_EQ(errorCode([&] { two.setPosition(std::vector<float>{1.0f}); }), 10);
    // Writes 2, then fails on 11, which exceeds 10.
    EXPECT_EQ(errorCode([&] { two.setPosition(std::vector<float>{2.0f, 11.0f}); }), 8);
    EXPECT_EQ(values(two), (std::vector<float>{2.0f, 8.0f}));  // earlier values stay stored
}

TEST(PositionTest, DistanceIsEuclideanAndZeroWithoutCoordinates) {
    const Position a(100, {50.0f, 50.0f, 50.0f});
    const Position b(100, {50.0f, 53.0f, 54.0f});
    // The offsets are (0,3,4), a 3-4-5 triangle.
    EXPECT_FLOAT_EQ(a.getDistanceFrom(&b), 5.0f);
    EXPECT_FLOAT_EQ(Position::getDistance(a, b), 5.0f);
    const Position e1, e2;
    // Positions with no coordinates are at distance 0.
    EXPECT_EQ(Position::getDistance(&e1, &e2), 0.0f);
}

TEST(PositionTest, CopiesAreDeepAndHandleManyDimensions) {
    Position big(100, std::vector<float>{1, 2, 3, 4, 5, 6});
    Position copy = big;
    // Zeroing the copy leaves big unchanged, so copies do not share storage.
    copy.doZeroPosition();
    EXPECT_EQ(big.getPositionValue(5), 6.0f);
    Position small(100, std::vector<float>{9.0f});
    // Assignment takes all six coordinates of big, replacing small's single one.
    small = big;
    EXPECT_EQ(values(small), values(big));
    small = small;  // self-assignment changes nothing
    EXPECT_EQ(small.getPositionValue(0), 1.0f);
    Position moved = std::move(copy);
    EXPECT_EQ(moved.getDimensionsCount(), 6u);
    Position grown(0, 3u);
    // Growing the dimension count fills the new coordinates with 0.
    grown.setDimensionsCount(5);
    EXPECT_EQ(grown.getPositionValue(4), 0.0f);
}

}  // namespace
}  // namespace zerv
