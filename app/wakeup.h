#pragma once
// A wakeable wait. A thread sleeps in Wakeup::waitFor until a time has passed
// or until its condition (a stop flag) holds; whoever sets the flag calls
// notify() on a Wakeup the sleeper waits on, and the sleeper looks at the
// condition again at once. The wakeup is an eventfd: notify() is one write(),
// safe in a signal handler, so a thread that has nothing to do costs no
// wakeups at all.
//
// The flags are the truth, a notification only says "look again": a wake
// without the condition (a signal that interrupts the wait, a notification
// written by a process forked from this one, which shares the eventfd) is
// drained, and the wait goes on for the rest of its time.
#include <cstdint>
#include <functional>
#include <initializer_list>

class Wakeup {
public:
    // Without an eventfd (the process is out of descriptors) the waits look at
    // their condition every FallbackSliceMs instead.
    static constexpr int FallbackSliceMs = 100;

    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Wakes every thread waiting on this Wakeup; async-signal-safe. Set the
    // flag the waiters look at first.
    void notify() const noexcept;
    // False when no eventfd could be made (errno of that attempt in error()).
    bool valid() const noexcept { return fd_ >= 0; }
    int error() const noexcept { return error_; }

    // Sleeps up to ns nanoseconds on the monotonic clock, ending early once
    // done() holds; done() is asked before the sleep and whenever one of the
    // wakeups is notified or a signal interrupts the sleep. True when done()
    // held, false when the time ran out.
    static bool waitFor(std::int64_t ns, std::initializer_list<const Wakeup*> wakeups,
                        const std::function<bool()>& done);

private:
    int fd_ = -1;
    int error_ = 0;
};
