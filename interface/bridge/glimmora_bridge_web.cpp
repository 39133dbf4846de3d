#include "interface/bridge/glimmora_bridge_web.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <strings.h>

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
    : server(std::make_unique<httplib::Server>()),
      requestFilter(std::make_shared<WebRequestFilter>()),
      host(std::move(host_)),
      port(port_) {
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

    // Only the methods the page uses; the library would read the body of any
    // other request without a length until the client closes.
    server->set_pre_routing_handler([filter = requestFilter](const httplib::Request& request,
                                                             httplib::Response& response) {
        if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
            response.status = 405;
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!*filter || !(*filter)(request, response)) return httplib::Server::HandlerResponse::Unhandled;
        // The body of a refused request is not read, so the connection cannot
        // carry another request.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });

    if (isDirectory(uiPath)) {
        server->set_mount_point("/", uiPath, {{"X-Content-Type-Options", "nosniff"}});
        // Files are sent as they are (see setPlainContent).
        server->set_file_request_handler([](const httplib::Request&, httplib::Response& response) {
            const std::string type = response.get_header_value("Content-Type");
            response.headers.erase("Content-Type");
            setPlainContent(response, std::move(response.body), type);
        });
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

namespace {

bool isChunked(const httplib::Request& request) {
    return strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

// Reads the body of a bridge request, at most MaxBodyBytes. A request that
// announces no length and is not chunked has no body (the library would read
// it until the client closes, without any limit).
bool readBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
              std::string& body) {
    if (request.is_multipart_form_data()) {
        response.status = 415;
        return false;
    }
    if (!request.has_header("Content-Length") && !isChunked(request)) return true;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, std::size_t length) {
        if (length > GlimmoraBridgeWeb::MaxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (complete) return true;
    response.status = tooLarge || response.status == 413 ? 413 : 400;
    return false;
}

}  // namespace

void GlimmoraBridgeWeb::doEventAttach(const std::string& name, WebEventHandler handler) const {
    if (!server) return;
    server->Post("/bridge/" + name + "/", [name, handler = std::move(handler)](const httplib::Request& request,
                                                                             httplib::Response& response,
                                                                             const httplib::ContentReader& reader) {
        std::string body;
        if (!readBody(request, response, reader, body)) {
            // What is left of the body cannot be told from a next request.
            response.set_header("Connection", "close");
            return;
        }
        try {
            handler(body, response);
        } catch (...) {
            // Whatever the handler wrote is dropped: the page gets a plain
            // failure, the log names the route only.
            response = httplib::Response();
            answerInternalError(response);
            Utilities::Log("socket-bridge", {"Request to", name, "failed"}, Utilities::LogError, 4);
        }
    });
}

void GlimmoraBridgeWeb::setRequestFilter(WebRequestFilter filter) const { *requestFilter = std::move(filter); }

int GlimmoraBridgeWeb::doBind(std::string& error) const {
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return -1;
    }
    // Last of the POST routes: any other path is not found, and its body is
    // never read.
    server->Post(".*", [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader&) {
        response.status = 404;
        response.set_header("Connection", "close");
    });
    errno = 0;
    const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound < 0) error = errno != 0 ? std::strerror(errno) : "address not available";
    return bound;
}

void GlimmoraBridgeWeb::setPlainContent(httplib::Response& response, std::string text,
                                        const std::string& contentType) {
    if (text.empty()) {
        response.set_content(std::string(), contentType);
        return;
    }
    auto content = std::make_shared<const std::string>(std::move(text));
    response.body.clear();
    response.set_content_provider(content->size(), contentType,
                                  [content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(content->data() + offset, length);
                                  });
}

void GlimmoraBridgeWeb::doListen() const { server->listen_after_bind(); }

void GlimmoraBridgeWeb::doStop() const { server->stop(); }
