// The running program's web servers from outside, with curl and a plain HTTP
// client: the internal server on 127.0.0.1:18180 only, its Host check, the
// LAN server switched on and off through the settings route on 18181, and
// 10,000 live-data requests with every answer valid and memory flat.
//
// The program takes the real lock file and fixed ports: these cases run under
// a CTest resource lock, one at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/temp_stage.h"
#include "web/raw_http.h"
#include "web/web_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Output of a shell command (the arguments are fixed texts of this test).
std::string run(const std::string& command) { return talvoro_test::commandOutput(command); }

// "<status code> <body>" of a curl POST to a bridge route.
std::string curlPost(int port, const std::string& event, const std::string& body, const std::string& extra = "") {
    return run("curl -s -m 5 -o - -w ' %{http_code}' -X POST " + extra + " --data-binary '" + body +
               "' http://127.0.0.1:" + std::to_string(port) + "/bridge/" + event + "/");
}

// Splits curl's output into body and status.
std::pair<std::string, std::string> split(const std::string& out) {
    const std::size_t space = out.rfind(' ');
    if (space == std::string::npos) return {out, ""};
    return {out.substr(0, space), out.substr(space + 1)};
}

class Program {
public:
    Program() {
        const fs::path source = fs::path(TALVORO_STAGE_DIR);
        std::string pattern = std::string(TALVORO_BINARY_DIR) + "/web-stage-XXXXXX";
        if (!fs::exists(source / "bin/talvoro") || !::mkdtemp(pattern.data())) return;
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::copy_file(source / "bin/talvoro", root_ / "bin/talvoro");
        if (fs::exists(source / "etc")) fs::copy(source / "etc", root_ / "etc", fs::copy_options::recursive);
        fs::create_directories(root_ / "ui/talvoro");
        std::ofstream(root_ / "ui/talvoro/index.html") << "<html>page</html>";
    }
    ~Program() {
        stop();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    bool ready() const { return !root_.empty(); }

    void start() {
        const std::string out = (root_ / "console").string();
        const std::string program = (root_ / "bin/talvoro").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // Freed memory goes back at once, so that resident size shows real growth.
            ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0", 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    std::string console() const { return slurp((root_ / "console").string()); }
    std::string log() const { return slurp((root_ / "cache/log").string()); }

    // Local addresses of the program's listening TCP sockets, as ss shows them.
    std::vector<std::string> listening() const {
        std::vector<std::string> addresses;
        std::istringstream lines(run("ss -Hltnp"));
        const std::string owner = "pid=" + std::to_string(pid_) + ",";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(owner) == std::string::npos) continue;
            std::istringstream fields(line);
            std::string state, recvQ, sendQ, local;
            fields >> state >> recvQ >> sendQ >> local;
            addresses.push_back(local);
        }
        return addresses;
    }

    // Settings written before the start: no update check, the LAN server on.
    void writeSettings(const std::string& lanPort) const {
        fs::create_directories(root_ / "cache");
        std::ofstream(root_ / "cache/settings")
            << json{{"app_settings", {{"auto_update", 0}, {"web_interface_enable", true}, {"web_interface_port", lanPort}}}}
                   .dump(4);
    }

    // Private memory (clean and dirty pages of this process alone), in kB.
    long privateKb() const {
        std::istringstream lines(slurp("/proc/" + std::to_string(pid_) + "/smaps_rollup"));
        long kb = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
                kb += std::stol(line.substr(line.find(':') + 1));
        return kb;
    }

    // Sends SIGTERM; the exit status and the time until the process ended, or
    // -1 when it did not end within the limit (it is then killed).
    std::pair<int, double> terminate(std::chrono::milliseconds limit) {
        const auto began = std::chrono::steady_clock::now();
        ::kill(pid_, SIGTERM);
        while (std::chrono::steady_clock::now() - began < limit) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
        return {-1, -1.0};
    }

