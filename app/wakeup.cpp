#include "app/wakeup.h"

#include "app/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

namespace {

constexpr std::int64_t NsPerSecond = 1000000000LL;
constexpr std::size_t MaxWakeups = 4;

}  // namespace

Wakeup::Wakeup() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) error_ = errno;
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void Wakeup::notify() const noexcept {
    if (fd_ < 0) return;
    const int saved = errno;  // a signal handler leaves errno as it found it
    const std::uint64_t one = 1;
    // Non-blocking: a counter that is already full stays readable, which is all a waiter needs.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    errno = saved;
}

bool Wakeup::waitFor(std::int64_t ns, std::initializer_list<const Wakeup*> wakeups,
                     const std::function<bool()>& done) {
    const std::int64_t start = clockseam::realMonotonicNs();
    const std::int64_t deadline =
        ns <= 0 ? start : (ns > std::numeric_limits<std::int64_t>::max() - start ? std::numeric_limits<std::int64_t>::max()
                                                                                 : start + ns);
    pollfd fds[MaxWakeups];
    const Wakeup* owners[MaxWakeups];
    nfds_t count = 0;
    bool fallback = false;
    for (const Wakeup* wakeup : wakeups) {
        if (wakeup == nullptr) continue;
        if (!wakeup->valid() || count == MaxWakeups) {
            fallback = true;
            continue;
        }
        owners[count] = wakeup;
        fds[count++] = pollfd{wakeup->fd_, POLLIN, 0};
    }

    for (;;) {
        if (done()) return true;
        const std::int64_t now = clockseam::realMonotonicNs();
        if (now >= deadline) return false;
        std::int64_t remaining = deadline - now;
        if (fallback) remaining = std::min<std::int64_t>(remaining, FallbackSliceMs * 1000000LL);
        const timespec timeout{static_cast<time_t>(remaining / NsPerSecond), static_cast<long>(remaining % NsPerSecond)};
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
        if (::ppoll(fds, count, &timeout, nullptr) <= 0) continue;  // time up, or EINTR: look again
        if (done()) return true;
        // Readable without the condition: drain it so that the wait does not
        // spin on it. A notification that came in between is drained too, so
        // the condition is asked again, and a drained fd that turns out to
        // have carried it is written again for the other waiters.
        bool drained[MaxWakeups] = {};
        for (nfds_t i = 0; i < count; ++i) {
            if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) {
                // Never expected of an eventfd; left out rather than spun on.
                fds[i].fd = -1;
                fallback = true;
            }
            if ((fds[i].revents & POLLIN) == 0) continue;
            std::uint64_t value = 0;
            drained[i] = ::read(fds[i].fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        }
        if (done()) {
            for (nfds_t i = 0; i < count; ++i)
                if (drained[i]) owners[i]->notify();
            return true;
        }
    }
}
