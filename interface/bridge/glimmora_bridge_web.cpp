#include "interface/bridge/glimmora_bridge_web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>
#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_set>

#include "app/utilities.h"
#include "interface/bridge/static_files.h"

const char* const GlimmoraBridgeWeb::SecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

using Clock = std::chrono::steady_clock;

// One open connection, for the request deadline: while a request is on its
// way (arriving), the time by which it must have arrived whole.
struct OpenConnection {
    int fd = -1;
    bool arriving = true;
    Clock::time_point deadline;
};

}  // namespace

struct GlimmoraBridgeWeb::State {
    struct Route {
        WebEventHandler handler;
        std::size_t maxBody = 0;
    };
    std::map<std::string, Route> routes;  // by path "/bridge/<name>/"
    WebRequestFilter filter;
    bool perAddressLimit = false;
    Clock::duration requestDeadline = std::chrono::seconds(RequestDeadlineSeconds);
    std::string uiRoot;                // canonical UI folder; empty when there is none
    std::vector<std::string> allowed;  // canonical folders files may come from
    std::mutex mutex;
    // Under mutex: the bound socket until the library takes it over.
    int listenFd = -1;
    MHD_Daemon* daemon = nullptr;
    bool stopRequested = false;
    bool inListen = false;  // doListen runs
    std::unordered_set<OpenConnection*> connections;
    bool watchIdle = false;  // the deadline watch waits for a connection
    // Wakes doListen (a stop, a connection to watch) and the destructor
    // (doListen returned).
    std::condition_variable wake;
    std::atomic<bool> listening{false};
    LogRate logRate;
};

namespace {

const int LogLevel = 4;
// Past this body size the memory of a request is given back after it.
constexpr std::size_t LargeBodyBytes = 64 * 1024;

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One request on its way through the server: what is known after its
// headers, and its body as it arrives.
struct Exchange {
    const WebEventHandler* handler = nullptr;
    std::size_t maxBody = 0;  // the route's bound
    bool fileNext = false;  // an admitted GET or HEAD: its file is served on the next call
    std::string file;       // its request path
    std::string route;
    std::string body;
    std::size_t discarded = 0;  // body bytes past the route's bound
    bool tooLarge = false;
};

void logRefusal(GlimmoraBridgeWeb::State& state, const std::string& kind, const std::string& client) {
    std::vector<std::string> parts = {"Refused request:", kind};
    if (!client.empty()) parts.push_back("(from " + client + ")");
    state.logRate.log("refusal " + kind, "socket-bridge", std::move(parts), Utilities::LogWarning, LogLevel);
}

std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    return ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

bool header(MHD_Connection* connection, const char* name, std::string& value) {
    const char* found = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

// The lengths a request announces: false when it names two different ones,
// or a length beside a chunked body (either could be read as the end of the
// request by one reader and not by another).
struct Framing {
    int lengths = 0;
    bool differ = false;
    std::string first;
    bool chunked = false;
};

MHD_Result collectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* framing = static_cast<Framing*>(cls);
    if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        const std::string text = value != nullptr ? value : "";
        if (framing->lengths++ == 0)
            framing->first = text;
        else if (text != framing->first)
            framing->differ = true;
    } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
        framing->chunked = true;
    }
    return MHD_YES;
}

void addHeader(MHD_Response* response, const char* name, const std::string& value) {
    MHD_add_response_header(response, name, value.c_str());
}

// The request of the connection has arrived (it is being answered): its
// deadline no longer runs.
void markArrived(GlimmoraBridgeWeb::State& state, MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    std::lock_guard<std::mutex> lock(state.mutex);
    static_cast<OpenConnection*>(info->socket_context)->arriving = false;
}

