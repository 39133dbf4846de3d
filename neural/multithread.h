#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "neural/computer.h"
#include "neural/event.h"

namespace zerv {

class Neuron;

// One worker thread of the multithread back-end and what it shares with it.
struct worker {
    std::vector<Neuron*> Hosts;       // neurons of the current registration (under Mutex)
    std::thread Thread;
    std::unique_ptr<Event> DoneEvent;  // one event for the worker's whole life
    std::atomic<bool> Done{true};
    std::mutex Mutex;
    std::condition_variable Condition;
    uint64_t Generation = 0;  // bumped by every registration (under Mutex)
    bool Stop = false;        // set when the back-end is released (under Mutex)
};

// Distributes the neurons of a whole signal transfer over worker threads. Each
// worker steps each of its neurons once per buffered time of the registration,
// as soon as that neuron's inputs for the time are complete.
class ComputeBackendMultithread : public Computer {
public:
    explicit ComputeBackendMultithread(int count);
    ~ComputeBackendMultithread() override;
    ComputeBackendMultithread(const ComputeBackendMultithread&) = delete;
    ComputeBackendMultithread& operator=(const ComputeBackendMultithread&) = delete;

    void doRegisterHost(const std::vector<void*>& hosts) override;
    void doUnregisterHost() override;
    // Waits for every worker; rethrows the first error a step raised.
    void doWaitTarget() override;
    void doProcess(void*) override {}
    void doAbort() override { Abort.store(true); }
    bool isFaulted() const override { return Faulted.load(); }
    // Every worker has finished the current registration.
    bool isIdle() const override;

    int getWorkersCount() const { return WorkersCount; }

private:
    void tWorker(worker* w);
    void runHosts(const std::vector<Neuron*>& hosts);

    std::vector<std::unique_ptr<worker>> Workers;
    int WorkersCount;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Faulted{false};
    std::mutex ErrorMutex;
    std::exception_ptr FirstError;
};

}  // namespace zerv
