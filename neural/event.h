#pragma once

#include <condition_variable>
#include <mutex>

namespace zerv {

// Wake-up primitive: a pending-notification flag guarded by a mutex.
class Event {
public:
    // Sets the flag and wakes one waiter.
    void doNotifyOne();
    // Waits until the flag is set or ms milliseconds have passed (monotonic clock).
    // Returns whether the flag was set; clears it in both cases.
    bool doWaitTimed(int ms);
    // Waits for one wake-up without looking at the flag first; returns and clears the flag.
    bool doWait();

private:
    std::mutex Mutex;
    std::condition_variable Condition;
    bool Pending = false;
};

}  // namespace zerv