MHD_Result send(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, MHD_Response* response,
                const WebAnswer& answer, bool close) {
    markArrived(state, connection);
    if (!answer.contentType.empty()) addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType);
    for (const auto& [name, value] : answer.headers) addHeader(response, name.c_str(), value);
    addHeader(response, "X-Content-Type-Options", "nosniff");
    addHeader(response, "X-Frame-Options", "DENY");
    addHeader(response, "Content-Security-Policy", GlimmoraBridgeWeb::SecurityPolicy);
    if (close) addHeader(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

// The answer as one buffer that the library sends with its head.
MHD_Result sendAnswer(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, WebAnswer answer,
                      const std::string& client) {
    const bool refused = !answer.refusal.empty();
    if (refused) logRefusal(state, answer.refusal, client);
    MHD_Response* response = nullptr;
    std::size_t pieces = 0;
    for (const auto& piece : answer.pieces) pieces += piece && !piece->empty() ? 1 : 0;
    if (pieces > 0) {
        // The pieces stay alive (and unchanged) until the library is done
        // sending them; only their addresses are handed over.
        struct Held {
            std::vector<std::shared_ptr<const std::string>> pieces;
            std::vector<MHD_IoVec> parts;
        };
        auto held = std::make_unique<Held>();
        held->pieces = std::move(answer.pieces);
        for (const auto& piece : held->pieces)
            if (piece && !piece->empty()) held->parts.push_back(MHD_IoVec{piece->data(), piece->size()});
        response = MHD_create_response_from_iovec(held->parts.data(), static_cast<unsigned>(held->parts.size()),
                                                  [](void* cls) { delete static_cast<Held*>(cls); }, held.get());
        if (response == nullptr) return MHD_NO;
        held.release();
    } else {
        auto text = std::make_unique<std::string>(std::move(answer.body));
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            text->size(), text->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, text.get());
        if (response == nullptr) return MHD_NO;
        text.release();
    }
    return send(state, connection, response, answer, refused);
}

MHD_Result refuse(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, int status, const char* kind,
                  const std::string& client, const char* text = "") {
    WebAnswer answer;
    answer.status = status;
    answer.refusal = kind;
    if (*text != '\0') answer.setContent(text, "text/plain; charset=utf-8");
    return sendAnswer(state, connection, std::move(answer), client);
}

MHD_Result serveFile(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, const std::string& path,
                     const std::string& client) {
    staticfiles::Lookup file = staticfiles::Open(state.uiRoot, state.allowed, path);
    if (file.status != 200) {
        if (!file.refusal.empty()) return refuse(state, connection, file.status, file.refusal.c_str(), client);
        WebAnswer missing;
        missing.status = file.status;
        return sendAnswer(state, connection, std::move(missing), client);
    }
    MHD_Response* response = MHD_create_response_from_fd(file.size, file.fd);
    if (response == nullptr) {
        ::close(file.fd);
        return MHD_NO;
    }
    WebAnswer answer;
    answer.contentType = file.contentType;
    return send(state, connection, response, answer, false);
}

void answerInternalError(WebAnswer& answer) {
    answer = WebAnswer();
    answer.status = 500;
    answer.setContent("Internal Server Error", "text/plain; charset=utf-8");
}

// The first look at a request, once its headers are in: refusals are answered
// at once (the body is then not read and the connection closes).
MHD_Result admit(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, const char* url, const char* method,
                 const char* version, Exchange& exchange, const std::string& client) {
    const std::string verb = method;
    if (verb != "GET" && verb != "HEAD" && verb != "POST") {
        WebAnswer answer;
        answer.status = 405;
        answer.refusal = "method not allowed";
        answer.headers.emplace_back("Allow", "GET, HEAD, POST");
        return sendAnswer(state, connection, std::move(answer), client);
    }
    Framing framing;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectFraming, &framing);
    if (framing.differ || (framing.lengths > 0 && framing.chunked))
        return refuse(state, connection, 400, "conflicting body lengths", client);

    WebRequestView view;
    view.method = verb;
    view.path = url;
    view.hasHost = header(connection, MHD_HTTP_HEADER_HOST, view.host);
    // HTTP/1.1 requires the Host header.
    if (!view.hasHost && version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0)
        return refuse(state, connection, 400, "no Host header", client, "Bad Request: no Host header");
    view.hasOrigin = header(connection, MHD_HTTP_HEADER_ORIGIN, view.origin);
    header(connection, MHD_HTTP_HEADER_AUTHORIZATION, view.authorization);
    view.clientAddress = client;
    if (state.filter) {
        WebAnswer answer;
        if (state.filter(view, answer)) {
            if (answer.refusal.empty()) answer.refusal = "refused by the access rules";
            return sendAnswer(state, connection, std::move(answer), client);
        }
    }

    if (verb != "POST") {
        // An answer queued on this first call counts as early for the
        // library, which then closes the connection after it: a request
        // without a body is answered on the next call, so the connection
        // stays open for the page's next file. One that announces a body is
        // answered now (the body is not read; the connection closes).
        if (framing.chunked || (framing.lengths > 0 && framing.first != "0"))
            return serveFile(state, connection, view.path, client);
        exchange.fileNext = true;
        exchange.file = view.path;
        return MHD_YES;
    }

    auto route = state.routes.find(view.path);
    if (route == state.routes.end()) {
        WebAnswer answer;
        answer.status = 404;
        answer.refusal = "no such route";
        return sendAnswer(state, connection, std::move(answer), client);
    }
    if (framing.lengths > 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(framing.first.c_str(), &end, 10);
        if (errno != 0 || length > 2 * GlimmoraBridgeWeb::MaxBodyBytes)
            return refuse(state, connection, 413, "body too large", client);
        // A body a little past the limit is read and dropped before the 413:
        // a client still sending when the connection closes would lose the
        // answer to the reset.
        if (length > route->second.maxBody) exchange.tooLarge = true;
    }
    exchange.handler = &route->second.handler;
    exchange.maxBody = route->second.maxBody;
    exchange.route = route->first.substr(8, route->first.size() - 9);
    return MHD_YES;
}

