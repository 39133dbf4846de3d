/*
 * Links the engine with an inspector over HTTP in both directions. doInitInput binds a server and
 * waits up to timeout seconds. An inspector's /io_init request names its port and a structure
 * text; doInitOutput then builds a client back to the request's address and that port and sets
 * Interlinked, which ends the wait. The doUpdate calls and setStructure post texts through that
 * client. A failed post clears Interlinked, and later posts do nothing until the next /io_init.
 * Mutex guards the inspector's host, port and structure and the client pointer.
 */
#include "neural/interlink.h"

#include <httplib.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "neural/system.h"

namespace zerv {

namespace {

constexpr int MaxJsonDepth = 64;

// True when no array or object of the JSON text nests deeper than the limit
// (counted outside strings), so parsing and freeing it stays shallow.
bool isShallowJson(const std::string& text) {
    // Counts bracket depth outside strings: [[1]] reaches 2, while a string holding three [ counts
    // nothing.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MaxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// A port given as text: 1 to 65535, decimal digits only.
bool isPortText(const std::string& text) {
    // At most five digits keeps stoi within the int range. Leading zeros pass, so 08080 is read as
    // 8080, while 0 and 70000 fail the range check.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// Returns void so that the route handlers can end with return answerError(...).
void answerError(httplib::Response& res, int status, const std::string& message) {
    if (System::getVerbosityLevel() > 0) std::cerr << "Interlink request rejected: " << message << std::endl;
    res.status = status;
    res.set_content(message, "text/plain");
}

}  // namespace

// Uses port 4408 and up to five one-second waits for the inspector.
Interlink::Interlink() : Interlink(4408, 5) {}

Interlink::Interlink(int port, int timeout, const std::string& host, size_t maxBodySize)
    : Host(host), MaxBodySize(maxBodySize) {
    doInitInput(port, timeout);
}

Interlink::~Interlink() { stopListening(); }

void Interlink::stopListening() {
    if (ListenThread.joinable()) {
        // stop() only acts on a running listen loop: wait until it runs or has ended.
        while (!Server->is_running() && !ListenEnded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Server->stop();
        ListenThread.join();
    }
    // Cleared so that it can mark the end of the next listen thread.
    ListenEnded.store(false);
    BoundPort = 0;
}

void Interlink::doInitInput(int port, int timeout) {
    // Opening the input again first stops the server that listens now.
    stopListening();
    Server = std::make_unique<httplib::Server>();
    Server->set_keep_alive_timeout(60);
    Server->set_read_timeout(60, 0);
    Server->set_write_timeout(60, 0);
    Server->set_idle_interval(60, 0);
    // The same limit is checked again in the /io_init content reader.
    Server->set_payload_max_length(MaxBodySize);
    registerRoutes();

    // Bind here, so that the port is known and a failure leaves no thread behind;
    // a failed bind is silent and the wait below simply times out.
    if (port == 0) {
        const int bound = Server->bind_to_any_port(Host);
        // A non-positive result of bind_to_any_port means the bind failed; BoundPort then stays 0
        // and no thread starts.
        BoundPort = bound > 0 ? bound : 0;
    } else if (Server->bind_to_port(Host, port)) {
        BoundPort = port;
    }
    if (BoundPort != 0) {
        ListenThread = std::thread([this] {
            Server->listen_after_bind();
            ListenEnded.store(true);
        });
    }

    // timeout counts one-second waits, and the loop returns as soon as an inspector has linked;
    // with a timeout of 0 or below it does not wait at all.
    for (int attempt = 1; attempt <= timeout; ++attempt) {
        std::unique_lock<std::mutex> lock(Mutex);
        if (LinkedCondition.wait_for(lock, std::chrono::seconds(1), [this] { return Interlinked.load(); })) return;
        if (System::getVerbosityLevel() > 1) std::cout << "Interlink connection timeout " << attempt << std::endl;
    }
}

void Interlink::registerRoutes() {
    Server->Post("/io_init", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            // The address is stored before the body is checked, so a refused request still
            // replaces it.
            InspectorHost = req.remote_addr;
        }
        // A form body is no JSON text (and the plain content reader cannot read one).
        if (req.is_multipart_form_data()) return answerError(res, 400, "body must be a JSON text");
        std::string body;
        bool tooLarge = false;
        // The server refuses a body over its payload limit before this reader runs
        // (status 413); the reader itself stops a body that grows past the limit.
        const bool read = reader([&](const char* data, size_t length) {
            if (body.size() + length > MaxBodySize) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        // Checked before read, because a refusal by this reader's callback also makes read false.
        if (tooLarge || res.status == 413) return answerError(res, 413, "request body too large");
        if (!read) return answerError(res, 400, "request body could not be read");
        // The depth is checked before parsing, so nlohmann::json never builds or frees a deeply
        // nested document.
        if (!isShallowJson(body)) return answerError(res, 400, "JSON nested too deeply");
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(body);
        } catch (const std::exception& e) {
            return answerError(res, 400, std::string("malformed JSON: ") + e.what());
        }
        if (!doc.is_object()) return answerError(res, 400, "body must be a JSON object");
        const auto port = doc.find("port");
        if (port == doc.end() || !port->is_string()) return answerError(res, 400, "\"port\" must be a text");
        const std::string portText = port->get<std::string>();
        if (!isPortText(portText)) return answerError(res, 400, "\"port\" must be a port number");
        {
            std::lock_guard<std::mutex> lock(Mutex);
            // The port is stored before the structure is checked, so a request refused for its
            // structure still changes the port, but no client is built.
            InspectorPort = portText;
        }
        const auto structure = doc.find("structure");
        if (structure == doc.end() || !structure->is_string())
            return answerError(res, 400, "\"structure\" must be a text");
        const std::string structureText = structure->get<std::string>();
        if (!isShallowJson(structureText)) return answerError(res, 400, "structure nested too deeply");
        {
            std::lock_guard<std::mutex> lock(Mutex);
            InspectorStructure = structureText;
        }
        // Only a request that passed every check reaches the link.
        doInitOutput();
    });
    Server->Post("/io_ping", [](const httplib::Request&, httplib::Response&) {});
    Server->Post("/io_model_write_structure", [this](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            InspectorStructure.clear();
        }
        // The text is read when the answer is written, not when the route runs; an empty text
        // sends no data.
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
            const std::string content = getStructure();
            if (!content.empty()) sink.write(content.data(), content.size());
            sink.done();
            return true;
        });
    });
}

