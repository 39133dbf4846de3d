#include "neural/neuralnet.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iostream>
#include <set>
#include <thread>

#include "neural/interlink.h"
#include "neural/profiler.h"
#include "neural/receptor.h"
#include "neural/system.h"

namespace zerv {

NeuralNet::NeuralNet() {
    if (System::getVerbosityLevel() > 1) std::cout << "Using default compute backend." << std::endl;
    System::setComputeBackend(0, 0);
}

NeuralNet::NeuralNet(NoBackendSelection) {}

NeuralNet::~NeuralNet() {
    Profiler::doDetach(this);
    InspectorLink.reset();  // stops the link's server before the network goes
}

bool NeuralNet::isLinkUp() const { return InspectorLink && InspectorLink->isInterlinked(); }

int32_t NeuralNet::getLatency(const std::string& name) const {
    const auto it = Latencies.find(name);
    return it == Latencies.end() ? 0 : it->second;
}

int64_t NeuralNet::doFindEntry(const std::string& name) const {
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].first == name) return static_cast<int64_t>(i);
    return -1;
}

Neuron* NeuralNet::getNeuron(const std::string& name) const {
    const auto it = Neurons.find(name);
    return it == Neurons.end() ? nullptr : it->second.get();
}

std::vector<Neuron*> NeuralNet::getNeurons() const {
    std::vector<Neuron*> out;
    out.reserve(Neurons.size());
    for (const auto& n : Neurons) out.push_back(n.second.get());
    return out;
}

void NeuralNet::doStructurePrepare() { doParseLinks(Entries, "all"); }

void NeuralNet::doParseLinks(const Selection& selection, const std::string& key) {
    if (key == LinksKey) return;
    Links.clear();
    struct Item {
        std::string Source, Target;
        int32_t Delta;
    };
    std::deque<Item> queue;
    for (const auto& entry : selection)
        for (const auto& fed : entry.second) queue.push_back({entry.first, fed, 0});
    std::set<std::pair<std::string, std::string>> listed;
    while (!queue.empty()) {
        Item item = std::move(queue.front());
        queue.pop_front();
        Neuron* target = getNeuron(item.Target);
        if (!target) continue;
        if (listed.count({item.Source, item.Target})) continue;
        if (Neuron* source = getNeuron(item.Source)) {
            Links.push_back({item.Source, item.Target, source, target, item.Delta});
            listed.insert({item.Source, item.Target});
        }
        const int64_t targetLatency = getLatency(item.Target);
        for (const auto& m : target->getLinkOutput()) {
            // Latencies span the whole 32-bit range: their difference is taken in 64 bits
            // and held to that range, which keeps its sign and order.
            const int64_t delta = std::clamp<int64_t>(getLatency(m) - targetLatency, INT32_MIN, INT32_MAX);
            queue.push_back({item.Target, m, static_cast<int32_t>(delta)});
        }
    }
    std::stable_sort(Links.begin(), Links.end(), [](const Link& a, const Link& b) { return a.Delta < b.Delta; });
    LinksKey = key;
}

int64_t NeuralNet::sumOfTimes() const {
    int64_t sum = 0;
    for (const auto& n : Neurons) sum += n.second->getTime();
    return sum;
}

// After a transfer that failed part-way on the multithread back-end the network
// time has moved past the inputs fed, while the neuron whose step failed (and
// every neuron waiting on it) stopped behind. A later transfer feeds at the
// network time, which such a neuron never reaches: its workers would wait for
// ever. The failed times are skipped instead, as if stepped.
void NeuralNet::doAlignNeuronTimes() {
    for (auto& n : Neurons)
        if (n.second->getTime() != Time) n.second->setTime(static_cast<long>(Time));
}

bool NeuralNet::anyNeuronReady() const {
    for (const auto& n : Neurons) {
        const int64_t t = n.second->getTime();
        if (t >= Time) continue;
        if (n.second->getState(static_cast<long>(t)) == 1) return true;
        if (n.second->getTime() != t) return true;  // it has just been stepped
    }
    return false;
}

