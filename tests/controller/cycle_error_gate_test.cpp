#include "app/cycle_error_gate.h"

#include <gtest/gtest.h>

namespace {

TEST(CycleErrorGate, RepeatedFailureIsThinnedOutAndNewOnesPass) {
    CycleErrorGate gate(3);
    EXPECT_EQ(gate.onFailure("journal"), "journal");
    EXPECT_EQ(gate.onFailure("journal"), "");
    EXPECT_EQ(gate.onFailure("journal"), "journal (repeated 3 times)");
    EXPECT_EQ(gate.onFailure("json"), "json");  // a different failure is logged at once
    EXPECT_EQ(gate.onFailure("journal"), "journal");
    gate.onSuccess();
    EXPECT_EQ(gate.onFailure("journal"), "journal");  // after a good cycle it is new again
}

}  // namespace
