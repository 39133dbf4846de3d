#include "app/controller.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <exception>
#include <mutex>

#include <wx/app.h>

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/os_description.h"
#include "app/platform.h"
#include "app/settings_service.h"
#include "app/utilities.h"
#include "interface/serverinterface.h"
#include "interface/web_routes.h"
#include "sources/provider_linux.h"

namespace Utilities {
// Start of the current processing cycle on the monotonic clock, in
// milliseconds; used by the processing thread only.
static std::int64_t TimeStamp = 0;
}  // namespace Utilities

namespace {

const int LogLevel = 4;

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A resident size read as a 64-bit integer; 0 when the value is no number or
// lies outside that range (a float such as 1e30 must not wrap into garbage).
std::int64_t residentKb(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                          : 0;
    }
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        // 2^63 itself is out of range; every double below it converts exactly.
        if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<std::int64_t>(v);
    }
    return 0;
}

nlohmann::json boardOptions() { return nlohmann::json{{"state", "0"}, {"value", 1.5}}; }

}  // namespace

struct Controller::UpdateSink {
    std::mutex mutex;
    Interface* target = nullptr;
};

Controller::Controller(void* app_, bool silent, bool debug_, bool srv)
    : Controller(app_, silent, debug_, srv, ControllerOptions()) {}

Controller::Controller(void* app_, bool /*silent*/, bool debug_, bool /*srv*/, ControllerOptions options_)
    : app(app_), debug(debug_), options(std::move(options_)), updateSink(std::make_shared<UpdateSink>()) {
    stopFlag.store(false);

    const std::vector<std::string> versionRecords = CacheService::doRead("version", "etc", false, true, false);
    if (versionRecords.empty()) {
        Utilities::Log("controller", {"Error detecting version"}, 0, LogLevel);
    } else {
        version = versionRecords.front();
        Utilities::Log("talvoro", {"Talvoro - by Bramblex Group -", version}, 2, LogLevel);
    }

    serverOk = ServerInterface::doInitInterface(Utilities::AppDir(), version);
    if (!serverOk) Utilities::Log("controller", {"Error init server interface"}, 0, LogLevel);

    SettingsService::doLoad();

    Utilities::Log("controller", {"OS info:", describeOperatingSystem()}, 2, LogLevel);

    firstStart = CacheService::doCacheRead("first-start").empty();
    if (firstStart) CacheService::doCacheWrite("first-start", {"first-start"});
    Utilities::Log("controller", {"First start:", firstStart ? "1" : "0"}, 2, LogLevel);

    interface = std::make_unique<Interface>(serverOk, version);
    provider = options.makeProvider ? options.makeProvider() : std::make_unique<ProviderLinux>();
    monitor = std::make_unique<Monitor>(makeOnMonitorData(), makeOnGenerateEvent(), makeOnParameterInfo());
    eventManager = std::make_shared<EventManager>(makeOnNewEvent());
    assistant = std::make_shared<Assistant>(makeOnBoardItems(), makeOnBoardItemUpdate());
    globalHistory = std::make_shared<GlobalHistory>();

    interface->setInternalPort(options.internalWebPort);
    interface->doInitWebInternal(firstStart, assistant, eventManager);
    doStartWebCommon();
    {
        std::lock_guard<std::mutex> lock(updateSink->mutex);
        updateSink->target = interface.get();
    }
    try {
        doStartUpdateCheck();

        if (EventManager::isUnseenEvents()) interface->setUnreadEvents(true);
        interface->doApplyEventList(eventManager->getEventListShared());
        assistant->doLoadBoardItems();

        processingThread = std::thread([this] { doProcessLoop(); });
    } catch (...) {
        // The update check may outlive a start-up that fails from here on.
        std::lock_guard<std::mutex> lock(updateSink->mutex);
        updateSink->target = nullptr;
        throw;
    }
}

Controller::~Controller() {
    // The program's own shutdown reaches this point only after the loop has
    // ended; stopping here as well means a Controller destroyed while its loop
    // still runs (start-up failure after the thread, tests) cannot hang.
    destroying.store(true);
    doRequestStop();
    if (processingThread.joinable()) processingThread.join();
    // A check or install still asking the server ends its request at once.
    UpdaterService::doStop();
    std::lock_guard<std::mutex> lock(updateSink->mutex);
    updateSink->target = nullptr;
}

MonitorDataCallback Controller::makeOnMonitorData() {
    return [this](const std::string& text, float value) { interface->doApplyMonitorData(text, value); };
}

GenerateEventCallback Controller::makeOnGenerateEvent() {
    return [this](int level, const std::string& hwName, const std::string& hwType, const nlohmann::json& info) {
        eventManager->doGenerateEvent(level, hwName, hwType, info);
    };
}

ParameterInfoCallback Controller::makeOnParameterInfo() {
    return [this](const std::string& hwName, const std::string& group, const std::string& name, float value,
                  float deviation, int level) {
        globalHistory->doAttachParameterInfo(hwName, group, name, value, deviation, level);
    };
}

