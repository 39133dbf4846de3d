/*
 * Counts failures by their exact text. onFailure resets the good-cycle streak and says what to
 * log, and onSuccess forgets every count after forgetAfter_ good cycles in a row.
 */
#include "app/cycle_error_gate.h"

std::string CycleErrorGate::onFailure(const std::string& what) {
    goodCycles_ = 0;
    auto it = counts_.find(what);
    if (it == counts_.end()) {
        // Failures whose text changes every time would otherwise pile up.
        if (counts_.size() >= MaxKinds) counts_.clear();
        counts_.emplace(what, 1);
        return what;
    }
    ++it->second;
    // With repeatEvery_ 720, counts 720 and 1440 are logged and counts 2 to 719 return "". The
    // first occurrence was already returned by the emplace branch.
    if (it->second % repeatEvery_ != 0) return std::string();
    return what + " (repeated " + std::to_string(it->second) + " times)";
}

void CycleErrorGate::onSuccess() {
    if (counts_.empty()) return;
    if (++goodCycles_ < forgetAfter_) return;
    counts_.clear();
    goodCycles_ = 0;
}
