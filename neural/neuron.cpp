/*
 * Models a neuron with ordered named entries, each holding synapses, plus receptors that carry
 * scopes and an output buffer indexed by time. A value sent to an entry goes in through
 * doSignalSendEntry, and once every entry holds its value for the step, the compute backend
 * processes the neuron. doFinalizeInput then stores the result and advances Time, and
 * doSignalReceive reads a stored value back by its time. StateMutex guards the entries, the output
 * buffer and Time, while the receptors are touched outside it. doPrepare, doFinalize and doReset
 * switch learning on and off, and once the neuron is learned, doComparePattern decides what
 * doSignalReceive returns.
 */
#include "neural/neuron.h"

#include <cmath>
#include <iostream>

#include "neural/computer.h"
#include "neural/entry.h"
#include "neural/error.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural/system.h"

namespace zerv {

namespace {
constexpr double Pi = 3.141592653589793;
}

// Starts with a one-slot output buffer. doReserveSignalBuffer sets the real size.
Neuron::Neuron() : Output(1, 0.0f) {}

// Entries keep the order of entryNames. Synapse clusters and the structure's "entry" index both
// count in this order.
Neuron::Neuron(unsigned xm, unsigned dimensions, long tlo, const std::vector<std::string>& entryNames)
    : Tlo(tlo), Xm(xm), DimensionsCount(dimensions), Output(1, 0.0f) {
    Entries.reserve(entryNames.size());
    for (const auto& name : entryNames) Entries.emplace_back(name, std::make_unique<Entry>());
}

// Entries and receptors are deep-copied. Name, the output values, Time, Learned and ScopeOutputs
// are not copied.
Neuron::Neuron(const Neuron& other)
    : LinkOutput(other.LinkOutput),
      Tlo(other.Tlo),
      Xm(other.Xm),
      DimensionsCount(other.DimensionsCount),
      Output(1, 0.0f),
      ProcessingMode(other.ProcessingMode),
      OutputMode(other.OutputMode) {
    Entries.reserve(other.Entries.size());
    for (const auto& e : other.Entries) Entries.emplace_back(e.first, std::make_unique<Entry>(*e.second));
    Receptors.reserve(other.Receptors.size());
    for (const auto& r : other.Receptors) Receptors.push_back(std::make_unique<Receptor>(*r));
}

Neuron::~Neuron() = default;

// Returns the first entry with that name, or null. A duplicate name after it can never be found.
Neuron::Entry* Neuron::findEntry(const std::string& name) const {
    for (const auto& e : Entries)
        if (e.first == name) return e.second.get();
    return nullptr;
}

// Holds vacuously when there are no entries. Every shown caller holds StateMutex.
bool Neuron::isComplete(long t) const {
    for (const auto& e : Entries)
        if (!e.second->doCheckState(t)) return false;
    return true;
}

// A name that matches no entry is ignored, but completeness is still checked. A step can be
// started by any send once all entries hold time t.
bool Neuron::doSignalSendEntry(const std::string& name, float x, long t) {
    bool ready;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        if (Entry* e = findEntry(name)) e->doIn(x, t);
        ready = isComplete(t);
    }
    if (!ready) return false;
    // Errors of the step (Error 8 for a reading that pushes a receptor past the
    // space bound) reach the caller here; the output is then not written.
    if (Computer* backend = System::getComputeBackend()) backend->doProcess(this);
    return true;
}

// The buffer fills slots in order and wraps to slot 0. With OutputSize 3, the fourth value lands
// in slot 0 and OutputFill becomes 1. Each call advances Time by one.
float Neuron::doFinalizeInput(float x) {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        if (OutputFill < OutputSize) {
            Output[static_cast<size_t>(OutputFill)] = x;
            ++OutputFill;
        } else {
            Output[0] = x;
            OutputFill = 1;
        }
        Time.store(Time.load() + 1);
    }
    return x;
}

// b counts steps back from the newest value. With Time 5 and OutputFill 2, t=4 reads slot 1 and
// t=3 reads slot 0. t=2 gives index -1, and any t of 5 or more gives b<=0, so both are not ready.
// t=-1 means the newest value.
std::pair<int64_t, float> Neuron::doSignalReceive(long t) {
    int64_t time;
    int64_t index = -1;
    float value = 0.0f;
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        const int64_t now = Time.load();
        int64_t b;
        if (t == -1) {
            time = now - 1;
            b = 1;
        } else {
            time = t;
            b = now - t;
        }
        if (b > 0) {
            index = OutputFill - b;
            if (index >= 0) {
                ready = true;
                value = Output[static_cast<size_t>(index)];
            }
        }
    }
    if (!ready) {
        if (System::getVerbosityLevel() > 1)
            std::cerr << "[" << Name << "] Output for time " << time << " is not ready yet" << std::endl;
        return {time, 0.0f};
    }
    // When learned with a nonzero OutputMode, any pattern whose best averaged distance is not
    // below 0.001 yields 0. Mode 2 returns the output stored for the best scope, and other modes
    // return the buffered value.
    if (OutputMode != 0 && Learned) {
        const auto cmp = doComparePattern(0);
        if (!(cmp.second < 0.001f)) return {time, 0.0f};
        if (OutputMode == 2)
            return {time, cmp.first >= 0 && static_cast<size_t>(cmp.first) < ScopeOutputs.size()
                              ? ScopeOutputs[static_cast<size_t>(cmp.first)]
                              : 0.0f};
    }
    return {time, value};
}

