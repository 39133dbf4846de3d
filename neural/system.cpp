/*
 * Holds engine-wide settings in atomics and owns the selected compute back-end. setComputeBackend
 * replaces the back-end, and getComputeBackend hands out the raw pointer that installBackend
 * published.
 */
#include "neural/system.h"

#include <atomic>
#include <iostream>
#include <memory>

#include "neural/default.h"
#include "neural/multithread.h"

namespace zerv {

namespace {

std::atomic<int> VerbosityLevel{1};
std::atomic<int> CurrentComputeBackend{-1};
std::unique_ptr<Computer> ComputeBackendOwner;
// Readers load this pointer without a lock; the owner above is what keeps the object alive.
std::atomic<Computer*> ComputeBackend{nullptr};
std::atomic<bool> SynchronizationNeeded{false};
std::atomic<int> ComputeBackendParameter{0};

void releaseBackend() {
    // The pointer is cleared before destruction, so a later getComputeBackend sees null rather
    // than a destroyed back-end.
    ComputeBackend.store(nullptr);
    // A multithread back-end stops and joins its workers in its destructor.
    ComputeBackendOwner.reset();
}

void installBackend(std::unique_ptr<Computer> backend) {
    ComputeBackendOwner = std::move(backend);
    ComputeBackend.store(ComputeBackendOwner.get());
}

}  // namespace

void System::setComputeBackend(int kind, int parameter) {
    // Each call drops the previous back-end, even for kinds that install none, such as 2 or
    // unknown kinds.
    if (CurrentComputeBackend.load() != -1 || ComputeBackendOwner) releaseBackend();
    CurrentComputeBackend.store(kind);
    switch (kind) {
    case 1:
        SynchronizationNeeded.store(true);
        // At least two workers: parameter 1 gives 2 and 8 gives 8, while the stored parameter is
        // the one passed.
        installBackend(std::make_unique<ComputeBackendMultithread>(parameter > 2 ? parameter : 2));
        ComputeBackendParameter.store(parameter);
        break;
    case 2:
        std::cerr << std::endl
                  << "The OpenCL compute backend is not supported by the current build. Rebuild zervcore library with "
                     "the ZERV_OPENCL_SUPPORT=ON flag."
                  << std::endl;
        // The kind falls back to -1, so getComputeBackendKind reports that nothing is selected.
        CurrentComputeBackend.store(-1);
        break;
    case 0:
        SynchronizationNeeded.store(false);
        installBackend(std::make_unique<ComputeBackendDefault>());
        ComputeBackendParameter.store(1);
        break;
    default:
        ComputeBackendParameter.store(parameter);
        break;
    }
}

Computer* System::getComputeBackend() { return ComputeBackend.load(std::memory_order_acquire); }

int System::getComputeBackendKind() { return CurrentComputeBackend.load(); }

bool System::isSynchronizationNeeded() { return SynchronizationNeeded.load(); }

int System::getComputeBackendParameter() { return ComputeBackendParameter.load(); }

void System::setVerbosityLevel(int level) { VerbosityLevel.store(level); }

int System::getVerbosityLevel() { return VerbosityLevel.load(std::memory_order_relaxed); }

}  // namespace zerv
