/*
 * Implements receptor movement and bookkeeping. Each constructor seeds one scope from Pos0, and a
 * step moves whichever position getActivePos selects. doSavePos stores a snapshot of that position
 * in CP or CPf, depending on the lock.
 */
#include "neural/receptor.h"

#include "neural/computer.h"

namespace zerv {

Neuron::Receptor::Receptor() { doCreateNewScope(); }

Neuron::Receptor::Receptor(const Position* p, float k3v) : Pos0(*p), Posf(*p), k3(k3v) { doCreateNewScope(); }

Neuron::Receptor::Receptor(const Receptor& other)
    : CP(other.CP),
      CPf(other.CPf),
      Pos0(other.Pos0),
      Posf(other.Posf),
      k3(other.k3),
      Rs(other.Rs),
      Locked(other.Locked),
      L(other.L),
      Lf(other.Lf) {
    // Scopes, Fi, dFi and ScopeIndex are not copied: the copy starts with one scope made from
    // Pos0, while CP and CPf share the source's snapshots.
    doCreateNewScope();
}

void Neuron::Receptor::doCreateNewScope() {
    // Pushing may reallocate the scope vector, which invalidates pointers handed out earlier by
    // getPos or getReferencePosScopes.
    ReferencePosScopes.push_back(Pos0);
    ScopeIndex = ReferencePosScopes.size() - 1;
}

void Neuron::Receptor::doChangeScope(unsigned long n) {
    if (ReferencePosScopes.empty()) {
        ScopeIndex = 0;
        return;
    }
    // The index is clamped: with 3 scopes, n 7 selects index 2.
    ScopeIndex = n < ReferencePosScopes.size() ? n : ReferencePosScopes.size() - 1;
}

Position& Neuron::Receptor::getActivePos() {
    if (Locked || ScopeIndex >= ReferencePosScopes.size()) return Posf;
    return ReferencePosScopes[ScopeIndex];
}

Position* Neuron::Receptor::getPos() {
    return ScopeIndex < ReferencePosScopes.size() ? &ReferencePosScopes[ScopeIndex] : nullptr;
}

void Neuron::Receptor::doPrepare() {
    CPf.clear();
    Rs = 0.01f;
    Lf = 0;
    Fi = 0;
    dFi = 0;
    getActivePos().setPosition(&Pos0);
}

void Neuron::Receptor::doReset() {
    CPf.clear();
    // With no scopes left, getActivePos falls back to Posf and getPos returns null until
    // doCreateNewScope runs.
    ReferencePosScopes.clear();
    Rs = 0.01f;
    Lf = 0;
    Fi = 0;
    dFi = 0;
    Posf.setPosition(&Pos0);
    Locked = false;
}

void Neuron::Receptor::setPos(const Position* p) { getActivePos().setPosition(p); }

void Neuron::Receptor::setFi(float f) {
    // For example, Fi 0.2 followed by setFi(0.5) gives dFi 0.3.
    dFi = f - Fi;
    Fi = f;
}

void Neuron::Receptor::doUpdatePos(const Position* shift) {
    Position& active = getActivePos();
    // The distance is added before doAdd, so a shift that throws the range error has still grown L
    // or Lf.
    const float d = Position::getDistance(&active, shift);
    if (Locked)
        Lf += d;
    else
        L += d;
    active.doAdd(shift);
}

void Neuron::Receptor::doUpdateSensitivityValue() { Rs = Computer::getRcValue(k3, Rs, Fi, dFi); }

void Neuron::Receptor::doSavePos() {
    auto copy = std::make_shared<Position>(getActivePos());
    if (Locked)
        CPf.push_back(std::move(copy));
    else
        CP.push_back(std::move(copy));
}

std::vector<Position*> Neuron::Receptor::getCP() const {
    std::vector<Position*> out;
    for (const auto& p : CP) out.push_back(p.get());
    return out;
}

std::vector<Position*> Neuron::Receptor::getCPf() const {
    std::vector<Position*> out;
    for (const auto& p : CPf) out.push_back(p.get());
    return out;
}

std::vector<Position*> Neuron::Receptor::getReferencePosScopes() {
    std::vector<Position*> out;
    for (auto& p : ReferencePosScopes) out.push_back(&p);
    return out;
}

}  // namespace zerv
