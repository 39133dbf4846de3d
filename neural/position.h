#pragma once

#include <vector>

namespace zerv {

// A point of the engine's bounded space: DimensionsCount coordinates, each
// meant to lie in [0, Xm]. Up to three coordinates are stored inline, so the
// positions of the usual three-dimensional neurons never touch the heap.
class Position {
public:
    Position();
    Position(unsigned xm, unsigned dimensionsCount);
    // Checks every value against [0, Xm]; Error 8 {value, Xm} at the first outside.
    Position(unsigned xm, const std::vector<float>& values);
    Position(const Position& other);
    Position(Position&& other) noexcept;
    Position& operator=(const Position& other);
    Position& operator=(Position&& other) noexcept;
    ~Position();

    unsigned getXm() const { return Xm; }
    void setXm(unsigned xm) { Xm = xm; }
    unsigned getDimensionsCount() const { return DimensionsCount; }
    // Changes the count; the storage grows (with zeros) when the count exceeds it.
    void setDimensionsCount(unsigned n);
    // Coordinate i, or -1 when i is not below the count.
    float getPositionValue(unsigned i) const { return i < DimensionsCount ? X[i] : -1.0f; }

    // Copies this position's count of coordinates from p (Error 10 when p has fewer).
    void setPosition(const Position& p);
    void setPosition(const Position* p);
    // Error 10 when the length differs; Error 8 at the first value outside [0, Xm].
    void setPosition(const std::vector<float>& values);
    void doZeroPosition();

    // In-place arithmetic; Error 10 (counts), then Error 9 (bounds), then
    // Error 8 {new value, Xm} when a result exceeds Xm.
    void doAdd(const Position* p);
    void doSubtract(const Position* p);
    void doMultiply(float x);
    void doDivide(float x);

    float getDistanceFrom(const Position* p) const;
    static float getDistance(const Position& a, const Position& b);
    static float getDistance(const Position* a, const Position* b);

    // New positions owned by the caller; the result's Xm is a's.
    static Position* getSum(const Position* a, const Position* b);
    static Position* getDiff(const Position* a, const Position* b);
    static Position* getProduct(const Position* a, float x);
    static Position* getQuotient(const Position* a, float x);

    const float* data() const { return X; }

private:
    static constexpr unsigned InlineCapacity = 3;

    void allocate(unsigned n);
    void release();
    void checkCompatible(const Position* p) const;
    void checkUpper(float value) const;

    unsigned Xm;
    unsigned DimensionsCount;
    unsigned Capacity;
    float* X;
    float Inline[InlineCapacity];
};

Position operator+(const Position& a, const Position& b);
Position operator-(const Position& a, const Position& b);
Position operator*(const Position& a, float x);
Position operator/(const Position& a, float x);

}  // namespace zerv