NewEventCallback Controller::makeOnNewEvent() {
    return [this](const std::string& record) {
        interface->doApplyEventList(eventManager->getEventListShared());
        interface->doApplyEventData(record);
        notifications.push_back(record);
        if (notifications.size() > NotificationLimit)
            notifications.erase(notifications.begin(),
                                notifications.begin() + static_cast<std::ptrdiff_t>(notifications.size() -
                                                                                    NotificationLimit));
    };
}

BoardItemsCallback Controller::makeOnBoardItems() {
    return [this](const std::string& text) { interface->doApplyAssistantData(text, boardOptions()); };
}

BoardItemsCallback Controller::makeOnBoardItemUpdate() {
    return [this](const std::string& text) { interface->doUpdateAssistantData(text, boardOptions()); };
}

void Controller::doStartWebCommon() {
    // A setting of the wrong type or a port number out of range must not stop
    // the program: the LAN server then stays off and the reason is logged.
    try {
        const nlohmann::json settings = SettingsService::getData();
        if (!settings.is_object()) return;
        auto appSettings = settings.find("app_settings");
        if (appSettings == settings.end() || !appSettings->is_object()) return;
        // Off unless switched on; read as the settings route reads it (a boolean
        // or a number within the int range, the port a text).
        const std::optional<webroutes::WebSettings> web = webroutes::readWebSettings(*appSettings);
        if (!web) {
            Utilities::Log("controller",
                           {"Error starting web interface:", "web_interface_enable or web_interface_port has a wrong type"},
                           0, LogLevel);
            return;
        }
        if (!web->enable) return;
        // The stored port follows the rule of the settings route.
        std::string reason;
        if (!webroutes::isLanPortText(web->port, &reason)) {
            Utilities::Log("controller", {"Error starting web interface:", reason}, 0, LogLevel);
            return;
        }
        interface->doInitWebCommon(web->port, assistant, eventManager);
    } catch (const std::exception& e) {
        Utilities::Log("controller", {"Error starting web interface:", e.what()}, 0, LogLevel);
    }
}

void Controller::doStartUpdateCheck() {
    if (!serverOk || !interface->isNeedCheckUpdates()) return;
    std::shared_ptr<UpdateSink> sink = updateSink;
    UpdaterService::doCheckUpdatesAsync(version, [sink](const std::string& latest) {
        std::lock_guard<std::mutex> lock(sink->mutex);
        if (sink->target) sink->target->setHasUpdate(latest);
    });
}

void Controller::doRequestStop() {
    stopFlag.store(true);
    stopWakeup.notify();
}

bool Controller::isStopping() const { return stopFlag.load() || Platform::isStopRequested(); }

bool Controller::doWaitForStop(std::int64_t ms) const {
    return Wakeup::waitFor(ms * 1000000LL, {&stopWakeup, &Platform::stopWakeup()}, [this] { return isStopping(); });
}

ProfilerMetrics Controller::getProfilerMetrics(const nlohmann::json& processes) {
    std::string own = Utilities::AppPath();
    std::replace(own.begin(), own.end(), '\\', '/');
    return getProfilerMetrics(processes, own);
}

ProfilerMetrics Controller::getProfilerMetrics(const nlohmann::json& processes, const std::string& ownPath) {
    ProfilerMetrics metrics;
    if (!processes.is_object()) return metrics;
    auto entry = processes.find(ownPath);
    if (entry == processes.end() || !entry->is_object()) return metrics;
    auto cpu = entry->find("cpu_percent");
    if (cpu != entry->end() && cpu->is_number()) metrics.cpu = cpu->get<float>();
    auto memory = entry->find("memory_kb");
    if (memory != entry->end() && memory->is_object()) {
        auto rss = memory->find("rss");
        if (rss != memory->end()) metrics.memoryKb = residentKb(*rss);
    }
    return metrics;
}

void Controller::doLogCycleFailure(const std::string& what) {
    const std::string line = errorGate.onFailure(what);
    if (!line.empty()) Utilities::Log("controller", {"Processing cycle failed:", line}, 0, LogLevel);
}

bool Controller::doGuarded(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        doLogCycleFailure(e.what());
    } catch (...) {
        doLogCycleFailure("unknown error");
    }
    return false;
}

