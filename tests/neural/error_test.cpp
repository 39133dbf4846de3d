/*
 * Checks the texts that Error builds from its code and parameters, and the timed wait of Event.
 * Codes 0 to 10 each have their own text. Code 8 prints its two parameters with six decimals, and
 * any code outside the table reads No exception. The Event tests check that a wait consumes a
 * notification sent before it, and that it wakes on one sent from another thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "neural/error.h"
#include "neural/event.h"

namespace zerv {
namespace {

TEST(ErrorTest, TextsOfTheCodeTable) {
    const struct {
        unsigned code;
        const char* text;
    } cases[] = {
        {0, "EX_NEURALNET_NEURONS ~ Out of neuron list"},
        {1, "EX_NEURALNET_INPUT ~ The number of input signals does not match the neural net entries count"},
        {2, "EX_NEURALNET_ENTRIES ~ Out of neural net entries list"},
        {3, "EX_NEURALNET_NEURON_ENTRIES ~ The number of links more than the neuron entries count"},
        {4, "EX_NEURALNET_LINKTYPE ~ Unknown link type"},
        {5, "EX_NEURON_INPUT ~ The number of input signals does not match the neuron entries count"},
        {6, "EX_NEURON_ENTRIES ~ Out of entry list"},
        {7, "EX_NEURON_RECEPTORS ~ Out of receptor list"},
        {9, "EX_POSITION_RANGES ~ Not equal coordinates ranges"},
        {10, "EX_POSITION_DIMENSIONS ~ Not equal space dimensions of positions"},
        {11, "No exception"},
        {4000000000u, "No exception"},
    };
    // Codes 11 and 4000000000 fall outside the table and share the No exception text.
    for (const auto& c : cases) EXPECT_STREQ(Error(c.code).what(), c.text) << "code " << c.code;
    // A default-built Error reads like code 0.
    EXPECT_STREQ(Error().what(), "EX_NEURALNET_NEURONS ~ Out of neuron list");
}

TEST(ErrorTest, OutOfRangeTextUsesFixedSixDecimals) {
    // 12.5 fills both value slots of the range text, and 10 fills the upper bound.
    const Error e(8, {12.5f, 10.0f});
    EXPECT_STREQ(e.what(), "EX_POSITION_OUT_RANGES ~ Coordinates out of range (12.500000 < 0 || 12.500000 > 10.000000)");
    EXPECT_EQ(e.getCode(), 8u);
    ASSERT_EQ(e.getParameters().size(), 2u);
    // An error 8 built without its parameters still has a readable text.
    EXPECT_STREQ(Error(8).what(), "EX_POSITION_OUT_RANGES ~ Coordinates out of range (0.000000 < 0 || 0.000000 > 0.000000)");
    // The text stays valid while the error is copied around.
    const Error copy = e;
    EXPECT_EQ(std::string(copy.what()), std::string(e.what()));
}

TEST(EventTest, TimedWaitConsumesOneNotification) {
    Event event;
    event.doNotifyOne();
    // A pending notification returns at once, long before the limit: the limit
    // is far beyond any pause a busy machine makes.
    const auto start = std::chrono::steady_clock::now();
    // A notification sent before the wait is kept until a wait takes it.
    EXPECT_TRUE(event.doWaitTimed(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
    const auto second = std::chrono::steady_clock::now();
    // The one notification is used up, so this wait runs its full 100 ms; the check uses 95 to
    // allow for timer coarseness.
    EXPECT_FALSE(event.doWaitTimed(100));
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(95));
}

TEST(EventTest, TimedWaitWakesOnNotificationFromAnotherThread) {
    Event event;
    std::thread notifier([&] {
        // The 20 ms pause lets the wait begin before the notification in most runs, so this tests
        // waking rather than a pending notification.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.doNotifyOne();
    });
    EXPECT_TRUE(event.doWaitTimed(5000));
    notifier.join();
}

}  // namespace
}  // namespace zerv
