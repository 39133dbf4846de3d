#include "interface/web.h"

#include <chrono>
#include <system_error>

#include "app/cacheservice.h"
#include "app/utilities.h"
#include "interface/bridge/glimmora_bridge_web.h"
#include "interface/web_access.h"

namespace {

const char* const TokenEntry = "common-web-token";
const int LogLevel = 4;

void logInfo(const std::vector<std::string>& parts) {
    Utilities::Log("socket-bridge", parts, Utilities::LogInfo, LogLevel);
}

// The form of every token this program makes: 16 lower-case hexadecimal digits.
bool isTokenText(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

Web::Web(bool internal_, std::string token_) : eventRun(Utilities::doGenerateToken(8)), internal(internal_) {
    if (internal) {
        token = std::move(token_);
        return;
    }
    const std::vector<std::string> stored = CacheService::doCacheRead(TokenEntry);
    if (!stored.empty() && isTokenText(stored.front())) {
        token = stored.front();
        return;
    }
    // A damaged entry would lock the page out of the LAN server for good
    // (blanks, stray bytes) or make it easy to guess (a cut token): a new
    // token replaces it.
    if (!stored.empty())
        Utilities::Log("socket-bridge", {"Stored web access token is damaged; a new one is made"},
                       Utilities::LogWarning, LogLevel);
    token = Utilities::doGenerateToken(8);
    CacheService::doCacheWrite(TokenEntry, {token});
}

Web::~Web() { doDeInit(); }

void Web::doInit(const InitContainer& initData_, int port, const WebSettingsCallback& onSettingsChanged) {
    std::lock_guard<std::mutex> life(lifecycleMutex);
    {
        std::unique_lock<std::mutex> lock(threadMutex);
        // A start that failed ends on its own: wait for it (bounded), so that
        // a new start right after it is not taken for a start while running.
        if (threadRunning && bindSettled && !initialized)
            threadEnded.wait_for(lock, std::chrono::seconds(10), [this] { return !threadRunning; });
        if (threadRunning) return;  // a start while running changes nothing
    }
    if (listenThread.joinable()) listenThread.join();
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        initData = initData_;
    }

    // The bridge is made here, before the thread, so that a stop arriving
    // while the thread starts always finds the server it has to stop.
    const std::string uiPath = Utilities::AppDir() + "/../ui/talvoro";
    bridge = std::make_unique<GlimmoraBridgeWeb>(uiPath, port, internal ? "127.0.0.1" : "0.0.0.0");
    const std::string accessToken = token;
    const bool isInternalServer = internal;
    bridge->setPerAddressLimit(!internal);
    bridge->setRequestFilter([this, accessToken, isInternalServer](const WebRequestView& request, WebAnswer& answer) {
        switch (webaccess::CheckAccess(isInternalServer, boundPort.load(), accessToken, request)) {
            case WebAccess::Allow:
                return false;
            case WebAccess::Forbidden:
                answer.status = 403;
                answer.setContent("Forbidden", "text/plain; charset=utf-8");
                answer.refusal = "not addressed to this server or sent from another site";
                return true;
            case WebAccess::Refused:
                answer.setContent(webroutes::RefusalAnswer, "application/json");
                answer.refusal = "missing or wrong access token";
                return true;
        }
        return false;
    });
    webroutes::AttachRoutes(*this, *bridge, port, onSettingsChanged);
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        listenFailure.clear();
    }

    std::unique_lock<std::mutex> lock(threadMutex);
    bindSettled = false;
    try {
        listenThread = std::thread([this, port, localIP = initData_.localIP] { doListenThread(port, localIP); });
        threadRunning = true;
    } catch (const std::system_error& e) {
        Utilities::Log("socket-bridge", {"Cannot start the web server thread:", e.what()}, Utilities::LogError,
                       LogLevel);
        std::lock_guard<std::mutex> data(dataMutex);
        listenFailure = std::string("cannot start the server thread: ") + e.what();
        return;
    }
    // Binding takes a moment; waiting for it lets the caller (the settings
    // route) tell the page whether the server really listens. Bounded, so a
    // stuck bind never holds the caller.
    threadEnded.wait_for(lock, std::chrono::seconds(10), [this] { return bindSettled || !threadRunning; });
}