// Returns 0 while an entry lacks time t, 2 once the step for t has already advanced Time, and 1
// when it is complete but not yet processed.
int Neuron::getState(long t) const {
    std::lock_guard<std::mutex> lock(StateMutex);
    if (!isComplete(t)) return 0;
    return t < Time.load() ? 2 : 1;
}

// Checks every entry against the current Time, the step that is next to be processed.
std::vector<std::string> Neuron::getWaitingEntries() const {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(StateMutex);
    const int64_t now = Time.load();
    for (const auto& e : Entries)
        if (!e.second->doCheckState(static_cast<long>(now))) out.push_back(e.first);
    return out;
}

// A size of zero or below still gets one slot. Each entry is resized to the same size, and the
// fill restarts at 0.
void Neuron::doReserveSignalBuffer(long n) {
    std::lock_guard<std::mutex> lock(StateMutex);
    const size_t size = n > 0 ? static_cast<size_t>(n) : 1;
    Output.assign(size, 0.0f);
    OutputSize = static_cast<int64_t>(size);
    OutputFill = 0;
    for (auto& e : Entries) e.second->doReserveSignalBuffer(size);
}

int64_t Neuron::getSignalBufferSize() const {
    std::lock_guard<std::mutex> lock(StateMutex);
    return OutputSize;
}

void Neuron::doProcessEntries() {
    std::lock_guard<std::mutex> lock(StateMutex);
    for (auto& e : Entries) e.second->doProcess();
}

// Resets the time for a new run. The receptors are prepared after the lock is released.
void Neuron::doPrepare() {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        Time.store(0);
        for (auto& e : Entries) e.second->doPrepare();
    }
    for (auto& r : Receptors) r->doPrepare();
}

// Locks the receptors and marks the neuron learned, which turns on pattern comparison in
// doSignalReceive.
void Neuron::doFinalize() {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        for (auto& e : Entries) e.second->doFinalize();
    }
    for (auto& r : Receptors) r->doLock();
    Learned = true;
}

// Clears the scope outputs along with learning, so the scope indexes start again from empty.
void Neuron::doReset() {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        Time.store(0);
        for (auto& e : Entries) e.second->doPrepare();
    }
    Learned = false;
    for (auto& r : Receptors) r->doReset();
    ScopeOutputs.clear();
}

void Neuron::setLearned(bool b) {
    Learned = b;
    for (auto& r : Receptors) {
        if (b)
            r->doLock();
        else
            r->doUnlock();
    }
}

// Adds one scope to every receptor and one output value q. This keeps ScopeOutputs[j] aligned with
// scope j.
void Neuron::doCreateNewScope(float q) {
    for (auto& r : Receptors) r->doCreateNewScope();
    ScopeOutputs.push_back(q);
}

void Neuron::doChangeScope(unsigned long n) {
    for (auto& r : Receptors) r->doChangeScope(n);
}

// Averages, for each scope j, the distance from the receptor's scope to its posf. With 2 receptors
// at distances 2 and 4, the value for scope 0 is 1+2=3.
std::pair<int, float> Neuron::doComparePattern(int mode) {
    const size_t n = Receptors.empty() ? 0 : Receptors.front()->getScopesCount();
    CompareScratch.assign(n, 0.0f);
    const float count = static_cast<float>(Receptors.size());
    for (const auto& r : Receptors) {
        const auto& scopes = r->getScopes();
        const Position& posf = r->getPosfRef();
        // A receptor holding more scopes than the first never writes past the
        // n values; structures with unequal scope counts are refused at load.
        const size_t m = scopes.size() < n ? scopes.size() : n;
        for (size_t j = 0; j < m; ++j) {
            const float d = Position::getDistance(scopes[j], posf);
            CompareScratch[j] = d / count + CompareScratch[j];
        }
    }
    if (mode == 1) {
        float sum = 0.0f;
        for (float v : CompareScratch) sum += v;
        return {-1, sum / static_cast<float>(n)};
    }
    if (n == 0) return {-1, -1.0f};
    // A strict less-than keeps the lowest index on ties.
    int best = 0;
    float value = CompareScratch[0];
    for (size_t j = 1; j < n; ++j) {
        if (CompareScratch[j] < value) {
            value = CompareScratch[j];
            best = static_cast<int>(j);
        }
    }
    return {best, value};
}

