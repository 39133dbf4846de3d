#pragma once
// The one top-level object of the program. It reads the version, initialises
// the server client, loads the settings, logs the system, creates every
// component and wires them with callbacks, starts the web servers and the
// update check, and runs the processing thread (doProcessLoop).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/assistant.h"
#include "analysis/events.h"
#include "analysis/global_history.h"
#include "analysis/monitor.h"
#include "app/cycle_error_gate.h"
#include "app/loop_timing.h"
#include "app/wakeup.h"
#include "interface/interface.h"
#include "interface/updaterservice.h"
#include "sources/provider.h"

// How a Controller is built beyond its command-line switches. The program
// uses the defaults; tests shorten the rhythm and substitute the provider.
struct ControllerOptions {
    LoopTimingConfig timing;
    // Creates the provider; the Linux provider when empty.
    std::function<std::unique_ptr<Provider>()> makeProvider;
    // Asks the application's main loop to end; when empty the application
    // object given to the constructor is asked.
    std::function<void()> requestExit;
    // Port of the internal web server; tests give 0 (a free port).
    int internalWebPort = Interface::InternalPort;
};

// The program's own CPU and memory use, read from the process JSON.
struct ProfilerMetrics {
    std::int64_t memoryKb = 0;  // resident size in kB
    float cpu = 0.0f;           // percent
};

class Controller {
public:
    // The newest event records kept for the notification list.
    static constexpr std::size_t NotificationLimit = 300;

    // app: the application object (a wxAppConsole whose Exit may be called from
    // any thread); the stop path asks it to end its main loop. silent and srv
    // are accepted and ignored.
    Controller(void* app, bool silent, bool debug, bool srv);
    Controller(void* app, bool silent, bool debug, bool srv, ControllerOptions options);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The processing thread's body; returns through the stop path only.
    void doProcessLoop();
    // Asks the processing loop to stop: it wakes at once when it waits, and
    // ends once a cycle under way is done.
    void doRequestStop();

    // Looks up the program's own entry (its executable path, backslashes made
    // slashes) in the process JSON; zeros when absent or of another type.
    static ProfilerMetrics getProfilerMetrics(const nlohmann::json& processes);
    static ProfilerMetrics getProfilerMetrics(const nlohmann::json& processes, const std::string& ownPath);

private:
    friend struct ControllerProbe;  // tests reach the wiring through it

    // The callbacks that wire the components; each looks its target up when called.
    MonitorDataCallback makeOnMonitorData();
    GenerateEventCallback makeOnGenerateEvent();
    ParameterInfoCallback makeOnParameterInfo();
    NewEventCallback makeOnNewEvent();
    BoardItemsCallback makeOnBoardItems();
    BoardItemsCallback makeOnBoardItemUpdate();

    void doStartWebCommon();
    void doStartUpdateCheck();
    bool isStopping() const;
    // Sleeps up to ms, woken at once by a stop request of this Controller or
    // of the process; true when the loop is to stop.
    bool doWaitForStop(std::int64_t ms) const;
    // One processing cycle; returns its processing time in milliseconds.
    std::int64_t doProcessCycle(LoopTiming& timing, bool active);
    // The system-event step of a cycle: read, analyse and store, then commit
    // the journal position.
    void doReadSystemEvents();
    void doLogCycleFailure(const std::string& what);
    // Runs one step of a cycle; an exception it lets out is logged, not rethrown.
    bool doGuarded(const std::function<void()>& step);

    std::unique_ptr<Interface> interface;
    std::unique_ptr<Provider> provider;
    std::unique_ptr<Monitor> monitor;
    std::shared_ptr<EventManager> eventManager;
    std::shared_ptr<Assistant> assistant;
    std::shared_ptr<GlobalHistory> globalHistory;
    std::thread processingThread;
    std::atomic<bool> stopFlag{false};
    // Notified after stopFlag is set, so that the waiting loop looks at once.
    Wakeup stopWakeup;
    std::string version;
    bool serverOk = false;
    bool firstStart = false;
    std::vector<std::string> notifications;

    void* app;
    bool debug;
    ControllerOptions options;
    // Set by the destructor: the loop then ends without asking the app to exit.
    std::atomic<bool> destroying{false};
    // Target of the update check's callback, which may run after this
    // Controller is gone; the destructor clears it.
    struct UpdateSink;
    std::shared_ptr<UpdateSink> updateSink;
    CycleErrorGate errorGate;
};