    long residentKb() const {
        std::istringstream lines(slurp("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

private:
    fs::path root_;
    pid_t pid_ = -1;
};

TEST(ProgramWeb, InternalServerLanServerAndLongRun) {
    Program program;
    if (!program.ready()) GTEST_SKIP() << "staged program not built";
    program.start();
    const auto startedAt = std::chrono::steady_clock::now();

    // The live data within one cycle of start (2 s delay, then the first cycle).
    json sync;
    ASSERT_TRUE(webtest::waitFor(
        [&] {
            const auto [body, status] = split(curlPost(18180, "doSyncData", ""));
            if (status != "200" || !json::accept(body)) return false;
            sync = json::parse(body);
            return !sync["system_status"].get<std::string>().empty();  // the first cycle has pushed
        },
        std::chrono::seconds(20)))
        << program.console();
    if (program.console().find("Program has already started") != std::string::npos)
        GTEST_SKIP() << "another instance holds the lock file";
    EXPECT_EQ(sync["status"], "1");
    // The annotated list, once the monitor has rated a cycle.
    const std::string list = sync["data"];
    if (!list.empty()) {
        EXPECT_TRUE(json::parse(list).is_array());
    }
    EXPECT_TRUE(json::parse(sync["system_status"].get<std::string>()).contains("parameter_count"));

    // Another site's name in Host, another site's page in Origin.
    EXPECT_EQ(split(curlPost(18180, "doSyncData", "", "-H 'Host: evil.example'")).second, "403");
    EXPECT_EQ(split(curlPost(18180, "doSaveAppSettings", "{}", "-H 'Origin: http://evil.example'")).second, "403");

    // The page itself.
    EXPECT_EQ(run("curl -s -m 5 -w ' %{http_code} %{content_type}' http://127.0.0.1:18180/"),
              "<html>page</html> 200 text/html");
    EXPECT_EQ(program.console().find("Error opening resource location"), std::string::npos);

    // Nothing but the loopback until the LAN server is switched on.
    EXPECT_EQ(program.listening(), std::vector<std::string>{"127.0.0.1:18180"});

    const json init = json::parse(split(curlPost(18180, "doInitCommon", "")).first);
    const std::string token = init["token"];
    ASSERT_EQ(token.size(), 16u);

    EXPECT_EQ(split(curlPost(18180, "doSaveAppSettings", R"({"web_interface_enable":1,"web_interface_port":"18181"})"))
                  .second,
              "200");
    EXPECT_TRUE(webtest::waitFor([&] { return program.listening().size() == 2; })) << program.log();
    std::vector<std::string> addresses = program.listening();
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"0.0.0.0:18181", "127.0.0.1:18180"}));
    EXPECT_EQ(split(curlPost(18181, "doSyncData", "")).first, "{\"status\":\"0\"}");
    EXPECT_EQ(json::parse(split(curlPost(18181, "doSyncData", token)).first)["status"], "1");
    EXPECT_EQ(split(curlPost(18181, "doLoadApplicationHistory", "")).first, "{\"status\":\"0\"}");
    EXPECT_EQ(split(curlPost(18181, "doLoadApplicationHistory", "", "-H 'Authorization: Bearer " + token + "'")).second,
              "200");

    EXPECT_EQ(split(curlPost(18180, "doSaveAppSettings", R"({"web_interface_enable":0,"web_interface_port":"18181"})"))
                  .second,
              "200");
    EXPECT_EQ(program.listening(), std::vector<std::string>{"127.0.0.1:18180"});

