#include "app/cycle_error_gate.h"

std::string CycleErrorGate::onFailure(const std::string& what) {
    if (what != last_ || repeats_ == 0) {
        last_ = what;
        repeats_ = 1;
        return what;
    }
    ++repeats_;
    if (repeats_ % repeatEvery_ != 0) return std::string();
    return what + " (repeated " + std::to_string(repeats_) + " times)";
}

void CycleErrorGate::onSuccess() {
    last_.clear();
    repeats_ = 0;
}
