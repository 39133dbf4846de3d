#pragma once
// Local HTTPS stand-ins for the maker's server: a throw-away certificate
// authority and server certificates made with the openssl command at test
// time, a cpp-httplib TLS server on 127.0.0.1 (port 0), and transport options
// that send the endpoints' host names there and trust only that authority.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <chrono>
#include <thread>

#include "app/temp_stage.h"
#include "interface/serverinterface.h"

namespace remote_test {

// One authority with a server certificate that it issued.
struct Authority {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char* const MakerNames = "DNS:api.bramblex.com,DNS:repository.bramblex.com,DNS:link.bramblex.com";

// A new authority named name; its server certificate holds the host names
// (subjectAltName form) and is written under the server name.
inline Authority makeAuthority(const std::string& folder, const std::string& name, const std::string& server,
                               const std::string& hostNames) {
    const std::string base = folder + "/" + name, serverBase = folder + "/" + server;
    Authority a{base + "-ca.pem", serverBase + "-server.pem", serverBase + "-server.key"};
    const std::string ext = serverBase + "-ext.cnf";
    talvoro_test::spit(ext, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + hostNames + "\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const bool ok =
        (std::filesystem::exists(a.caFile) ||
         run("openssl req -x509" + ec + " -keyout " + base + "-ca.key -out " + a.caFile + " -days 2 -subj '/CN=" +
             name + " test authority' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign")) &&
        run("openssl req" + ec + " -keyout " + a.keyFile + " -out " + serverBase + "-server.csr -subj '/CN=" + server + "'") &&
        run("openssl x509 -req -in " + serverBase + "-server.csr -CA " + a.caFile + " -CAkey " + base +
            "-ca.key -CAcreateserial -out " + a.certFile + " -days 2 -extfile " + ext);
    if (!ok) return {};
    return a;
}

// The authorities of a test run, made once per test program.
struct Authorities {
    std::string folder;
    Authority trusted;      // the stand-ins' authority, for the maker's host names
    Authority other;        // another authority, for the same names
    Authority otherName;    // the trusted authority, for a name that is not the maker's
};

inline const Authorities& authorities() {
    static const Authorities made = [] {
        Authorities a;
        a.folder = talvoro_test::makeTempDir("talvoro-ca-");
        a.trusted = makeAuthority(a.folder, "trusted", "api.bramblex.com", MakerNames);
        a.other = makeAuthority(a.folder, "other", "other-api.bramblex.com", MakerNames);
        a.otherName = makeAuthority(a.folder, "trusted", "elsewhere.example", "DNS:elsewhere.example");
        return a;
    }();
    return made;
}

// An HTTPS server on 127.0.0.1 with a certificate of the given authority.
// Its port is bound (and connections queue) from construction; routes are
// added before start() begins serving them.
class StandIn {
public:
    explicit StandIn(const Authority& authority)
        : server_(authority.certFile.c_str(), authority.keyFile.c_str()) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
    }
    // Returns once the server runs: stop() before the listening loop has begun
    // does nothing, and the loop would then never end (a test that makes no
    // request would hang in the destructor on a busy machine).
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StandIn() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool valid() const { return server_.is_valid() && port_ > 0; }
    httplib::Server& server() { return server_; }
    int port() const { return port_; }

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

// Sends both endpoints' host names to the port and trusts the CA file only;
// limits short enough that no test waits long.
inline ServerTransportOptions routeTo(int port, const std::string& caFile) {
    ServerTransportOptions options;
    for (const char* host : {"api.bramblex.com", "repository.bramblex.com"})
        options.connectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
    options.trustFile = caFile;
    options.connectTimeoutMs = 2000;
    options.commandTimeoutMs = 2000;
    options.downloadTimeoutMs = 2000;
    options.lowSpeedSeconds = 2;
    return options;
}

// A command answer as the server frames it: three leading bytes, the
// payload's length in seven digits, the payload.
inline std::string frame(const std::string& payload) {
    char length[16];
    std::snprintf(length, sizeof length, "%07zu", payload.size());
    return "\xEF\xBB\xBF" + std::string(length) + payload;
}

}  // namespace remote_test
