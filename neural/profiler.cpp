/*
 * Keeps one process-wide registry of observer callbacks, keyed by network and tagged with an event
 * kind, under a single mutex. Attaching adds an entry, emitting runs the matching ones, and
 * detaching drops all of a network's entries.
 */
#include "neural/profiler.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zerv {

namespace {

using Callback = std::function<void(NeuralNet*)>;

struct Registry {
    std::mutex Mutex;
    std::multimap<NeuralNet*, std::pair<Callback, int>> Callbacks;
};

// The registry is a function-local static, so it is built on first use.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void Profiler::doAttachCallback(NeuralNet* net, int event, std::function<void(NeuralNet*)> callback) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    // multimap::insert places equal keys after the existing ones.
    r.Callbacks.insert({net, {std::move(callback), event}});
}

void Profiler::doEmit(NeuralNet* net, int event) {
    Registry& r = registry();
    // Matching callbacks are copied out, so attaching or detaching during the calls does not
    // change this emit.
    std::vector<Callback> due;
    {
        std::lock_guard<std::mutex> lock(r.Mutex);
        if (r.Callbacks.empty()) return;
        const auto range = r.Callbacks.equal_range(net);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.second == event) due.push_back(it->second.first);
    }
    // Called without the lock, so a callback may attach further callbacks.
    for (auto& cb : due) cb(net);
}

void Profiler::doDetach(NeuralNet* net) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    r.Callbacks.erase(net);
}

}  // namespace zerv
