#pragma once

#include <utility>
#include <vector>

#include "neural/position.h"

namespace zerv {

// The engine's formulas, and the interface of a compute back-end: the object
// that performs a neuron's step.
class Computer {
public:
    virtual ~Computer() = default;

    // Hands over the neurons (zerv::Neuron*) of a transfer.
    virtual void doRegisterHost(const std::vector<void*>& hosts) = 0;
    // Ends the transfer.
    virtual void doUnregisterHost() = 0;
    // Blocks until the handed-over neurons are done. A back-end that steps on
    // other threads rethrows here the first error one of its steps raised.
    virtual void doWaitTarget() = 0;
    // Steps one neuron (host is a zerv::Neuron).
    virtual void doProcess(void* host) = 0;
    // Tells the back-end to give up the current registration (a transfer that
    // cannot complete); the workers stop waiting for inputs that will not come.
    virtual void doAbort() {}
    // True when a step of the current registration raised an error.
    virtual bool isFaulted() const { return false; }
    // True when no step of the current registration is running or can still
    // run (a back-end that steps on the caller's thread is always idle).
    virtual bool isIdle() const { return true; }

    static float getGammaFunctionValue(float g, float k1, float k2, float x);
    static std::pair<float, float> getFiFunctionValue(float lambda, float gamma, float dGamma, float R);
    static float getFiVectorLength(float x);
    static void getNewPosition(Position* out, Position* A, Position* B, float a, float b);
    static float getReceptorInfluenceValue(bool active, float dFi, Position* A, Position* B);
    static float getRcValue(float k3, float Rs, float Fi, float dFi);
    static float getLambdaValue(unsigned Xm);
    static float getSynapticSensitivityValue(unsigned a, unsigned b);
    static float doCompareFunction(Position* a, Position* b);
    static std::vector<float> doCompareCPFunction(const std::vector<Position*>& A, const std::vector<Position*>& B);
    static float doCompareCPFunctionD(const std::vector<Position*>& A, const std::vector<Position*>& B);
};

}  // namespace zerv
