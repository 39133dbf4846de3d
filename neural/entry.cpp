/*
 * Buffers the inputs of one entry and feeds them to its synapses in time order. Processed counts
 * the steps already fed and tIn is the time of the last input; their difference locates the next
 * value in the buffer. doPrepare starts a new run by resetting both.
 */
#include "neural/entry.h"

#include "neural/computer.h"

namespace zerv {

Neuron::Entry::Entry() : Buffer(1, 0.0f) {}

// Copies the synapses deeply but not the buffer or the counters, so the copy starts with an empty
// one-value buffer.
Neuron::Entry::Entry(const Entry& other) : Buffer(1, 0.0f) {
    Synapses.reserve(other.Synapses.size());
    for (const auto& s : other.Synapses) Synapses.push_back(std::make_unique<Synapse>(*s));
}

void Neuron::Entry::doIn(float x, long t) {
    if (BufferFill < BufferSize) {
        Buffer[static_cast<size_t>(BufferFill)] = x;
        ++BufferFill;
    } else {
        Buffer[0] = x;
        // A full buffer starts over at index 0 and drops the earlier values.
        BufferFill = 1;
    }
    tIn = t;
}

int64_t Neuron::Entry::pendingIndex() const {
    const int64_t d = tIn - Processed + 1;
    if (d <= 0 || BufferFill - d < 0) return -1;
    // d is the number of inputs not yet fed. For example, fill 2, tIn 1 and Processed 0 give d=2
    // and index 0. When more inputs are pending than the buffer holds, the result is -1.
    return BufferFill - d;
}

void Neuron::Entry::doProcess() {
    const int64_t index = pendingIndex();
    if (index < 0) return;
    const float value = Buffer[static_cast<size_t>(index)];
    // A synapse whose Tl is still ahead of the steps already fed receives 0 instead of the value.
    for (auto& s : Synapses) s->doIn(s->getTl() > Processed ? 0.0f : value);
    ++Processed;
}

float Neuron::Entry::getIn() {
    const int64_t index = pendingIndex();
    if (index < 0) return 0.0f;
    ++Processed;
    return Buffer[static_cast<size_t>(index)];
}

void Neuron::Entry::doPrepare() {
    Processed = 0;
    tIn = -1;
    for (auto& s : Synapses) s->doReset();
}

void Neuron::Entry::doFinalize() {
    for (auto& s : Synapses) s->doReset();
}

void Neuron::Entry::doRollback() {
    for (auto& s : Synapses) s->doRollback();
}

void Neuron::Entry::doReserveSignalBuffer(unsigned long n) {
    // A buffer of no element could never hold an input; keep room for one.
    Buffer.assign(n > 0 ? n : 1, 0.0f);
    BufferSize = static_cast<int64_t>(Buffer.size());
    BufferFill = 0;
}

void Neuron::Entry::doAddSynapse(std::shared_ptr<Position> pos, unsigned xm, float k1, long tl, int type) {
    Synapses.push_back(std::make_unique<Synapse>(std::move(pos), k1, Computer::getLambdaValue(xm), tl, type));
}

void Neuron::Entry::setLambda(float v) {
    for (auto& s : Synapses) s->setLambda(v);
}

void Neuron::Entry::setk1(float v) {
    for (auto& s : Synapses) s->setk1(v);
}

void Neuron::Entry::setk2(float v) {
    for (auto& s : Synapses) s->setk2(v);
}

}  // namespace zerv
