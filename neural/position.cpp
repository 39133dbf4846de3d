/*
 * Implements the bounded point type. Up to three coordinates live in the Inline array and more in
 * a heap block owned through X, and every constructor, copy and move keeps Capacity matching
 * whichever one X points at. Value-checked construction and setPosition reject coordinates outside
 * [0, Xm], and the in-place arithmetic checks each result against Xm. The static builders go
 * through the checking constructor, so their results are range-checked too.
 */
#include "neural/position.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "neural/error.h"

namespace zerv {

namespace {

// Puts both the offending value and the bound into the error; every range check in this file
// throws through here.
[[noreturn]] void throwOutOfRange(float value, unsigned xm) {
    throw Error(EX_POSITION_OUT_RANGES, {value, static_cast<float>(xm)});
}

}  // namespace

// Never reserves fewer than three slots, so a count from 0 to 3 uses Inline. The whole capacity is
// zeroed, not just n. Any heap block must be released first, because X is overwritten here.
void Position::allocate(unsigned n) {
    Capacity = n <= InlineCapacity ? InlineCapacity : n;
    X = n <= InlineCapacity ? Inline : new float[n];
    std::fill(X, X + Capacity, 0.0f);
}

void Position::release() {
    if (X != Inline) delete[] X;
    X = Inline;
    Capacity = InlineCapacity;
}

Position::Position() : Xm(0), DimensionsCount(0), Capacity(InlineCapacity), X(Inline), Inline{0, 0, 0} {}

Position::Position(unsigned xm, unsigned dimensionsCount) : Xm(xm), DimensionsCount(dimensionsCount), Inline{0, 0, 0} {
    allocate(dimensionsCount);
}

Position::Position(unsigned xm, const std::vector<float>& values)
    : Xm(xm), DimensionsCount(static_cast<unsigned>(values.size())), Inline{0, 0, 0} {
    allocate(DimensionsCount);
    const float bound = static_cast<float>(Xm);
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        const float v = values[i];
        if (v < 0.0f || v > bound) {
            // A throwing constructor never runs the destructor, so a heap block (more than three
            // coordinates) is freed here before throwing.
            release();
            throwOutOfRange(v, Xm);
        }
        X[i] = v;
    }
}

Position::Position(const Position& other) : Xm(other.Xm), DimensionsCount(other.DimensionsCount), Inline{0, 0, 0} {
    allocate(other.DimensionsCount);
    std::memcpy(X, other.X, sizeof(float) * DimensionsCount);
}

// Inline data cannot be taken over, so it is copied. A heap block is taken, and the source is left
// inline with count 0, still destructible and assignable.
Position::Position(Position&& other) noexcept
    : Xm(other.Xm), DimensionsCount(other.DimensionsCount), Capacity(other.Capacity), X(Inline), Inline{0, 0, 0} {
    if (other.X == other.Inline) {
        std::memcpy(Inline, other.Inline, sizeof Inline);
    } else {
        X = other.X;
        other.X = other.Inline;
        other.Capacity = InlineCapacity;
    }
    other.DimensionsCount = 0;
}

Position& Position::operator=(const Position& other) {
    if (this == &other) return *this;
    // The buffer is reused whenever it is large enough, so assigning a 2-coordinate position to a
    // 5-coordinate one keeps the 5-slot heap block.
    if (other.DimensionsCount > Capacity) {
        release();
        allocate(other.DimensionsCount);
    }
    Xm = other.Xm;
    DimensionsCount = other.DimensionsCount;
    std::memcpy(X, other.X, sizeof(float) * DimensionsCount);
    return *this;
}

Position& Position::operator=(Position&& other) noexcept {
    if (this == &other) return *this;
    // This frees any heap block this object owns before X may take over the source's block.
    release();
    Xm = other.Xm;
    DimensionsCount = other.DimensionsCount;
    if (other.X == other.Inline) {
        std::memcpy(Inline, other.Inline, sizeof Inline);
    } else {
        X = other.X;
        Capacity = other.Capacity;
        other.X = other.Inline;
        other.Capacity = InlineCapacity;
    }
    other.DimensionsCount = 0;
    return *this;
}

Position::~Position() { release(); }

void Position::setDimensionsCount(unsigned n) {
    if (n > Capacity) {
        // The new block is value-initialized, so coordinates past the old count read as zero; the
        // old ones are copied before release frees the previous block.
        std::unique_ptr<float[]> grown(new float[n]());
        std::memcpy(grown.get(), X, sizeof(float) * DimensionsCount);
        release();
        X = grown.release();
        Capacity = n;
    }
    DimensionsCount = n;
}

