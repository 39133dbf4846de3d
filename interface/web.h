#pragma once
// One embedded web server of the browser interface: the internal one (port
// 18180, loopback only) or the LAN one (configured port, access token). It
// runs its HTTP server on a listening thread of its own, keeps the latest
// data container the processing thread pushes to it, and hands each request
// of the page its own snapshot of it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "interface/data_container.h"
#include "interface/init_container.h"
#include "interface/web_routes.h"

class GlimmoraBridgeWeb;

class Web {
public:
    // The newest event records kept for the pages, each page taking those
    // after the last one it has; older ones are dropped (a page that missed
    // them loads the whole list again).
    static constexpr std::size_t PendingEventLimit = 1000;

    // The internal server takes the token it is given; the LAN server reads its
    // token from the cache entry "common-web-token", or generates and stores one.
    Web(bool internal, std::string token);
    ~Web();
    Web(const Web&) = delete;
    Web& operator=(const Web&) = delete;

    // Starts the listening thread unless one runs; the internal server listens
    // on 127.0.0.1, the LAN server on every IPv4 address.
    void doInit(const InitContainer& initData, int port, const WebSettingsCallback& onSettingsChanged);
    // Stops a running or starting server and waits for its thread.
    void doDeInit();
    // Takes the processing thread's push: texts overwritten, new event records
    // numbered and added to the newest kept.
    void doUpdateData(const DataContainer& container);
    // A copy of the current texts with the number of the newest event record
    // and the run of numbers. eventData holds the records numbered after
    // `after` when the server still has all of them; it is empty without
    // `after`, and when some have been dropped or `after` is of another run
    // (beyond the newest): the page then sees that the count does not reach
    // eventSeq and loads the list again. processData stays empty.
    DataContainer doCreateLocalSnapshot(std::optional<std::uint64_t> after = std::nullopt);
    // A copy of the start data; the first-start flag is cleared for later calls.
    InitContainer doTakeInitData();

    std::string getToken() const;
    bool isInternal() const { return internal; }
    // True while the listening thread is about to listen or listens.
    bool isInitialized() const;
    // The port the server is bound to while it runs (the system's choice when
    // started on port 0); 0 otherwise.
    int getBoundPort() const;
    // Why the last start could not listen (the system's reason, such as an
    // address in use); empty after a start that listens.
    std::string getListenFailure() const;

    // The LAN server's state as the settings routes of the internal server
    // report it; given by the owner before doInit. Without one: switched off.
    void setLanStateQuery(LanStateQuery query);
    LanServerState getLanState() const;

private:
    void doListenThread(int port, const std::string& localIP);

    // Serialises starts and stops (the settings route restarts the LAN server
    // from a request thread of the internal server).
    std::mutex lifecycleMutex;
    std::thread listenThread;
    std::unique_ptr<GlimmoraBridgeWeb> bridge;
    std::mutex threadMutex;
    std::condition_variable threadEnded;
    bool threadRunning = false;  // under threadMutex
    bool bindSettled = false;    // under threadMutex: the thread listens or gave up

    mutable std::mutex dataMutex;
    DataContainer current;  // its eventData stays empty: the records are in recentEvents
    std::deque<std::string> recentEvents;  // the newest records, the last one numbered eventSeq
    std::uint64_t eventSeq = 0;
    const std::string eventRun;
    InitContainer initData;
    std::atomic<bool> initialized{false};
    std::atomic<int> boundPort{0};
    std::string listenFailure;  // under dataMutex
    LanStateQuery lanStateQuery;  // set before doInit, read by request threads
    std::string token;
    bool internal;
};
