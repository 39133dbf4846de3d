#pragma once
// The event bridge over HTTP: every attached event is the POST route
// "/bridge/" + name + "/", whose handler gets the request body and fills the
// answer; GET requests below "/" are served from the UI folder. Events travel
// only from the page to the program, so the window and script operations of
// the base do nothing here.
//
// The server is event driven (libmicrohttpd, each worker polling its share
// of the connections): WorkerCount threads each wait on their share, so a
// slow or idle client costs only its connection's memory and never holds a
// thread, and a client that closes its end frees its slot at once. The
// transport is bounded: request line and headers within
// ConnectionMemoryBytes (more is answered 431, 414 for a long request line,
// or the connection is closed), at most MaxConnections connections and, when
// set, MaxConnectionsPerAddress from one client address, connections quiet
// for ConnectionTimeoutSeconds closed, a request (headers and body) that has
// not arrived whole RequestDeadlineSeconds after its connection opened or
// its previous answer went out closed, however slowly it trickles in (the
// time its answer takes, and a wait for a worker busy with another answer,
// never count),
// request bodies above the route's bound (at most MaxBodyBytes) refused
// (413), a large one's memory given back after it, a request without a length
// has no body, methods other than GET, HEAD and POST refused (405), two
// different lengths or a length beside a chunked body refused (400), Range
// headers ignored (the whole content is answered). Every answer carries the
// framing and script rules of SecurityPolicy. An exception leaving a handler
// becomes a plain "500" answer with nothing of the exception in it; one
// anywhere else in the serving of a request closes that connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interface/bridge/glimmora_bridge_interface.h"
#include "app/log_rate.h"
#include "interface/bridge/web_exchange.h"

struct MHD_Daemon;
struct MHD_Connection;

using WebEventHandler = std::function<void(const std::string& body, WebAnswer& answer)>;
// Looks at a request before routing; true when it answered (the route is not run).
using WebRequestFilter = std::function<bool(const WebRequestView& request, WebAnswer& answer)>;

class GlimmoraBridgeWeb : public GlimmoraBridgeInterface {
public:
    static constexpr std::size_t MaxBodyBytes = 1024 * 1024;
    static constexpr std::size_t ConnectionMemoryBytes = 32 * 1024;
    // Eight client addresses at their share leave most of the slots free;
    // each holds at most ConnectionMemoryBytes.
    static constexpr unsigned MaxConnections = 256;
    static constexpr unsigned MaxConnectionsPerAddress = 8;
    static constexpr unsigned ConnectionTimeoutSeconds = 10;
    static constexpr unsigned RequestDeadlineSeconds = 10;
    static constexpr int SendBufferBytes = 256 * 1024;
    static constexpr unsigned WorkerCount = 2;
    // The Content-Security-Policy of every answer: the page's own scripts,
    // styles and requests only, and no framing by any page.
    static const char* const SecurityPolicy;

    GlimmoraBridgeWeb(const std::string& uiPath, int port, std::string host);
    // Stops the server and waits until doListen has returned.
    ~GlimmoraBridgeWeb() override;

    void doEventSend(const std::string& name, const std::string& data) override;
    void doEventCatch(const std::string& message) override;
    void onWindowReady() override;
    void onWindowMove() override;
    void onWindowMaximize() override;
    void onWindowMinimize() override;
    void onWindowClose() override;
    void WebViewCommandExecutor(const std::string& script) override;

    // Registers the POST route "/bridge/" + name + "/" (the base table is not
    // touched). Routes are attached before the server listens. A body longer
    // than maxBody (at most MaxBodyBytes) is refused with 413 unread: each
    // route takes only what it can use.
    void doEventAttach(const std::string& name, WebEventHandler handler, std::size_t maxBody = MaxBodyBytes) const;
    using GlimmoraBridgeInterface::doEventAttach;

    // Installs the check every request passes before it is routed (set it
    // before the server listens).
    void setRequestFilter(WebRequestFilter filter) const;
    // Limits the connections from one client address to
    // MaxConnectionsPerAddress (set it before the server listens).
    void setPerAddressLimit(bool limited) const;
    // The time a request has to arrive whole (RequestDeadlineSeconds unless
    // set; set it before the server listens).
    void setRequestDeadline(std::chrono::milliseconds deadline) const;

    // Binds host:port; the port actually bound (the system's choice for port
    // 0), or -1 with the reason in error.
    int doBind(std::string& error) const;
    // Serves on the bound socket until doStop; returns at once when not bound
    // or already stopped. settled, when given, is called once before serving
    // begins (not after a stop that came first): with an empty text when the
    // server serves, or with the reason it cannot.
    void doListen(const std::function<void(const std::string& failure)>& settled = nullptr) const;
    // Ends doListen (safe from any thread, also before doListen has begun).
    void doStop() const;
    // True while doListen serves.
    bool isListening() const;

    const std::string& getHost() const { return host; }
    int getPort() const { return port; }

    // The state the server's threads reach; one per bridge.
    struct State;

private:
    std::shared_ptr<State> state;
    std::string host;
    int port;
};
