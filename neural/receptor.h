#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "neural/neuron.h"
#include "neural/position.h"

namespace zerv {

// A movable point of the neuron's space with its stored reference positions
// ("scopes"). While unlocked (learning) it moves its current scope; while
// locked (recognition) it moves the working position Posf.
class Neuron::Receptor {
public:
    Receptor();
    Receptor(const Position* p, float k3);
    Receptor(const Receptor& other);
    Receptor& operator=(const Receptor&) = delete;

    void doCreateNewScope();
    void doChangeScope(unsigned long n);
    void doLock() { Locked = true; }
    void doUnlock() { Locked = false; }
    bool isLocked() const { return Locked; }
    void doPrepare();
    void doReset();
    void setPos(const Position* p);
    void setFi(float f);
    void doUpdatePos(const Position* shift);
    void doUpdateSensitivityValue();
    bool doCheckActive() const { return Fi >= Rs; }
    void doSavePos();

    // The position the step moves: Posf while locked, else the current scope
    // (Posf too when no scope exists, so a reset receptor is never left dangling).
    Position& getActivePos();

    Position* getPos();  // current scope, whatever the lock; null without scopes
    Position* getPos0() { return &Pos0; }
    Position* getPosf() { return &Posf; }
    const Position& getPosfRef() const { return Posf; }
    std::vector<Position*> getCP() const;
    std::vector<Position*> getCPf() const;
    std::vector<Position*> getReferencePosScopes();
    const std::vector<Position>& getScopes() const { return ReferencePosScopes; }
    size_t getScopesCount() const { return ReferencePosScopes.size(); }
    uint64_t getScopeIndex() const { return ScopeIndex; }
    float getRs() const { return Rs; }
    float getSensitivityValue() const { return Rs; }
    float getk3() const { return k3; }
    float getFi() const { return Fi; }
    float getdFi() const { return dFi; }
    float getL() const { return L; }
    float getLf() const { return Lf; }
    void setRs(float v) { Rs = v; }
    void setk3(float v) { k3 = v; }

private:
    std::vector<std::shared_ptr<Position>> CP;
    std::vector<std::shared_ptr<Position>> CPf;
    std::vector<Position> ReferencePosScopes;
    Position Pos0;
    Position Posf;
    float k3 = 0;
    float Rs = 0.01f;
    bool Locked = false;
    float L = 0;
    float Lf = 0;
    float Fi = 0;
    float dFi = 0;
    uint64_t ScopeIndex = 0;
};

}  // namespace zerv
