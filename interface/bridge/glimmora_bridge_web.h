#pragma once
// The event bridge over HTTP: every attached event is the POST route
// "/bridge/" + name + "/", whose handler gets the request body and fills the
// answer; GET requests below "/" are served from the UI folder. Events travel
// only from the page to the program, so the window and script operations of
// the base do nothing here.
//
// The transport is bounded: request bodies above MaxBodyBytes are refused
// (413), a request without a length has no body, methods other than GET, HEAD
// and POST are refused (405), WorkerCount threads serve the requests, and an
// exception leaving a handler becomes a plain "500" answer with nothing of the
// exception in it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "interface/bridge/glimmora_bridge_interface.h"

using WebEventHandler = std::function<void(const std::string& body, httplib::Response& response)>;
// Looks at a request before routing; true when it answered (the route is not run).
using WebRequestFilter = std::function<bool(const httplib::Request& request, httplib::Response& response)>;

class GlimmoraBridgeWeb : public GlimmoraBridgeInterface {
public:
    static constexpr std::size_t MaxBodyBytes = 1024 * 1024;
    static constexpr std::size_t WorkerCount = 8;
    static constexpr time_t KeepAliveSeconds = 2;

    GlimmoraBridgeWeb(const std::string& uiPath, int port, std::string host);
    ~GlimmoraBridgeWeb() override;

    void doEventSend(const std::string& name, const std::string& data) override;
    void doEventCatch(const std::string& message) override;
    void onWindowReady() override;
    void onWindowMove() override;
    void onWindowMaximize() override;
    void onWindowMinimize() override;
    void onWindowClose() override;
    void WebViewCommandExecutor(const std::string& script) override;

    // Registers the POST route "/bridge/" + name + "/" (the base table is not touched).
    void doEventAttach(const std::string& name, WebEventHandler handler) const;
    using GlimmoraBridgeInterface::doEventAttach;

    // Installs the check every request passes before it is routed (set it
    // before the server listens).
    void setRequestFilter(WebRequestFilter filter) const;

    // Binds host:port; the port actually bound (the system's choice for port
    // 0), or -1 with the reason in error. Routes attached later are not reached.
    int doBind(std::string& error) const;
    // Serves on the bound socket until doStop; returns at once when not bound.
    void doListen() const;
    // Closes the listening socket if the server listens (safe from any thread).
    void doStop() const;

    // Sets the answer's content to be sent as it is: the library would
    // otherwise compress it for every client that accepts compression, at many
    // times the cost of building it (brotli at its slowest setting).
    static void setPlainContent(httplib::Response& response, std::string text, const std::string& contentType);

    httplib::Server* getServer() const { return server.get(); }
    const std::string& getHost() const { return host; }
    int getPort() const { return port; }

private:
    std::unique_ptr<httplib::Server> server;
    std::shared_ptr<WebRequestFilter> requestFilter;
    std::string host;
    int port;
};