MHD_Result serveRequest(GlimmoraBridgeWeb::State& state, MHD_Connection* connection, const char* url,
                        const char* method, const char* version, const char* upload, std::size_t* uploadSize,
                        void** context) {
    auto* exchange = static_cast<Exchange*>(*context);
    if (exchange == nullptr) {
        exchange = new Exchange;
        *context = exchange;
        return admit(state, connection, url, method, version, *exchange, clientAddress(connection));
    }
    if (exchange->fileNext) {
        markArrived(state, connection);
        return serveFile(state, connection, exchange->file, clientAddress(connection));
    }
    if (exchange->handler == nullptr) return MHD_NO;  // answered at admission
    if (*uploadSize != 0) {
        if (!exchange->tooLarge && *uploadSize <= exchange->maxBody - exchange->body.size()) {
            exchange->body.append(upload, *uploadSize);
        } else {
            // A body past the limit: read on to its end for the 413, unless
            // it goes on much longer.
            exchange->tooLarge = true;
            exchange->body = std::string();
            exchange->discarded += *uploadSize;
            if (exchange->discarded > 2 * GlimmoraBridgeWeb::MaxBodyBytes) {
                logRefusal(state, "body too large", clientAddress(connection));
                return MHD_NO;
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string client = clientAddress(connection);
    if (exchange->tooLarge) return refuse(state, connection, 413, "body too large", client);

    // The whole request is in: the deadline bounds its arrival, never the
    // time its answer takes.
    markArrived(state, connection);
    WebAnswer answer;
    try {
        (*exchange->handler)(exchange->body, answer);
    } catch (...) {
        // Whatever the handler wrote is dropped: the page gets a plain
        // failure, the log names the route only.
        answerInternalError(answer);
        state.logRate.log("failure " + exchange->route, "socket-bridge", {"Request to", exchange->route, "failed"},
                          Utilities::LogError, LogLevel);
    }
    const bool large = exchange->body.size() > LargeBodyBytes;
    exchange->body = std::string();
    const MHD_Result sent = sendAnswer(state, connection, std::move(answer), client);
    // Reading a large body (a settings document) spreads its memory over the
    // allocator's free lists; it goes back to the system at once, so a run of
    // large requests leaves the process no larger.
    if (large) ::malloc_trim(0);
    return sent;
}

// No exception may unwind through the library's C frames: one raised while a
// request is served (out of memory, the log, a file lookup) closes that
// connection, and the server goes on.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* upload, std::size_t* uploadSize, void** context) {
    auto& state = *static_cast<GlimmoraBridgeWeb::State*>(cls);
    try {
        return serveRequest(state, connection, url, method, version, upload, uploadSize, context);
    } catch (...) {
        try {
            state.logRate.log("failure serving", "socket-bridge", {"Serving a request failed; its connection is closed"},
                              Utilities::LogError, LogLevel);
        } catch (...) {
        }
        return MHD_NO;
    }
}

// A request is done (answered, or its connection closed): the deadline of the
// connection's next request starts now.
void onCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) noexcept {
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    auto& state = *static_cast<GlimmoraBridgeWeb::State*>(cls);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    try {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto* open = static_cast<OpenConnection*>(info->socket_context);
        open->arriving = true;
        open->deadline = Clock::now() + state.requestDeadline;
        if (state.watchIdle) state.wake.notify_all();
    } catch (...) {
    }
}

// Connections as they open and close, for the request deadline. The entry is
// removed before the library closes the socket, so the deadline watch never
// shuts a socket number that has been handed on.
void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) noexcept {
    auto& state = *static_cast<GlimmoraBridgeWeb::State*>(cls);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info == nullptr) return;
            // A fixed send buffer: a client that does not read holds a few
            // hundred KiB of the system's memory, not the megabytes that the
            // buffer's growth would queue for it.
            const int sendBuffer = GlimmoraBridgeWeb::SendBufferBytes;
            ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            auto open = std::make_unique<OpenConnection>();
            open->fd = info->connect_fd;
            open->deadline = Clock::now() + state.requestDeadline;
            std::lock_guard<std::mutex> lock(state.mutex);
            state.connections.insert(open.get());
            *socketContext = open.release();
            if (state.watchIdle) state.wake.notify_all();
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
            auto* open = static_cast<OpenConnection*>(*socketContext);
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.connections.erase(open);
            }
            delete open;
            *socketContext = nullptr;
        }
    } catch (...) {
        // Without its entry the connection is still bounded by the idle timeout.
    }
}