std::int64_t Controller::doProcessCycle(LoopTiming& timing, bool /*active*/) {
    Utilities::TimeStamp = clockseam::monotonicMs();
    // Each step is guarded on its own: a component that keeps failing (a
    // collector, the journal) does not keep the others from running, so the
    // journal is still read, the history still advances and the status and
    // the front ends still get this cycle's data.
    bool ok = true;

    // The events of one step are stored with one write of the event list,
    // before the front ends hear of them.
    HardwareInfoResult hardware;
    ok = doGuarded([&] {
             hardware = provider->getHardwareInfo();
             eventManager->doStoreBatch([&] { monitor->doAnalyzeData(hardware.data); });
         }) && ok;

    if (timing.takeEventRead()) {
        ok = doGuarded([&] { doReadSystemEvents(); }) && ok;
    }

    int parameterCount = hardware.parameterCount;
    ok = doGuarded([&] { parameterCount += provider->getSystemEventListSize(); }) && ok;

    ProcessInfoResult processes;
    ok = doGuarded([&] {
             processes = provider->getProcessInfo(globalHistory->getApplicationList(),
                                                  {static_cast<unsigned>(getpid())});
             globalHistory->doUpdateProcessData(processes.data);
         }) && ok;

    ok = doGuarded([&] {
             const std::string minute = globalHistory->doUpdateTimeRange();
             if (!minute.empty()) interface->doUpdateGlobalHistory(minute);
         }) && ok;

    const std::int64_t t = clockseam::monotonicMs() - Utilities::TimeStamp;
    ok = doGuarded([&] {
             const ProfilerMetrics metrics = getProfilerMetrics(processes.data);
             const std::int64_t memory = residentMb(metrics.memoryKb);

             interface->doProcessNotifications(notifications);

             if (debug) {
                 Utilities::Log("controller",
                                {"Processing time:", std::to_string(t), "ms | Period:", std::to_string(timing.period()),
                                 "ms | CPU:", formatted("%f", metrics.cpu) + "% | MEM:",
                                 std::to_string(memory) + "MB"},
                                2, LogLevel);
             }

             nlohmann::json status = nlohmann::json::object();
             status["parameter_count"] = parameterCount;
             status["updated_count"] = hardware.updatedCount;
             status["cpu_usage"] = static_cast<double>(metrics.cpu);
             status["mem_usage"] = memory;
             interface->doApplySystemStatusData(status.dump());
         }) && ok;

    // The new event records are handed on once, whatever failed before.
    ok = doGuarded([&] {
             interface->doProcessWebInternal();
             interface->doProcessWebCommon();
             interface->doProcessLinkApp();
         }) && ok;
    if (ok) errorGate.onSuccess();

    // The processing time shown in the debug line is the one the next period
    // is cut by.
    return t;
}

void Controller::doReadSystemEvents() {
    SystemEventsInfoResult events = provider->getSystemEventsInfo();
    if (events.eventList == nullptr) return;
    // Entries an uncommitted read handed out already were counted then, and
    // their events are held by the event manager: only the rest is new.
    const std::size_t seen = std::min(events.handedOut, events.events.size());
    events.events.erase(events.events.begin(), events.events.begin() + static_cast<std::ptrdiff_t>(seen));
    // Store, then advance: the journal cursor moves past these entries only
    // once their events are on disk. Until then (a kill, a full disk) the next
    // read returns the same entries, and the event manager refuses those it
    // already holds.
    std::exception_ptr failure;
    const bool stored = eventManager->doStoreBatch([&] {
        try {
            monitor->doAnalyzeSystemEvents(events.events, *events.eventList);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    interface->doApplySystemEventData(events.eventList->dump());
    // An entry the analysis fails on would fail every read again: what it
    // stored counts, and the cursor moves on.
    if (stored) provider->doCommitSystemEvents(events.cursor);
    if (failure) std::rethrow_exception(failure);
}

void Controller::doProcessLoop() {
    // Named so that per-thread figures (top -H, /proc/<pid>/task) tell it apart.
    pthread_setname_np(pthread_self(), "processing");
    const LoopTimingConfig& config = options.timing;
    if (!stopWakeup.valid() || !Platform::stopWakeup().valid())
        Utilities::Log("controller", {"Error creating the stop wakeup; looking for a stop every 100 ms"}, 0, LogLevel);

    // Between cycles the thread sleeps until the next one is due: a stop
    // request wakes it at once, so nothing wakes it just to look. The
    // interface's activity is read only when the thread wakes; it always
    // reports itself active today, so no change can be missed.
    if (!doWaitForStop(config.startDelayMs)) {
        LoopTiming timing(config, interface->isInterfaceActive());
        std::int64_t last = clockseam::realMonotonicMs();
        while (!doWaitForStop(timing.untilDue())) {
            const std::int64_t now = clockseam::realMonotonicMs();
            const bool active = interface->isInterfaceActive();
            const bool due = timing.advance(now - last, active);
            last = now;
            if (!due) continue;
            const std::int64_t t = doProcessCycle(timing, active);
            timing.finishCycle(t, active);
            // The period counts from the end of the cycle.
            last = clockseam::realMonotonicMs();
        }
    }

    if (!destroying.load()) {
        if (options.requestExit) {
            options.requestExit();
        } else if (app != nullptr) {
            // The application's Exit queues the end of the main loop to the
            // main thread, so it is safe to call from this thread.
            static_cast<wxAppConsole*>(app)->Exit();
        }
    }
    Utilities::Log("controller", {"Exit from processing thread"}, 2, LogLevel);
}
