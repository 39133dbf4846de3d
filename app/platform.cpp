#include "app/platform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

// Set by a signal handler and read by any thread: a lock-free atomic of
// sig_atomic_t width, so both uses are well defined. Never cleared.
std::atomic<std::int32_t> StopFlag{0};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the stop flag must be usable in a signal handler");

// Wakes the threads that wait for a stop. Made before main (the handlers are
// installed from main) and never destroyed, so a signal that arrives while the
// process ends still writes to its own eventfd, never to a reused descriptor.
const Wakeup* const StopWakeup = new Wakeup();

void doProcinfoSignalHandler(int /*signal*/) {
    StopFlag.store(1);
    StopWakeup->notify();
}

}  // namespace

bool Platform::doPopenRead(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return false;
    char block[4096];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, pipe);
        if (n == 0) break;
        output.append(block, n);
    }
    ::pclose(pipe);
    return true;
}

void Platform::doInstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = doProcinfoSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the program the same orderly way, unless the
    // program was started with SIGHUP ignored (nohup and the like): then it
    // stays ignored, so that the program outlives the terminal as asked.
    struct sigaction inherited {};
    if (::sigaction(SIGHUP, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

void Platform::doIgnoreBrokenPipes() {
    // A console or pipe that is gone must not end the program: writes to it
    // fail with EPIPE instead, and the log file goes on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool Platform::isStopRequested() { return StopFlag.load() != 0; }

void Platform::doRequestStop() {
    StopFlag.store(1);
    StopWakeup->notify();
}

const Wakeup& Platform::stopWakeup() { return *StopWakeup; }

bool Platform::doSleepInterruptible(double seconds) {
    // Up to about 292 years in nanoseconds; anything longer sleeps that long.
    const double ns = seconds * 1e9;
    const std::int64_t wait = !(ns > 0) ? 0 : ns >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                             : static_cast<std::int64_t>(ns);
    return !Wakeup::waitFor(wait, {StopWakeup}, [] { return isStopRequested(); });
}

void Platform::getTerminalSize(int& rows, int& columns) {
    rows = 0;
    columns = 0;
    winsize size{};
    if (::ioctl(1, TIOCGWINSZ, &size) == 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
}

bool Platform::isStdoutTty() { return ::isatty(1) == 1; }

void Platform::doInitTerminal() {}
