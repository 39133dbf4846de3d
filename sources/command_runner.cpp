#include "sources/command_runner.h"

#include <cerrno>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace command_runner {

namespace {

using Clock = std::chrono::steady_clock;

// Children that did not end within a moment of being killed (a tool stuck
// in a driver call cannot die until the call returns). They are collected by
// later runs instead of blocking this one.
std::mutex& strayMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<pid_t>& strays() {
    static std::vector<pid_t> children;
    return children;
}

void collectStrays() {
    std::lock_guard<std::mutex> lock(strayMutex());
    std::vector<pid_t>& children = strays();
    for (auto it = children.begin(); it != children.end();) {
        const pid_t done = ::waitpid(*it, nullptr, WNOHANG);
        it = done == 0 ? std::next(it) : children.erase(it);
    }
}

// Kills the child's process group (the tool and anything it started) and
// waits a moment for it; a child that is still there is left for later runs.
void killAndReap(pid_t child) {
    ::kill(-child, SIGKILL);
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return;
        if (Clock::now() >= giveUp) break;
        ::usleep(1000);
    }
    std::lock_guard<std::mutex> lock(strayMutex());
    strays().push_back(child);
}

}  // namespace

bool run(const std::vector<std::string>& argv, std::string& output, const Limits& limits) {
    output.clear();
    if (argv.empty() || argv.front().empty()) return false;
    collectStrays();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The tool starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a timeout kills all of it
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    bool failed = false;
    char block[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            failed = true;  // still writing, or holding its output open, at the deadline
            break;
        }
        pollfd wait{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            failed = true;
            break;
        }
        const ssize_t n = ::read(pipeFds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;  // the tool closed its output
        if (output.size() + static_cast<std::size_t>(n) > limits.maxOutputBytes) {
            failed = true;
            break;
        }
        output.append(block, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);

    int status = 0;
    if (failed) {
        killAndReap(child);
    } else {
        // Output closed: the tool is ending; give it what is left of the timeout.
        for (;;) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) break;
            if (done < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            if (Clock::now() >= deadline) {
                killAndReap(child);
                failed = true;
                break;
            }
            ::usleep(1000);
        }
    }
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output.clear();
        return false;
    }
    return true;
}

}  // namespace command_runner
