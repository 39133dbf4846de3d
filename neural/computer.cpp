/*
 * Holds the static formulas of the neuron step. Most are plain arithmetic on their arguments;
 * getNewPosition writes its result into out. default.cpp combines them: getFiFunctionValue gives a
 * synapse's field at a distance, getNewPosition and getFiVectorLength turn that field into a push,
 * and getReceptorInfluenceValue measures the summed push.
 */
#include "neural/computer.h"

#include <algorithm>
#include <cmath>

namespace zerv {

float Computer::getGammaFunctionValue(float g, float k1, float k2, float x) {
    const float gain = k1 * x;
    const float decay = g / k2;
    const float change = gain - decay;
    // Returns g + k1·x − g/k2; for example g=1, k1=2, k2=4, x=0.5 gives 1 + 1 − 0.25 = 1.75.
    return g + change;
}

std::pair<float, float> Computer::getFiFunctionValue(float lambda, float gamma, float dGamma, float R) {
    const float exponent = (-lambda) * R;
    const float m = lambda * std::exp(exponent);
    // m = λ·e^(−λR) falls as the distance R grows; at R=0 it equals λ, so the pair is then γ·λ and
    // dγ·λ.
    return {gamma * m, m * dGamma};
}

float Computer::getFiVectorLength(float x) { return std::sqrt(x); }

void Computer::getNewPosition(Position* out, Position* A, Position* B, float a, float b) {
    out->setPosition(A);
    out->doSubtract(B);
    // out = (A − B)·a/b: when b is the distance between A and B, the result points from B towards
    // A and has length a.
    out->doDivide(b);
    out->doMultiply(a);
}

float Computer::getReceptorInfluenceValue(bool active, float, Position* A, Position* B) {
    if (!active) return 0.0f;
    const float d = A->getDistanceFrom(B);
    return d > 0.0f ? d : 0.0f;
}

float Computer::getRcValue(float k3, float Rs, float Fi, float dFi) {
    if (Fi >= Rs && dFi > 0.0f) return (dFi / k3) + Rs;
    const float denominator = (k3 * Rs) + 1.0f;
    return Rs / denominator;
}

float Computer::getLambdaValue(unsigned Xm) {
    // The divisor is ln 2, so λ = 10^(6 − log2 Xm): Xm=64 gives 1, and Xm=1024 gives 10^-4.
    const double exponent = -(std::log(static_cast<double>(Xm)) / 0.6931471805599453 - 6.0);
    return static_cast<float>(std::pow(10.0, exponent));
}

float Computer::getSynapticSensitivityValue(unsigned a, unsigned b) {
    const float cf = static_cast<float>(a) / static_cast<float>(b);
    const double c = cf;
    const double v = ((39.682 * c * c * c * c - 170.22 * c * c * c) + 267.81 * c * c) - 178.8 * c + 43.072;
    return static_cast<float>(v);
}

float Computer::doCompareFunction(Position* a, Position* b) { return Position::getDistance(a, b); }

std::vector<float> Computer::doCompareCPFunction(const std::vector<Position*>& A, const std::vector<Position*>& B) {
    const size_t n = std::min(A.size(), B.size());
    std::vector<float> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(Position::getDistance(A[i], B[i]));
    return out;
}

float Computer::doCompareCPFunctionD(const std::vector<Position*>& A, const std::vector<Position*>& B) {
    float sum = 0.0f;
    for (float d : doCompareCPFunction(A, B)) sum += d;
    return sum;
}

}  // namespace zerv
