// The wakeable wait: a notification ends it at once when its condition holds,
// and anything else (an interrupting signal, a notification without the
// condition) leaves it sleeping for the rest of its time without spinning.
#include "app/wakeup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t Ms = 1000000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(Wakeup, NotifiedConditionEndsALongWaitAtOnce) {
    Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        wakeup.notify();
    });
    const auto start = Clock::now();
    EXPECT_TRUE(Wakeup::waitFor(600000 * Ms, {&wakeup}, [&] { return stop.load(); }));
    EXPECT_LT(secondsSince(start), 10.0);
    stopper.join();

    // Once the condition holds every later wait returns at once, without sleeping.
    const auto again = Clock::now();
    EXPECT_TRUE(Wakeup::waitFor(600000 * Ms, {&wakeup}, [&] { return stop.load(); }));
    EXPECT_TRUE(Wakeup::waitFor(0, {&wakeup}, [&] { return stop.load(); }));
    EXPECT_LT(secondsSince(again), 10.0);
}

TEST(Wakeup, WaitsOnEveryWakeupItIsGiven) {
    Wakeup own, shared;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        shared.notify();
    });
    EXPECT_TRUE(Wakeup::waitFor(600000 * Ms, {&own, &shared}, [&] { return stop.load(); }));
    stopper.join();
}

TEST(Wakeup, ZeroOrNegativeTimeOnlyAsksTheCondition) {
    Wakeup wakeup;
    int asked = 0;
    EXPECT_FALSE(Wakeup::waitFor(0, {&wakeup}, [&] { return ++asked, false; }));
    EXPECT_FALSE(Wakeup::waitFor(-5, {&wakeup}, [&] { return ++asked, false; }));
    EXPECT_EQ(asked, 2);
}

// Notifications without the condition (here stale ones, as a forked child's
// would be) are drained: the wait sleeps its whole time, asking the
// condition a handful of times rather than spinning on a readable eventfd.
TEST(Wakeup, NotificationWithoutTheConditionSleepsOnForTheRest) {
    Wakeup wakeup;
    for (int i = 0; i < 3; ++i) wakeup.notify();
    std::atomic<int> asked{0};
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wakeup.notify();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(Wakeup::waitFor(300 * Ms, {&wakeup}, [&] { return ++asked, false; }));
    EXPECT_GE(secondsSince(start), 0.3);
    late.join();
    EXPECT_LE(asked.load(), 10);
}

void ignoreSignal(int) {}

TEST(Wakeup, InterruptingSignalSleepsOnForTheRest) {
    struct sigaction action {}, previous{};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    Wakeup wakeup;
    std::atomic<int> asked{0};
    std::atomic<bool> waiting{true};
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 5 && waiting; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (waiting) pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(Wakeup::waitFor(400 * Ms, {&wakeup}, [&] { return ++asked, false; }));
    waiting = false;
    EXPECT_GE(secondsSince(start), 0.4);
    interrupter.join();
    EXPECT_LE(asked.load(), 20);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