// The request path as sent: escapes are decoded where files are looked up,
// so that a zero byte cannot cut the path short unseen.
std::size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// The library's own messages (connection limits, malformed requests, failed
// sends), each kind at most once a minute.
void onLibraryMessage(void* cls, const char* format, va_list arguments) noexcept {
    auto& state = *static_cast<GlimmoraBridgeWeb::State*>(cls);
    try {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        state.logRate.log(std::string("library ") + format, "socket-bridge", {"HTTP server:", line},
                          Utilities::LogWarning, LogLevel);
    } catch (...) {
    }
}

// Shuts the sockets of connections whose request is past its deadline (the
// library then closes them as closed by the client); returns how many, and
// the next deadline (max when no request is on its way). Under state.mutex.
std::size_t closeLateRequests(GlimmoraBridgeWeb::State& state, Clock::time_point now, Clock::time_point& next) {
    std::size_t late = 0;
    next = Clock::time_point::max();
    for (OpenConnection* open : state.connections) {
        if (!open->arriving) continue;
        int unread = 0;
        if (open->deadline <= now && ::ioctl(open->fd, FIONREAD, &unread) == 0 && unread > 0) {
            // What the client sent waits for its worker, busy answering
            // another request: the delay is the server's, not the client's.
            // Looked at again shortly; once read, the deadline holds.
            open->deadline = now + std::chrono::milliseconds(250);
        }
        if (open->deadline <= now) {
            ::shutdown(open->fd, SHUT_RDWR);
            open->arriving = false;
            ++late;
        } else if (open->deadline < next) {
            next = open->deadline;
        }
    }
    return late;
}

}  // namespace

GlimmoraBridgeWeb::GlimmoraBridgeWeb(const std::string& uiPath, int port_, std::string host_)
    : state(std::make_shared<State>()), host(std::move(host_)), port(port_) {
    std::signal(SIGPIPE, SIG_IGN);
    if (isDirectory(uiPath)) {
        state->uiRoot = canonical(uiPath);
        state->allowed.push_back(state->uiRoot);
        const std::string scripts = canonical(staticfiles::SystemScriptFolder);
        if (!scripts.empty()) state->allowed.push_back(scripts);
    } else {
        std::cerr << "Error opening resource location " << uiPath << std::endl;
    }
}

GlimmoraBridgeWeb::~GlimmoraBridgeWeb() {
    doStop();
    std::unique_lock<std::mutex> lock(state->mutex);
    // A listener on another thread still uses the routes and the filter.
    state->wake.wait(lock, [this] { return !state->inListen; });
    if (state->listenFd >= 0) ::close(state->listenFd);
    state->listenFd = -1;
}

void GlimmoraBridgeWeb::doEventSend(const std::string&, const std::string&) {}
void GlimmoraBridgeWeb::doEventCatch(const std::string&) {}
void GlimmoraBridgeWeb::onWindowReady() {}
void GlimmoraBridgeWeb::onWindowMove() {}
void GlimmoraBridgeWeb::onWindowMaximize() {}
void GlimmoraBridgeWeb::onWindowMinimize() {}
void GlimmoraBridgeWeb::onWindowClose() {}
void GlimmoraBridgeWeb::WebViewCommandExecutor(const std::string&) {}