// Carries outputs along the links until `steps` passes found every link target
// at the network time. Returns false when it had to give up: no pass can make
// progress any more (a target with an input nothing feeds, a cycle of links
// with equal latencies) or a worker of the back-end failed.
bool NeuralNet::propagate(size_t steps, bool waitBetweenPasses) {
    Computer* backend = System::getComputeBackend();
    const bool async = System::getComputeBackendKind() == 1;
    size_t complete = 0;
    int stalled = 0;
    int64_t lastSum = sumOfTimes();
    while (complete < steps) {
        if (Links.empty()) {
            ++complete;
            continue;
        }
        bool settledAll = true;
        for (const Link& link : Links) {
            const int64_t tt = link.Target->getTime();
            if (tt == Time) continue;
            settledAll = false;
            if (tt == 0 && link.Delta < 0) {
                link.Target->doSignalSendEntry(link.SourceName, 0.0f, 0);
                continue;
            }
            const int64_t s = link.Delta < 0 ? tt - 1 : tt;
            if (link.Source->getState(static_cast<long>(s)) == 2) {
                const float value = link.Source->doSignalReceive(static_cast<long>(s)).second;
                link.Target->doSignalSendEntry(link.SourceName, value, static_cast<long>(tt));
            }
        }
        if (settledAll) {
            ++complete;
            stalled = 0;
            continue;
        }
        // Waiting for the workers to finish only suits the default back-end (where it
        // returns at once): a worker holding a neuron that is never fed would never
        // finish. The multithread workers' progress is watched below instead.
        if (waitBetweenPasses && backend && !async) backend->doWaitTarget();
        // Progress is any neuron stepped since the last look (by this pass or by a worker).
        const int64_t sum = sumOfTimes();
        if (sum != lastSum) {
            lastSum = sum;
            stalled = 0;
            continue;
        }
        if (backend && backend->isFaulted()) return false;
        if (async && anyNeuronReady()) {
            stalled = 0;
            std::this_thread::yield();  // a worker is stepping a neuron
            continue;
        }
        if (++stalled >= StalledPassLimit) {
            if (System::getVerbosityLevel() > 0)
                std::cerr << "Signal propagation stopped: links of network \"" << Name
                          << "\" can not reach time " << Time << std::endl;
            if (backend) backend->doAbort();
            return false;
        }
    }
    return true;
}

void NeuralNet::doSignalProcessStart(const Values& X, const Selection& selection) {
    const int64_t t0 = Time;
    for (const auto& x : X) {
        for (size_t i = 0; i < selection.size(); ++i) {
            // A vector shorter than the selection feeds 0 to the entries it lacks.
            const float value = i < x.size() ? x[i] : 0.0f;
            for (const auto& fed : selection[i].second) {
                Neuron* n = getNeuron(fed);
                if (!n) continue;
                if (!Latencies.empty()) {
                    const int32_t own = getLatency(fed);
                    for (const auto& w : n->getWaitingEntries()) {
                        const auto it = Latencies.find(w);
                        if (it != Latencies.end() && it->second > own) n->doSignalSendEntry(w, 0.0f, 0);
                    }
                }
                n->doSignalSendEntry(selection[i].first, value, static_cast<long>(Time));
            }
        }
        ++Time;
    }
    const int64_t d = X.empty() ? 1 : Time - t0;
    if (d == 0) return;
    propagate(static_cast<size_t>(d), X.empty());
}

NeuralNet::Result NeuralNet::doSignalTransfer(const Values& X, const std::vector<std::string>& names) {
    Selection restricted;
    std::vector<std::string> synced;
    const Selection* selection = &Entries;
    if (names.empty()) {
        doParseLinks(Entries, "all");
    } else {
        std::string key;
        for (const auto& name : names) {
            const int64_t index = doFindEntry(name);
            if (index < 0) continue;
            restricted.push_back(Entries[static_cast<size_t>(index)]);
            key += name;
            if (StateSyncEnabled)
                for (const auto& fed : restricted.back().second) synced.push_back(fed);
        }
        doParseLinks(restricted, key);
        selection = &restricted;
    }

    const int kind = System::getComputeBackendKind();
    Computer* backend = System::getComputeBackend();
    if (kind == 0) {
        doReserveSignalBuffer(1);
        Values one(1);
        for (const auto& x : X) {
            one[0] = x;
            doSignalProcessStart(one, *selection);
            Profiler::doEmit(this, 1);
        }
    } else if (kind == 1 && backend) {
        // Every neuron's buffers restart with the transfer, so the input and output
        // rings line up with the times of this transfer even after a failed one.
        doReserveSignalBuffer(static_cast<long>(X.size()));
        std::vector<void*> hosts;
        for (auto& n : Neurons) hosts.push_back(n.second.get());
        backend->doRegisterHost(hosts);
        try {
            doSignalProcessStart(X, *selection);
            // Every input is fed now: once no neuron is ready any more, what is
            // left can never be stepped (nothing feeds it), so the workers stop.
            // Workers that have all finished step nothing more either, whatever
            // a neuron's inputs say.
            while (!backend->isFaulted() && !backend->isIdle() && anyNeuronReady()) std::this_thread::yield();
            backend->doAbort();
        } catch (...) {
            backend->doAbort();
            try {
                backend->doWaitTarget();
            } catch (...) {
            }
            backend->doUnregisterHost();
            doAlignNeuronTimes();
            throw;
        }
        try {
            backend->doWaitTarget();  // rethrows a worker's error here, on the caller's thread
        } catch (...) {
            backend->doUnregisterHost();
            doAlignNeuronTimes();
            throw;
        }
        backend->doUnregisterHost();
    }
    Profiler::doEmit(this, 0);
    if (!names.empty() && StateSyncEnabled)
        for (const auto& n : synced) doSyncNeuronStates(n);
    return doSignalReceive("");
}