    // A long run of live-data requests: every answer valid, resident size flat.
    httplib::Client client("127.0.0.1", 18180);
    int invalid = 0;
    long warmKb = 0;
    // The first minute of a run also holds one-time growth of the program's own
    // (the first refresh of every collector tier, the first minute of history),
    // which the sanitizer's allocator never gives back: the window measured is
    // 10,000 requests that begin after 10,000 requests and a minute and a bit.
    const auto warm = startedAt + std::chrono::seconds(65);
    int requests = 0;
    const auto request = [&] {
        httplib::Result result = client.Post("/bridge/doSyncData/", "", "text/plain");
        if (!result || result->status != 200 || !json::accept(result->body)) ++invalid;
        ++requests;
    };
    while (requests < 10000 || std::chrono::steady_clock::now() < warm) {
        request();
        if (requests >= 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    warmKb = program.residentKb();
    for (int i = 0; i < 10000; ++i) request();
    const long endKb = program.residentKb();
    std::printf("resident: %ld kB after %d requests, %ld kB after 10,000 more\n", warmKb, requests - 10000, endKb);
    EXPECT_EQ(invalid, 0);
    EXPECT_LT(endKb - warmKb, 2048) << "resident " << warmKb << " kB, then " << endKb
                                    << " kB after 10,000 more requests";

    program.stop();
    EXPECT_NE(program.log().find("[INF] [socket-bridge] [18180] Stopping talvoro web bridge "), std::string::npos);
}

// Header floods leave no memory behind, slow clients hold up nobody, and a
// SIGTERM ends the program at once while they keep trickling.
TEST(ProgramWeb, HoldsAgainstHeaderFloodsAndSlowClientsAndEndsOnSigterm) {
    Program program;
    if (!program.ready()) GTEST_SKIP() << "staged program not built";
    program.writeSettings("18181");
    program.start();
    ASSERT_TRUE(webtest::waitFor([&] { return split(curlPost(18180, "doSyncData", "")).second == "200"; },
                                 std::chrono::seconds(20)))
        << program.console();
    if (program.console().find("Program has already started") != std::string::npos)
        GTEST_SKIP() << "another instance holds the lock file";
    ASSERT_TRUE(webtest::waitFor([&] { return program.listening().size() == 2; })) << program.log();
    const std::string token = json::parse(split(curlPost(18180, "doInitCommon", "")).first)["token"];

    // 4 connections to each server, each sending up to 50 MB of 1 KB header
    // lines (the server closes each one long before).
    const long beforeKb = program.privateKb();
    std::vector<std::thread> floods;
    std::atomic<long long> accepted{0};
    for (int i = 0; i < 8; ++i)
        floods.emplace_back([&, port = i < 4 ? 18181 : 18180] {
            webtest::RawConnection connection(port);
            const std::string line = "X-Flood: " + std::string(1014, 'a') + "\r\n";
            if (!connection.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) return;
            for (long long sent = 0; sent < 50LL * 1000 * 1000; sent += static_cast<long long>(line.size())) {
                if (!connection.send(line)) break;
                accepted += static_cast<long long>(line.size());
            }
        });
    for (std::thread& flood : floods) flood.join();
    const long afterKb = program.privateKb();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long laterKb = program.privateKb();
    std::printf("private memory: %ld kB before the floods, %ld kB right after, %ld kB 5 s later (%lld bytes taken)\n",
                beforeKb, afterKb, laterKb, accepted.load());
    EXPECT_LT(afterKb - beforeKb, 8 * 1024);
    EXPECT_LT(laterKb - beforeKb, 8 * 1024);

    // 36 bodies of about 1 MiB (a flat array, 60,000 keys, deep nesting) to
    // the read-only routes of both servers: refused unread, they leave the
    // program no larger.
    std::string flat = "[";
    while (flat.size() < 1000000) flat += "1,";
    flat.back() = ']';
    std::string keys = "{";
    for (int i = 0; i < 60000; ++i) keys += "\"name" + std::to_string(i) + "\":1,";
    keys.back() = '}';
    const std::string deep = std::string(500000, '[') + std::string(500000, ']');
    const long beforeBodiesKb = program.privateKb();
    int refused = 0;
    for (int i = 0; i < 36; ++i) {
        const std::string* bodies[] = {&flat, &keys, &deep};
        const char* events[] = {"doLoadGlobalHistoryData", "doLoadParameterDescription", "doLoadApplicationHistory"};
        const int port = i % 2 ? 18181 : 18180;
        webtest::RawConnection connection(port);
        connection.send(webtest::bridgePost(events[i % 3], *bodies[(i / 3) % 3],
                                            port == 18181 ? "Authorization: Bearer " + token + "\r\n" : ""));
        if (connection.read(std::chrono::seconds(10)).status == 413) ++refused;
    }
    const long afterBodiesKb = program.privateKb();
    std::printf("private memory: %ld kB before 36 large bodies, %ld kB after\n", beforeBodiesKb, afterBodiesKb);
    EXPECT_EQ(refused, 36);
    EXPECT_LE(afterBodiesKb - beforeBodiesKb, 16 * 1024);

    // 200 slow connections from one address to the LAN server, 8 from the
    // loopback to the internal server, one byte every 3 s.
    std::vector<std::unique_ptr<webtest::RawConnection>> slow;
    for (int i = 0; i < 200; ++i) slow.push_back(std::make_unique<webtest::RawConnection>(18181, "127.0.0.2"));
    for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<webtest::RawConnection>(18180));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string request = "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t at = 0; at < request.size() && !done; ++at) {
            for (auto& connection : slow) connection->send(request.substr(at, 1));
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    double slowest = 0;
    for (int round = 0; round < 4; ++round) {
        for (const auto& [port, from, body] : {std::tuple<int, std::string, std::string>{18181, "127.0.0.3", token},
                                               std::tuple<int, std::string, std::string>{18180, "127.0.0.1", ""}}) {
            const auto began = std::chrono::steady_clock::now();
            webtest::RawConnection connection(port, from);
            connection.send(webtest::bridgePost("doSyncData", body, "Connection: close\r\n"));
            const webtest::RawAnswer answer = connection.read(std::chrono::seconds(1));
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            EXPECT_EQ(answer.status, 200) << port;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_LT(slowest, 1.0);

    // Switching the LAN server off answers at once, the slow connections notwithstanding.
    const auto saveBegan = std::chrono::steady_clock::now();
    EXPECT_EQ(split(curlPost(18180, "doSaveAppSettings", R"({"auto_update":0,"web_interface_enable":0,"web_interface_port":"18181"})"))
                  .second,
              "200");
    const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saveBegan).count();
    std::printf("LAN server switched off in %.3f s\n", saveSeconds);
    EXPECT_LT(saveSeconds, 1.0);
    EXPECT_EQ(program.listening(), std::vector<std::string>{"127.0.0.1:18180"});

    const auto [status, seconds] = program.terminate(std::chrono::seconds(5));
    done = true;
    trickle.join();
    std::printf("exit status %d after SIGTERM, %.3f s\n", status, seconds);
    EXPECT_EQ(status, 0);
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 2.0);
}

}  // namespace