void Web::doListenThread(int port, const std::string& localIP) {
    if (internal)
        logInfo({"Running internal talvoro web bridge"});
    else
        logInfo({"Running talvoro web bridge on", localIP + ":" + std::to_string(port)});

    // Running is reported only once the server serves; a start that fails
    // (the port is taken, the HTTP server cannot start) leaves its reason.
    const auto settle = [this, port](const std::string& failure) {
        if (failure.empty()) {
            initialized = true;
        } else {
            Utilities::Log("socket-bridge",
                           {"Cannot listen on", bridge->getHost() + ":" + std::to_string(port) + ":", failure},
                           Utilities::LogError, LogLevel);
            std::lock_guard<std::mutex> lock(dataMutex);
            listenFailure = "cannot listen on " + bridge->getHost() + ":" + std::to_string(port) + ": " + failure;
        }
        std::lock_guard<std::mutex> lock(threadMutex);
        bindSettled = true;
        threadEnded.notify_all();
    };
    std::string error;
    const int bound = bridge->doBind(error);
    if (bound < 0) {
        settle(error);
    } else {
        boundPort = bound;
        bridge->doListen(settle);
    }

    logInfo({"[" + std::to_string(port) + "] Stopping talvoro web bridge"});
    boundPort = 0;
    initialized = false;
    std::lock_guard<std::mutex> lock(threadMutex);
    threadRunning = false;
    threadEnded.notify_all();
}

void Web::doDeInit() {
    std::lock_guard<std::mutex> life(lifecycleMutex);
    std::unique_lock<std::mutex> lock(threadMutex);
    // The server may not listen yet when the stop arrives (the thread is
    // binding): stopping is repeated until the thread has ended.
    while (threadRunning) {
        bridge->doStop();
        threadEnded.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    if (listenThread.joinable()) listenThread.join();
}

void Web::doUpdateData(const DataContainer& container) {
    std::lock_guard<std::mutex> lock(dataMutex);
    current.monitorData = container.monitorData;
    current.systemEventData = container.systemEventData;
    current.applicationStats = container.applicationStats;
    current.systemStatus = container.systemStatus;
    current.latestVersion = container.latestVersion;
    current.eventList = container.eventList;
    for (const std::string& record : container.eventData) {
        recentEvents.push_back(record);
        ++eventSeq;
    }
    while (recentEvents.size() > PendingEventLimit) recentEvents.pop_front();
}

DataContainer Web::doCreateLocalSnapshot(std::optional<std::uint64_t> after) {
    std::lock_guard<std::mutex> lock(dataMutex);
    DataContainer snapshot;
    snapshot.monitorData = current.monitorData;
    snapshot.systemEventData = current.systemEventData;
    snapshot.applicationStats = current.applicationStats;
    snapshot.systemStatus = current.systemStatus;
    snapshot.latestVersion = current.latestVersion;
    snapshot.eventList = current.eventList;
    snapshot.eventSeq = eventSeq;
    snapshot.eventRun = eventRun;
    // The records numbered after `after`, when none of them has been dropped.
    const std::uint64_t first = eventSeq - recentEvents.size() + 1;
    if (after && *after < eventSeq && *after + 1 >= first)
        snapshot.eventData.assign(recentEvents.begin() + static_cast<std::ptrdiff_t>(*after + 1 - first),
                                  recentEvents.end());
    return snapshot;
}

InitContainer Web::doTakeInitData() {
    std::lock_guard<std::mutex> lock(dataMutex);
    InitContainer copy = initData;
    initData.firstStart = false;
    return copy;
}

std::string Web::getToken() const { return token; }

bool Web::isInitialized() const { return initialized; }

int Web::getBoundPort() const { return boundPort; }

std::string Web::getListenFailure() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return listenFailure;
}

void Web::setLanStateQuery(LanStateQuery query) { lanStateQuery = std::move(query); }

LanServerState Web::getLanState() const { return lanStateQuery ? lanStateQuery() : LanServerState(); }
