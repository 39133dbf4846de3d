#include "app/cycle_error_gate.h"

#include <gtest/gtest.h>

namespace {

TEST(CycleErrorGate, RepeatedFailureIsThinnedOutAndNewOnesPass) {
    CycleErrorGate gate(3, 4);
    EXPECT_EQ(gate.onFailure("journal"), "journal");
    EXPECT_EQ(gate.onFailure("journal"), "");
    EXPECT_EQ(gate.onFailure("journal"), "journal (repeated 3 times)");
    EXPECT_EQ(gate.onFailure("json"), "json");  // a different failure is logged at once
    // Two failures taking turns are each counted on their own: neither is new again.
    EXPECT_EQ(gate.onFailure("journal"), "");
    EXPECT_EQ(gate.onFailure("json"), "");
}

TEST(CycleErrorGate, FailureOnEveryFewCyclesWithGoodCyclesBetweenStaysThinnedOut) {
    // A journal that cannot be opened fails on its read cycles only; the cycles
    // between succeed. The log must not get a line per read.
    CycleErrorGate gate(720, 720);
    int logged = 0;
    for (int read = 0; read < 2000; ++read) {
        if (!gate.onFailure("journal cannot be opened").empty()) ++logged;
        gate.onSuccess();
        gate.onSuccess();
    }
    EXPECT_EQ(logged, 1 + 2);  // the first, then the 720th and the 1440th
}

TEST(CycleErrorGate, FailureIsNewAgainAfterALongRunOfGoodCycles) {
    CycleErrorGate gate(3, 4);
    EXPECT_EQ(gate.onFailure("journal"), "journal");
    for (int i = 0; i < 3; ++i) gate.onSuccess();
    EXPECT_EQ(gate.onFailure("journal"), "");  // three good cycles are not yet a recovery
    for (int i = 0; i < 4; ++i) gate.onSuccess();
    EXPECT_EQ(gate.onFailure("journal"), "journal");
}

TEST(CycleErrorGate, ManyDifferentFailuresKeepItsMemoryBounded) {
    CycleErrorGate gate(3, 4);
    for (int i = 0; i < 10000; ++i) EXPECT_EQ(gate.onFailure("error " + std::to_string(i)), "error " + std::to_string(i));
    EXPECT_LE(gate.trackedKinds(), CycleErrorGate::MaxKinds);
}

}  // namespace