void GlimmoraBridgeWeb::doEventAttach(const std::string& name, WebEventHandler handler, std::size_t maxBody) const {
    state->routes["/bridge/" + name + "/"] = State::Route{std::move(handler), std::min(maxBody, MaxBodyBytes)};
}

void GlimmoraBridgeWeb::setRequestFilter(WebRequestFilter filter) const { state->filter = std::move(filter); }

void GlimmoraBridgeWeb::setPerAddressLimit(bool limited) const { state->perAddressLimit = limited; }

void GlimmoraBridgeWeb::setRequestDeadline(std::chrono::milliseconds deadline) const {
    state->requestDeadline = deadline;
}

int GlimmoraBridgeWeb::doBind(std::string& error) const {
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "address not available";
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Only SO_REUSEADDR: a port in use must fail to bind, never be shared.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->listenFd >= 0) ::close(state->listenFd);
    state->listenFd = fd;
    return ntohs(address.sin_port);
}

void GlimmoraBridgeWeb::doListen(const std::function<void(const std::string& failure)>& settled) const {
    const auto settle = [&settled](const std::string& failure) {
        if (settled) settled(failure);
    };
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->listenFd < 0 || state->stopRequested) {
        const bool stopped = state->stopRequested;
        lock.unlock();
        if (!stopped) settle("not bound");
        return;
    }
    // The library owns the socket from here on: it closes it itself when it
    // cannot start, and gives it back when it stops.
    const int listenFd = state->listenFd;
    state->listenFd = -1;
    state->inListen = true;
    lock.unlock();
    const unsigned perAddress = state->perAddressLimit ? MaxConnectionsPerAddress : 0;
    // Poll, not epoll: with epoll the library keeps a connection whose client
    // sent part of a request and closed its end until the idle timeout.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &onRequest, state.get(),                                                    //
        MHD_OPTION_EXTERNAL_LOGGER, &onLibraryMessage, state.get(),                 //
        MHD_OPTION_LISTEN_SOCKET, listenFd,                                         //
        MHD_OPTION_THREAD_POOL_SIZE, WorkerCount,                                   //
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections,                                //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress,                             //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemoryBytes,                  //
        MHD_OPTION_CONNECTION_TIMEOUT, ConnectionTimeoutSeconds,                    //
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, state.get(),                     //
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, state.get(),                   //
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,                        //
        MHD_OPTION_END);
    lock.lock();
    if (daemon == nullptr) {
        state->inListen = false;
        state->wake.notify_all();
        lock.unlock();
        Utilities::Log("socket-bridge", {"Cannot start the HTTP server on", host + ":" + std::to_string(port)},
                       Utilities::LogError, LogLevel);
        settle("the HTTP server could not start");
        return;
    }
    state->daemon = daemon;
    state->listening = true;
    lock.unlock();
    settle(std::string());
    lock.lock();
    // Waits for the stop, closing requests that take too long to arrive.
    while (!state->stopRequested) {
        Clock::time_point next;
        const std::size_t late = closeLateRequests(*state, Clock::now(), next);
        if (late > 0) {
            lock.unlock();
            logRefusal(*state, "request not complete within its deadline", "");
            lock.lock();
            continue;
        }
        state->watchIdle = next == Clock::time_point::max();
        if (state->watchIdle)
            state->wake.wait(lock);
        else
            state->wake.wait_until(lock, next);
        state->watchIdle = false;
    }
    state->listening = false;
    lock.unlock();
    // The listening socket comes back first, so that no connection is
    // accepted while the open ones are closed; it is closed here.
    const MHD_socket fd = MHD_quiesce_daemon(daemon);
    MHD_stop_daemon(daemon);
    if (fd != MHD_INVALID_SOCKET) ::close(fd);
    lock.lock();
    state->daemon = nullptr;
    state->inListen = false;
    state->wake.notify_all();
}

bool GlimmoraBridgeWeb::isListening() const { return state->listening; }

void GlimmoraBridgeWeb::doStop() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopRequested = true;
    state->wake.notify_all();
}