void Interlink::doInitOutput() {
    std::string host, port;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        host = InspectorHost;
        port = InspectorPort;
    }
    if (System::getVerbosityLevel() > 0)
        std::cout << "Incoming Interlink connection from " << host << ":" << port << std::endl;
    // port has passed isPortText, so stoi succeeds here.
    auto client = std::make_shared<httplib::Client>(host, std::stoi(port));
    // Allows half a second to connect and five seconds to read or write.
    client->set_connection_timeout(0, 500000);
    client->set_read_timeout(5, 0);
    client->set_write_timeout(5, 0);
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Replaced under the lock; a send in progress keeps its own copy of the old client alive.
        Client = std::move(client);
        Interlinked.store(true);
    }
    LinkedCondition.notify_all();
}

void Interlink::doSend(const std::string& route, const std::string& text) {
    // Without a link, every send returns at once.
    if (!Interlinked.load()) return;
    std::shared_ptr<httplib::Client> client;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        client = Client;
    }
    if (!client) return;
    const auto res = client->Post(("/" + route).c_str(), text, "text/plain");
    // Any transport failure, or any status other than 200, drops the link.
    if (!res || res->status != 200) {
        std::cout << "Send failed " << route << std::endl;
        Interlinked.store(false);
    }
}

void Interlink::doUpdateStructure(const std::string& text) { doSend("io_app_update_structure", text); }

void Interlink::doUpdateModelData(const std::string& text) { doSend("io_app_update_model_data", text); }

void Interlink::doUpdateMetrics(const std::string& text) { doSend("io_app_update_metrics", text); }

void Interlink::setStructure(const std::string& text) {
    // Sends, then pauses for StructurePauseMs milliseconds, even when the send was skipped or
    // failed.
    doSend("io_app_write_structure", text);
    // sleep_for resumes after an interruption by a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(StructurePauseMs.load()));
}

std::string Interlink::getStructure() const {
    // Each getter returns a copy taken under the lock, so callers never see a half-written text.
    std::lock_guard<std::mutex> lock(Mutex);
    return InspectorStructure;
}

std::string Interlink::getInspectorHost() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return InspectorHost;
}

std::string Interlink::getInspectorPort() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return InspectorPort;
}

}  // namespace zerv
