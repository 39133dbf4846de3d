#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
class Client;
}  // namespace httplib

namespace zerv {

// HTTP link between a network and an external inspector. The engine listens for
// the inspector's introduction ("/io_init", carrying the port the inspector
// listens on and optionally a structure to load), then posts its structure,
// model data and metrics back to the inspector's address.
//
// The link listens on the loopback address unless its creator names another
// one; requests are size-limited and validated, and a bad request gets an error
// answer without touching the link's state.
class Interlink {
public:
    static constexpr const char* DefaultHost = "127.0.0.1";
    static constexpr size_t DefaultMaxBodySize = 16u * 1024u * 1024u;

    Interlink();  // port 4408, 5 s wait
    // port 0 picks a free port (see getPort). timeout: seconds to wait for the inspector.
    Interlink(int port, int timeout, const std::string& host = DefaultHost,
              size_t maxBodySize = DefaultMaxBodySize);
    ~Interlink();
    Interlink(const Interlink&) = delete;
    Interlink& operator=(const Interlink&) = delete;

    void doInitInput(int port, int timeout);
    void doInitOutput();

    void doUpdateStructure(const std::string& text);
    void doUpdateModelData(const std::string& text);
    void doUpdateMetrics(const std::string& text);
    // Sends the structure just loaded, then pauses (1 s by default) for the inspector.
    void setStructure(const std::string& text);
    void doSend(const std::string& route, const std::string& text);

    std::string getStructure() const;
    bool isInterlinked() const { return Interlinked.load(); }
    // The port the server is bound to, 0 when binding failed.
    int getPort() const { return BoundPort; }
    std::string getInspectorHost() const;
    std::string getInspectorPort() const;
    void setStructurePause(int milliseconds) { StructurePauseMs = milliseconds; }

private:
    void registerRoutes();
    void stopListening();  // stops the server and joins its thread, when one runs

    std::string Host;
    size_t MaxBodySize;
    std::unique_ptr<httplib::Server> Server;
    std::shared_ptr<httplib::Client> Client;  // replaced by each /io_init
    std::string InspectorHost;
    std::string InspectorPort;
    std::string InspectorStructure;
    std::thread ListenThread;
    std::atomic<bool> Interlinked{false};
    std::atomic<bool> ListenEnded{false};
    std::atomic<int> StructurePauseMs{1000};
    int BoundPort = 0;

    mutable std::mutex Mutex;  // guards the inspector texts and the client
    std::condition_variable LinkedCondition;
};

}  // namespace zerv
