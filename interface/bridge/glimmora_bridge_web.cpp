#include "interface/bridge/glimmora_bridge_web.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "app/utilities.h"

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void answerInternalError(httplib::Response& response) {
    response.status = 500;
    response.set_content("Internal Server Error", "text/plain; charset=utf-8");
}

}  // namespace

GlimmoraBridgeWeb::GlimmoraBridgeWeb(const std::string& uiPath, int port_, std::string host_)
    : server(std::make_unique<httplib::Server>()), host(std::move(host_)), port(port_) {
    std::signal(SIGPIPE, SIG_IGN);

    server->new_task_queue = [] { return new httplib::ThreadPool(WorkerCount); };
    // The library's default also sets SO_REUSEPORT, which lets a second server
    // of the same user listen on a port already in use and take a share of its
    // connections; a port in use must fail to bind instead.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_payload_max_length(MaxBodyBytes);
    // A browser keeps idle connections open; a short keep-alive lets a stop
    // finish soon after the last request.
    server->set_keep_alive_timeout(KeepAliveSeconds);
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answerInternalError(response);
    });

    if (isDirectory(uiPath)) {
        server->set_mount_point("/", uiPath, {{"X-Content-Type-Options", "nosniff"}});
    } else {
        std::cerr << "Error opening resource location " << uiPath << std::endl;
    }
}

GlimmoraBridgeWeb::~GlimmoraBridgeWeb() = default;

void GlimmoraBridgeWeb::doEventSend(const std::string&, const std::string&) {}
void GlimmoraBridgeWeb::doEventCatch(const std::string&) {}
void GlimmoraBridgeWeb::onWindowReady() {}
void GlimmoraBridgeWeb::onWindowMove() {}
void GlimmoraBridgeWeb::onWindowMaximize() {}
void GlimmoraBridgeWeb::onWindowMinimize() {}
void GlimmoraBridgeWeb::onWindowClose() {}
void GlimmoraBridgeWeb::WebViewCommandExecutor(const std::string&) {}

void GlimmoraBridgeWeb::doEventAttach(const std::string& name, WebEventHandler handler) const {
    if (!server) return;
    server->Post("/bridge/" + name + "/",
                 [name, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                     try {
                         handler(request.body, response);
                     } catch (...) {
                         // Whatever the handler wrote is dropped: the page gets a
                         // plain failure, the log names the route only.
                         response = httplib::Response();
                         answerInternalError(response);
                         Utilities::Log("socket-bridge", {"Request to", name, "failed"}, Utilities::LogError, 4);
                     }
                 });
}

void GlimmoraBridgeWeb::setRequestFilter(WebRequestFilter filter) const {
    if (!server) return;
    server->set_pre_routing_handler(
        [filter = std::move(filter)](const httplib::Request& request, httplib::Response& response) {
            return filter && filter(request, response) ? httplib::Server::HandlerResponse::Handled
                                                       : httplib::Server::HandlerResponse::Unhandled;
        });
}

int GlimmoraBridgeWeb::doBind(std::string& error) const {
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return -1;
    }
    errno = 0;
    const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound < 0) error = errno != 0 ? std::strerror(errno) : "address not available";
    return bound;
}

void GlimmoraBridgeWeb::doListen() const { server->listen_after_bind(); }

void GlimmoraBridgeWeb::doStop() const { server->stop(); }
