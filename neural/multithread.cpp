/*
 * Runs a fixed pool of worker threads that step neurons for one registration at a time.
 * doRegisterHost deals the neurons round-robin to the workers, bumps each worker's generation and
 * wakes it. Each worker copies its list, steps every neuron once per buffered time as soon as it
 * is ready, then sets Done and signals its event. doWaitTarget polls those events until every
 * worker is done and rethrows the first error a worker caught. The Abort flag is cleared at
 * registration; doAbort, the destructor or a failing worker set it to end every pass early.
 */
#include "neural/multithread.h"

#include "neural/default.h"
#include "neural/neuron.h"

namespace zerv {

// A count of zero or less still gives one worker.
ComputeBackendMultithread::ComputeBackendMultithread(int count) : WorkersCount(count > 0 ? count : 1) {
    Workers.reserve(static_cast<size_t>(WorkersCount));
    for (int i = 0; i < WorkersCount; ++i) {
        auto w = std::make_unique<worker>();
        w->DoneEvent = std::make_unique<Event>();
        Workers.push_back(std::move(w));
    }
    for (auto& w : Workers) w->Thread = std::thread(&ComputeBackendMultithread::tWorker, this, w.get());
}

ComputeBackendMultithread::~ComputeBackendMultithread() {
    // Abort comes first so a worker inside runHosts leaves its pass, then finds Stop when it waits
    // again.
    Abort.store(true);
    for (auto& w : Workers) {
        {
            std::lock_guard<std::mutex> lock(w->Mutex);
            w->Stop = true;
        }
        w->Condition.notify_one();
    }
    for (auto& w : Workers)
        if (w->Thread.joinable()) w->Thread.join();
}

void ComputeBackendMultithread::doRegisterHost(const std::vector<void*>& hosts) {
    Abort.store(false);
    Faulted.store(false);
    {
        std::lock_guard<std::mutex> lock(ErrorMutex);
        FirstError = nullptr;
    }
    std::vector<std::vector<Neuron*>> dealt(Workers.size());
    // Example: 5 neurons and 2 workers give worker 0 neurons 0, 2, 4 and worker 1 neurons 1, 3.
    for (size_t k = 0; k < hosts.size(); ++k) dealt[k % Workers.size()].push_back(static_cast<Neuron*>(hosts[k]));
    for (size_t i = 0; i < Workers.size(); ++i) {
        worker& w = *Workers[i];
        {
            std::lock_guard<std::mutex> lock(w.Mutex);
            w.Hosts = std::move(dealt[i]);
            // Done is cleared before the new generation is seen, so doWaitTarget cannot take the
            // previous pass as finished.
            w.Done.store(false);
            ++w.Generation;
        }
        w.Condition.notify_one();
    }
}

void ComputeBackendMultithread::doWaitTarget() {
    // Waits in 100 ms slices and rechecks Done, so a signal sent before the wait is never missed
    // for longer than a slice.
    for (auto& w : Workers)
        while (!w->Done.load()) w->DoneEvent->doWaitTimed(100);
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(ErrorMutex);
        error = FirstError;
        FirstError = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

bool ComputeBackendMultithread::isIdle() const {
    for (const auto& w : Workers)
        if (!w->Done.load()) return false;
    return true;
}

void ComputeBackendMultithread::doUnregisterHost() {
    for (auto& w : Workers) {
        std::lock_guard<std::mutex> lock(w->Mutex);
        w->Hosts.clear();
    }
}

void ComputeBackendMultithread::runHosts(const std::vector<Neuron*>& hosts) {
    const size_t n = hosts.size();
    std::vector<int64_t> next(n), last(n);
    size_t finished = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each neuron is stepped once per buffered time, starting from where its
        // time stands (0 after a preparation).
        next[i] = hosts[i]->getTime();
        last[i] = next[i] + hosts[i]->getSignalBufferSize();
        // A neuron with no buffered times counts as finished at once.
        if (next[i] >= last[i]) ++finished;
    }
    while (finished < n) {
        if (Abort.load(std::memory_order_relaxed)) return;
        bool stepped = false;
        for (size_t i = 0; i < n; ++i) {
            if (next[i] >= last[i]) continue;
            Neuron* neuron = hosts[i];
            if (neuron->getState(static_cast<long>(next[i])) != 1) continue;
            doNeuronStep(*neuron, false);
            stepped = true;
            if (++next[i] >= last[i]) ++finished;
        }
        if (!stepped) std::this_thread::yield();  // inputs not fed yet
    }
}

void ComputeBackendMultithread::tWorker(worker* w) {
    uint64_t seen = 0;
    for (;;) {
        std::vector<Neuron*> hosts;
        {
            std::unique_lock<std::mutex> lock(w->Mutex);
            // seen holds the last generation run, so spurious wakeups and repeated notifies never
            // rerun a pass.
            w->Condition.wait(lock, [&] { return w->Stop || w->Generation != seen; });
            if (w->Stop) return;
            seen = w->Generation;
            // A copy, so doUnregisterHost can clear Hosts while the pass runs.
            hosts = w->Hosts;
        }
        try {
            runHosts(hosts);
        } catch (...) {
            // Never let a step's error end the process: keep the first one for
            // doWaitTarget to rethrow on the caller's thread, and stop the others.
            {
                std::lock_guard<std::mutex> lock(ErrorMutex);
                if (!FirstError) FirstError = std::current_exception();
            }
            Faulted.store(true);
            Abort.store(true);
        }
        w->Done.store(true);
        w->DoneEvent->doNotifyOne();
    }
}

}  // namespace zerv