NeuralNet::Result NeuralNet::doSignalReceive(const std::string& ensemble) {
    Result out;
    const std::vector<std::string>* members = nullptr;
    if (!ensemble.empty()) {
        const auto it = Ensembles.find(ensemble);
        if (it == Ensembles.end() || it->second.empty()) return out;
        members = &it->second;
    }
    for (const auto& o : Outputs) {
        Neuron* n = getNeuron(o);
        if (!n) continue;
        if (members && std::find(members->begin(), members->end(), o) == members->end()) continue;
        out.emplace_back(n->doSignalReceive(-1).second, o);
    }
    return out;
}

NeuralNet::Result NeuralNet::doLearn(const Values& X, bool prepare, const std::vector<std::string>& names) {
    if (isLinkUp()) InspectorLink->doUpdateStructure(getStructure(true));
    Time = 0;
    setLearned(false);
    if (prepare) doPrepare();
    return doSignalTransfer(X, names);
}

NeuralNet::Result NeuralNet::doRecognise(const Values& X, bool prepare, const std::vector<std::string>& names) {
    setLearned(true);
    if (prepare) {
        Time = 0;
        doPrepare();
    }
    return doSignalTransfer(X, names);
}

void NeuralNet::doSignalTransferAsync(const Values& X, Callback callback, const std::vector<std::string>& names) {
    std::thread([this, X, callback = std::move(callback), names]() {
        Result result;
        // An error of the transfer must not end the process from this thread:
        // it is reported and the callback gets an empty result.
        try {
            result = doSignalTransfer(X, names);
        } catch (const std::exception& e) {
            if (System::getVerbosityLevel() > 0) std::cerr << "Signal transfer failed: " << e.what() << std::endl;
            result.clear();
        } catch (...) {
            if (System::getVerbosityLevel() > 0) std::cerr << "Signal transfer failed" << std::endl;
            result.clear();
        }
        if (!callback) return;
        try {
            callback(std::move(result));
        } catch (const std::exception& e) {
            if (System::getVerbosityLevel() > 0) std::cerr << "Signal transfer callback failed: " << e.what() << std::endl;
        } catch (...) {
            if (System::getVerbosityLevel() > 0) std::cerr << "Signal transfer callback failed" << std::endl;
        }
    }).detach();
}

void NeuralNet::doLearnAsync(const Values& X, Callback callback, bool prepare, const std::vector<std::string>& names) {
    setLearned(false);
    Time = 0;
    if (prepare) doPrepare();
    doSignalTransferAsync(X, std::move(callback), names);
}

void NeuralNet::doRecogniseAsync(const Values& X, Callback callback, bool prepare,
                                 const std::vector<std::string>& names) {
    setLearned(true);
    Time = 0;
    if (prepare) doPrepare();
    doSignalTransferAsync(X, std::move(callback), names);
}

void NeuralNet::doPrepare() {
    Time = 0;
    for (auto& n : Neurons) n.second->doPrepare();
}

void NeuralNet::doReset() {
    Time = 0;
    for (auto& n : Neurons) n.second->doReset();
}

void NeuralNet::setLearned(bool b) {
    for (auto& n : Neurons) n.second->setLearned(b);
}

bool NeuralNet::isLearned() const {
    for (const auto& n : Neurons)
        if (!n.second->isLearned()) return false;
    return true;
}

void NeuralNet::doCreateNewScope() {
    for (auto& n : Neurons) n.second->doCreateNewScope(0.0f);
}

void NeuralNet::doChangeScope(unsigned long n) {
    for (auto& neuron : Neurons) neuron.second->doChangeScope(n);
}

void NeuralNet::doReserveSignalBuffer(long n) {
    for (auto& neuron : Neurons) neuron.second->doReserveSignalBuffer(n);
}

int64_t NeuralNet::getSignalBufferSize() const {
    if (Neurons.empty()) return -1;
    int64_t smallest = Neurons.begin()->second->getSignalBufferSize();
    for (const auto& n : Neurons) smallest = std::min(smallest, n.second->getSignalBufferSize());
    return smallest;
}

void NeuralNet::doSyncNeuronStates(const std::string& name) {
    const auto replicas = Replicas.find(name);
    Neuron* source = getNeuron(name);
    if (replicas == Replicas.end() || !source) return;
    for (const auto& r : replicas->second) {
        Neuron* replica = getNeuron(r);
        if (!replica) continue;
        const long count = std::min(source->getReceptorsCount(), replica->getReceptorsCount());
        for (long i = 0; i < count; ++i) replica->getReceptor(i)->getPosf()->setPosition(source->getReceptor(i)->getPosf());
        replica->setTime(static_cast<long>(source->getTime()));
    }
}

void NeuralNet::doDeleteNeuron(const std::string& name) {
    const auto it = Neurons.find(name);
    if (it == Neurons.end()) return;
    Links.clear();
    LinksKey.clear();
    Neurons.erase(it);
}

}  // namespace zerv