void Neuron::doCreateNewSynapse(const std::string& entryName, const std::vector<float>& position, float k1, long tl,
                                int type) {
    // The dimension check comes first. An entry name not found adds nothing and raises no error.
    if (position.size() != DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    Entry* entry = findEntry(entryName);
    if (!entry) return;
    auto pos = std::make_shared<Position>(Xm, position);
    entry->doAddSynapse(std::move(pos), Xm, k1, tl, type);
}

namespace {

// Calls place(k, x, y) for count points spread evenly on a circle around the
// first two coordinates of center, starting at angle 0. The angle grows in
// single precision by 360/count degrees per point; sine and cosine are taken
// in double precision, as stored structures expect.
template <typename Place>
void forEachCirclePoint(const std::vector<float>& center, unsigned radius, size_t count, Place place) {
    // count 0 places nothing. With count 4, radius 2 and center (0,0), the points are near (2,0),
    // (0,2), (-2,0) and (0,-2). Only the first two coordinates of center are used.
    if (count == 0) return;
    const float step = static_cast<float>(360.0 / static_cast<double>(count));
    float a = 0.0f;
    double c = 1.0, s = 0.0;
    const double c0 = center.size() > 0 ? center[0] : 0.0;
    const double c1 = center.size() > 1 ? center[1] : 0.0;
    for (size_t k = 0; k < count; ++k) {
        place(k, static_cast<float>(c * radius + c0), static_cast<float>(s * radius + c1));
        // The angle for the next point is computed after each placement, so the first point always
        // sits at angle 0.
        a = a + step;
        const double angle = static_cast<double>(a / 180.0f) * Pi;
        s = std::sin(angle);
        c = std::cos(angle);
    }
}

}  // namespace

// Places one synapse per entry, in entry order. Each position has three values, so DimensionsCount
// must be 3, or the first placement throws.
void Neuron::doCreateNewSynapseCluster(const std::vector<float>& center, unsigned radius, float k1, long tl, int type) {
    const size_t n = Entries.size();
    forEachCirclePoint(center, radius, n, [&](size_t k, float x, float y) {
        const std::string name = Entries[k].first;
        doCreateNewSynapse(name, {x, y, 0.0f}, k1, tl, type);
    });
}

// Each receptor starts with sensitivity 1.0 at the given position.
void Neuron::doCreateNewReceptor(const std::vector<float>& position) {
    if (position.size() != DimensionsCount) throw Error(EX_POSITION_DIMENSIONS);
    const Position pos(Xm, position);
    Receptors.push_back(std::make_unique<Receptor>(&pos, 1.0f));
}

// Places count receptors. The same three-value positions require DimensionsCount 3.
void Neuron::doCreateNewReceptorCluster(const std::vector<float>& center, unsigned radius, unsigned count) {
    forEachCirclePoint(center, radius, count, [&](size_t, float x, float y) { doCreateNewReceptor({x, y, 0.0f}); });
}

std::vector<std::string> Neuron::getEntries() const {
    std::vector<std::string> out;
    out.reserve(Entries.size());
    for (const auto& e : Entries) out.push_back(e.first);
    return out;
}

// Out-of-range indexes throw EX_NEURON_ENTRIES rather than returning null.
Neuron::Entry* Neuron::getEntry(long i) const {
    if (i < 0 || i >= getEntriesCount()) throw Error(EX_NEURON_ENTRIES);
    return Entries[static_cast<size_t>(i)].second.get();
}

// Duplicate names are appended as well, but findEntry only reaches the first of them.
void Neuron::doAddEntryName(const std::string& name) {
    std::lock_guard<std::mutex> lock(StateMutex);
    Entries.emplace_back(name, std::make_unique<Entry>());
}

void Neuron::setEntries(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(StateMutex);
    Entries.clear();
    for (const auto& name : names) Entries.emplace_back(name, std::make_unique<Entry>());
}

// The copy is appended under the new name. A missing source name adds nothing.
void Neuron::doCopyEntry(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(StateMutex);
    if (Entry* e = findEntry(from)) Entries.emplace_back(to, std::make_unique<Entry>(*e));
}

// Only the first matching entry is renamed.
void Neuron::doReplaceEntryName(const std::string& oldName, const std::string& newName) {
    for (auto& e : Entries) {
        if (e.first == oldName) {
            e.first = newName;
            return;
        }
    }
}

void Neuron::doClearEntries() {
    std::lock_guard<std::mutex> lock(StateMutex);
    Entries.clear();
}

Neuron::Receptor* Neuron::getReceptor(long i) const {
    if (i < 0 || i >= getReceptorsCount()) throw Error(EX_NEURON_RECEPTORS);
    return Receptors[static_cast<size_t>(i)].get();
}

unsigned Neuron::getSynapsesCount() const {
    unsigned total = 0;
    for (const auto& e : Entries) total += static_cast<unsigned>(e.second->getSynapsesCount());
    return total;
}

void Neuron::setLambda(float v) {
    for (auto& e : Entries) e.second->setLambda(v);
}

void Neuron::setk1(float v) {
    for (auto& e : Entries) e.second->setk1(v);
}

void Neuron::setk2(float v) {
    for (auto& e : Entries) e.second->setk2(v);
}

void Neuron::setk3(float v) {
    for (auto& r : Receptors) r->setk3(v);
}

}  // namespace zerv
