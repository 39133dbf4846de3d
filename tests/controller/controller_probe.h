#pragma once
// Test access to a Controller's wiring: its interface, its notification list
// and the callbacks it hands its components.
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/controller.h"

struct ControllerProbe {
    static Interface& interface(Controller& c) { return *c.interface; }
    static const std::vector<std::string>& notifications(const Controller& c) { return c.notifications; }
    static EventManager& eventManager(Controller& c) { return *c.eventManager; }
    static GenerateEventCallback onGenerateEvent(Controller& c) { return c.makeOnGenerateEvent(); }
    static NewEventCallback onNewEvent(Controller& c) { return c.makeOnNewEvent(); }
    static ParameterInfoCallback onParameterInfo(Controller& c) { return c.makeOnParameterInfo(); }
    // Runs one processing cycle on the calling thread; only while the
    // Controller's own loop is idle (idleTiming).
    static std::int64_t runCycle(Controller& c, LoopTiming& timing) { return c.doProcessCycle(timing, true); }
};

namespace talvoro_test {

// Polls the condition until it holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True while this process's processing thread is blocked in its wait (the
// ppoll of Wakeup::waitFor), as the kernel shows it in /proc.
inline bool isProcessingThreadWaiting() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name, call;
        std::ifstream(task.path() / "comm") >> name;
        if (name != "processing") continue;
        std::ifstream(task.path() / "syscall") >> call;
        if (call == std::to_string(SYS_ppoll)) return true;
    }
    return false;
}

// A fast rhythm: a cycle every 5 ms, the journal every 15 ms.
inline LoopTimingConfig fastTiming() {
    LoopTimingConfig timing;
    timing.startDelayMs = 0;
    timing.tickMs = 1;
    timing.activeMs = 5;
    timing.inactiveMs = 8;
    timing.eventEveryMs = 15;
    return timing;
}

// A rhythm whose first cycle never comes within a test.
inline LoopTimingConfig idleTiming() {
    LoopTimingConfig timing;
    timing.startDelayMs = 600000;
    return timing;
}

}  // namespace talvoro_test
