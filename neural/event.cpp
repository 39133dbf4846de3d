/*
 * Lets one thread wake another through a flag held under a mutex: doNotifyOne sets the flag, and
 * both waits clear it.
 */
#include "neural/event.h"

#include <chrono>

namespace zerv {

void Event::doNotifyOne() {
    std::lock_guard<std::mutex> lock(Mutex);
    Pending = true;
    Condition.notify_one();
}

bool Event::doWaitTimed(int ms) {
    std::unique_lock<std::mutex> lock(Mutex);
    const bool set =
        Condition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), [this] { return Pending; });
    Pending = false;
    return set;
}

bool Event::doWait() {
    std::unique_lock<std::mutex> lock(Mutex);
    // There is no predicate here, so this can return on a spurious wake-up, and then it returns
    // false unless the flag was set.
    Condition.wait(lock);
    const bool set = Pending;
    Pending = false;
    return set;
}

}  // namespace zerv
