#pragma once

#include "neural/computer.h"

namespace zerv {

// Engine-wide settings: the selected compute back-end and the console verbosity.
// Back-ends are selected while no neuron step runs (at network construction).
class System {
public:
    System() = delete;

    // kind 0: default (single thread); 1: multithread with max(parameter, 2)
    // workers; 2: not supported in this build; other kinds select nothing.
    static void setComputeBackend(int kind, int parameter);
    static Computer* getComputeBackend();
    static int getComputeBackendKind();
    static bool isSynchronizationNeeded();
    static int getComputeBackendParameter();
    static void setVerbosityLevel(int level);
    static int getVerbosityLevel();
};

}  // namespace zerv