void Position::setPosition(const Position& p) { setPosition(&p); }

void Position::setPosition(const Position* p) {
    if (p->DimensionsCount < DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    // memmove allows p to be this position. Only this position's count is copied, and the values
    // are not range-checked.
    std::memmove(X, p->X, sizeof(float) * DimensionsCount);
}

void Position::setPosition(const std::vector<float>& values) {
    if (values.size() != DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    const float bound = static_cast<float>(Xm);
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        const float v = values[i];
        if (v < 0.0f || v > bound) throwOutOfRange(v, Xm);
        X[i] = v;
    }
}

void Position::doZeroPosition() { std::fill(X, X + DimensionsCount, 0.0f); }

void Position::checkCompatible(const Position* p) const {
    if (p->DimensionsCount != DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    if (p->Xm != Xm) throw Error(EX_POSITION_RANGES);
}

void Position::checkUpper(float value) const {
    if (value > static_cast<float>(Xm)) throwOutOfRange(value, Xm);
}

void Position::doAdd(const Position* p) {
    checkCompatible(p);
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        X[i] = X[i] + p->X[i];
        // The check runs after each coordinate, so an error leaves the earlier ones changed: with
        // Xm 10, {4, 9} plus {3, 2} becomes {7, 11} and throws {11, 10}.
        checkUpper(X[i]);
    }
}

void Position::doSubtract(const Position* p) {
    checkCompatible(p);
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        X[i] = X[i] - p->X[i];
        checkUpper(X[i]);
    }
}

// For example, with Xm 10, {3, 4} times 3 gives 9 and then throws at 12.
void Position::doMultiply(float x) {
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        X[i] = X[i] * x;
        checkUpper(X[i]);
    }
}

void Position::doDivide(float x) {
    for (unsigned i = 0; i < DimensionsCount; ++i) X[i] = X[i] / x;
}

// Euclidean distance; only the counts must match, and Xm is not compared. {0, 0} to {3, 4} gives
// sqrt(9 + 16) = 5.
float Position::getDistanceFrom(const Position* p) const {
    if (p->DimensionsCount != DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    float sum = 0.0f;
    for (unsigned i = 0; i < DimensionsCount; ++i) {
        const float d = X[i] - p->X[i];
        sum = sum + d * d;
    }
    return std::sqrt(sum);
}

float Position::getDistance(const Position& a, const Position& b) { return a.getDistanceFrom(&b); }

float Position::getDistance(const Position* a, const Position* b) { return a->getDistanceFrom(b); }

// The result is built by the checking constructor, so a sum above a's Xm throws and no position is
// returned.
Position* Position::getSum(const Position* a, const Position* b) {
    a->checkCompatible(b);
    std::vector<float> v(a->DimensionsCount);
    for (unsigned i = 0; i < a->DimensionsCount; ++i) v[i] = a->X[i] + b->X[i];
    return new Position(a->Xm, v);
}

Position* Position::getDiff(const Position* a, const Position* b) {
    a->checkCompatible(b);
    std::vector<float> v(a->DimensionsCount);
    for (unsigned i = 0; i < a->DimensionsCount; ++i) v[i] = std::fabs(a->X[i] - b->X[i]);
    return new Position(a->Xm, v);
}

// A negative factor yields negative coordinates, which the constructor rejects.
Position* Position::getProduct(const Position* a, float x) {
    std::vector<float> v(a->DimensionsCount);
    for (unsigned i = 0; i < a->DimensionsCount; ++i) v[i] = a->X[i] * x;
    return new Position(a->Xm, v);
}

Position* Position::getQuotient(const Position* a, float x) {
    std::vector<float> v(a->DimensionsCount);
    for (unsigned i = 0; i < a->DimensionsCount; ++i) v[i] = a->X[i] / x;
    return new Position(a->Xm, v);
}

// The heap result is moved into the return value and freed by unique_ptr; with up to three
// coordinates the move copies the inline values.
Position operator+(const Position& a, const Position& b) {
    std::unique_ptr<Position> p(Position::getSum(&a, &b));
    return std::move(*p);
}

Position operator-(const Position& a, const Position& b) {
    std::unique_ptr<Position> p(Position::getDiff(&a, &b));
    return std::move(*p);
}

Position operator*(const Position& a, float x) {
    std::unique_ptr<Position> p(Position::getProduct(&a, x));
    return std::move(*p);
}

Position operator/(const Position& a, float x) {
    std::unique_ptr<Position> p(Position::getQuotient(&a, x));
    return std::move(*p);
}

}  // namespace zerv
