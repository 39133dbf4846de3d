// The web servers against clients that misbehave: Range requests, floods of
// headers, conflicting lengths, odd file paths and links out of the page
// folder, slow clients holding connections, repeated refusals; and what every
// answer carries (framing and script rules), and the delay of answers on a
// kept-alive connection. Several client addresses come from 127.0.0.0/8.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "interface/bridge/glimmora_bridge_web.h"
#include "app/log_rate.h"
#include "interface/bridge/static_files.h"
#include "interface/web.h"
#include "web/raw_http.h"
#include "web/web_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using webtest::RawAnswer;
using webtest::RawConnection;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

InitContainer startData() {
    InitContainer init;
    init.localIP = "10.0.0.7";
    return init;
}

// A server of each kind on free ports, with the page folder of the stage.
class HostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsService::doLoad();
        ui = stage.root() + "/ui/talvoro";
        fs::create_directories(ui + "/css");
        talvoro_test::spit(ui + "/index.html", "<html>index</html>");
        talvoro_test::spit(ui + "/data.xyz", "raw");
        talvoro_test::spit(stage.root() + "/secret.txt", "secret");
        fs::create_symlink(stage.root() + "/secret.txt", ui + "/leak.txt");
        fs::create_symlink(stage.root(), ui + "/up");
        fs::create_symlink(ui + "/index.html", ui + "/again.html");
    }

    int start(Web& web) {
        web.doInit(startData(), 0, WebSettingsCallback());
        EXPECT_TRUE(webtest::waitFor([&] { return web.getBoundPort() != 0; }));
        return web.getBoundPort();
    }

    talvoro_test::TempStage stage;
    std::string ui;
};

TEST_F(HostileTest, RangeRequestsGetTheWholeContentAndNothingPastIt) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const int lanPort = start(lan);
    const int internalPort = start(internal);
    struct Case {
        int port;
        std::string request;
        std::string content;
    } cases[] = {
        // A refusal of 14 bytes, asked for 64 KiB of it.
        {lanPort, webtest::bridgePost("doSyncData", "", "Range: bytes=0-65535\r\n"), "{\"status\":\"0\"}"},
        {internalPort, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-65535\r\n\r\n",
         "<html>index</html>"},
        {internalPort, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-2,100000-\r\n\r\n",
         "<html>index</html>"},
        {internalPort, webtest::bridgePost("doWindowReady", "", "Range: bytes=-500\r\n"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n")));
        RawConnection connection(c.port);
        ASSERT_TRUE(connection.send(c.request));
        const RawAnswer answer = connection.read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.content.size()));
        EXPECT_EQ(answer.header("Content-Range"), "");
        EXPECT_EQ(answer.body, c.content);
    }
}

TEST_F(HostileTest, AnswersOnAKeptAliveConnectionGoOutWithoutWaitingForAnAck) {
    Web internal(true, "t");
    const int port = start(internal);
    DataContainer data;
    // Large enough that head and body would leave in separate segments.
    data.monitorData = "[" + std::string(20000, '1') + "]";
    internal.doUpdateData(data);
    // A delayed acknowledgement would hold every answer after the first for
    // at least 40 ms on every connection (the kernel's shortest delayed ACK);
    // an answer that does not wait takes about a millisecond. A busy machine
    // adds several ms now and then, so the bound sits well below the stall,
    // and the best of up to 20 connections is taken.
    constexpr double StallFreeMs = 30.0;
    double best = 1e9;
    for (int attempt = 0; attempt < 20 && best >= StallFreeMs; ++attempt) {
        RawConnection connection(port);
        double slowest = 0;
        for (int i = 0; i < 4; ++i) {
            const auto began = std::chrono::steady_clock::now();
            ASSERT_TRUE(connection.send(webtest::bridgePost("doSyncData", "")));
            const RawAnswer answer = connection.read();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            ASSERT_EQ(answer.status, 200);
            ASSERT_EQ(json::parse(answer.body)["data"], data.monitorData);
            if (i > 0) slowest = std::max(slowest, ms);
        }
        best = std::min(best, slowest);
    }
    EXPECT_LT(best, StallFreeMs) << "slowest of requests 2-4 on the best connection, ms";
}

TEST_F(HostileTest, HeaderFloodsAndConflictingLengthsAreRefused) {
    Web internal(true, "t");
    const int port = start(internal);
    std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 100000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
    many += "\r\n";
    const std::string manyHeaders = std::move(many);
    const std::string oneLongHeader = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(40000, 'a') + "\r\n\r\n";
    const std::string longLine = "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const std::string* request : {&manyHeaders, &oneLongHeader, &longLine}) {
        SCOPED_TRACE(request->size());
        RawConnection connection(port);
        connection.send(*request);  // the server may close before all is sent
        const RawAnswer answer = connection.read(3s);
        // Refused with 431 (or 414 for the request line), or the connection
        // closed unanswered; never left waiting.
        EXPECT_TRUE(answer.closed || answer.status == 431 || answer.status == 414) << answer.head;
    }
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"two different lengths",
         "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"length and chunked",
         "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         400},
        {"the same length twice",
         "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 200},
        {"announced body past the limit",
         "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        ASSERT_TRUE(connection.send(c.request));
        const RawAnswer answer = connection.read(3s);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (c.status != 200) {
            EXPECT_EQ(answer.header("Connection"), "close");
        }
    }
    // The server still serves.
    EXPECT_EQ(webtest::post(port, "doSyncData").status, 200);
}

TEST_F(HostileTest, FilePathsAreDecodedOnceAndLinksMayNotLeadOutOfThePageFolder) {
    Web internal(true, "t");
    const int port = start(internal);
    const bool chartLibrary = fs::exists("/usr/share/javascript/dygraphs/dygraph.min.css");
    if (chartLibrary) fs::create_symlink("/usr/share/javascript/dygraphs/dygraph.min.css", ui + "/chart.css");
    struct Case {
        const char* path;
        int status;
        const char* type;
    } cases[] = {
        {"/index.html", 200, "text/html"},
        {"/%69ndex.html", 200, "text/html"},
        {"/again.html", 200, "text/html"},  // a link that stays inside
        {"/data.xyz", 200, "application/octet-stream"},
        {"/index.html%00.png", 400, ""},
        {"/index.html%00", 400, ""},
        {"/index%0a.html", 400, ""},
        {"/index.html%zz", 400, ""},
        {"/index.html%4", 400, ""},
        {"/%ff.html", 404, ""},
        {"/leak.txt", 404, ""},
        {"/up/secret.txt", 404, ""},
        {"/%2e%2e/secret.txt", 404, ""},
        {"/css/..%2f..%2fsecret.txt", 404, ""},
        {"/css", 404, ""},
        {"/css/", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RawConnection connection(port);
        ASSERT_TRUE(connection.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const RawAnswer answer = connection.read(3s);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (c.status == 200) {
            EXPECT_EQ(answer.header("Content-Type"), c.type);
        } else {
            EXPECT_EQ(answer.body.find("secret"), std::string::npos);
            EXPECT_EQ(answer.header("Content-Type").find("image"), std::string::npos);
        }
    }
    if (chartLibrary) {
        RawConnection connection(port);
        ASSERT_TRUE(connection.send("GET /chart.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const RawAnswer answer = connection.read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, talvoro_test::slurp("/usr/share/javascript/dygraphs/dygraph.min.css"));
    }
    // Refusals of one kind make one log line.
    EXPECT_EQ(count(stage.logText(), "Refused request: file link leading out of the page folder"), 1u);
    EXPECT_EQ(count(stage.logText(), "Refused request: undecodable file path"), 1u);
}

TEST(StaticFiles, ContentTypesFollowTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"/a/index.html", "text/html"}, {"x.JS", "text/javascript"}, {"m.mjs", "text/javascript"},
        {"s.css", "text/css"},          {"i.svg", "image/svg+xml"},  {"noextension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},                 {"x.exe", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(staticfiles::ContentType(c.name), c.type) << c.name;
}

TEST_F(HostileTest, EveryAnswerForbidsFramingAndCarriesTheScriptRules) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const int lanPort = start(lan);
    const int internalPort = start(internal);
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        int port;
        std::string request;
        int status;
    } cases[] = {
        {internalPort, "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {internalPort, "GET /missing.html HTTP/1.1\r\n" + host + "\r\n", 404},
        {internalPort, webtest::bridgePost("doSyncData", ""), 200},
        {internalPort, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {internalPort, "PUT / HTTP/1.1\r\n" + host + "\r\n", 405},
        {lanPort, webtest::bridgePost("doSyncData", ""), 200},
        {lanPort, webtest::bridgePost("doNothing", ""), 200},  // the token refusal
        {lanPort, "GET /missing.html HTTP/1.1\r\n" + host + "\r\n", 404},
        // HTTP/1.1 requires a Host header; HTTP/1.0 does not.
        {lanPort, "POST /bridge/doSyncData/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {lanPort, "GET / HTTP/1.1\r\n\r\n", 400},
        {internalPort, "POST /bridge/doSyncData/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {lanPort, "POST /bridge/doSyncData/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n")));
        RawConnection connection(c.port);
        ASSERT_TRUE(connection.send(c.request));
        const RawAnswer answer = connection.read();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(answer.header("Content-Security-Policy"), GlimmoraBridgeWeb::SecurityPolicy);
        EXPECT_NE(answer.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "");
    }
}

TEST_F(HostileTest, RepeatedRefusalsAndPageAnnouncementsLogOnceAMinute) {
    Web lan(false, "");
    const int port = start(lan);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(webtest::post(port, "doSyncData", "wrong").body, "{\"status\":\"0\"}");
        EXPECT_EQ(webtest::post(port, "doLoadApplicationHistory").body, "{\"status\":\"0\"}");
        EXPECT_EQ(webtest::post(port, "doWindowReady").status, 200);
    }
    const std::string log = stage.logText();
    EXPECT_EQ(count(log, "Refused request: missing or wrong access token"), 1u) << log;
    EXPECT_EQ(count(log, "Client connected"), 1u) << log;
}

// The internal server's own refusals (a path that cannot be tracked, settings
// that cannot be saved) are answered every time but logged once a minute.
TEST_F(HostileTest, RepeatedRouteRefusalsLogOnceAMinute) {
    Web internal(true, "t");
    const int port = start(internal);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(webtest::post(port, "doAddApplicationToList", "relative/path").status, 400);
        EXPECT_EQ(webtest::post(port, "doSaveAppSettings", "not json").status, 400);
    }
    const std::string log = stage.logText();
    EXPECT_EQ(count(log, "Application not added"), 1u) << log;
    EXPECT_EQ(count(log, "Saving app settings"), 1u) << log;
}

TEST(LogRateTest, OneLinePerKindAndIntervalWithTheHeldCount) {
    LogRate rate(std::chrono::seconds(60));
    const auto t0 = LogRate::Clock::time_point() + std::chrono::hours(1);
    std::size_t held = 99;
    EXPECT_TRUE(rate.allow("a", held, t0));
    EXPECT_EQ(held, 0u);
    EXPECT_TRUE(rate.allow("b", held, t0));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(rate.allow("a", held, t0 + std::chrono::seconds(10 + i)));
    EXPECT_FALSE(rate.allow("a", held, t0 + std::chrono::seconds(59)));
    EXPECT_TRUE(rate.allow("a", held, t0 + std::chrono::seconds(60)));
    EXPECT_EQ(held, 6u);
    EXPECT_FALSE(rate.allow("a", held, t0 + std::chrono::seconds(61)));
    for (std::size_t i = 2; i < LogRate::Limit; ++i) rate.allow("k" + std::to_string(i), held, t0);
    EXPECT_FALSE(rate.allow("one too many", held, t0));
}

// 200 connections from one address and 8 from the loopback send one byte of
// a request every 3 s; meanwhile another address asks the LAN server and the
// loopback asks the internal server for the live data every second.
TEST_F(HostileTest, SlowClientsNeverHoldUpOtherClients) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const int lanPort = start(lan);
    const int internalPort = start(internal);
    const std::string token = lan.getToken();
    const std::string attacker = "127.0.0.2", other = "127.0.0.3";

    std::vector<std::unique_ptr<RawConnection>> slow;
    const auto firstOpened = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) slow.push_back(std::make_unique<RawConnection>(lanPort, attacker));
    for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<RawConnection>(internalPort, "127.0.0.1"));
    const std::string request = "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16\r\n";

    // The LAN server keeps exactly its per-address share of the attacker's
    // connections open: counted while their request deadline still runs, so
    // that the share, not the deadline, is what closed the others.
    const auto openOfAttacker = [&] {
        int open = 0;
        for (int i = 0; i < 200; ++i)
            if (!slow[i]->closedWithin(0ms)) ++open;
        return open;
    };
    EXPECT_TRUE(webtest::waitFor(
        [&] { return openOfAttacker() == static_cast<int>(GlimmoraBridgeWeb::MaxConnectionsPerAddress); }, 5s))
        << openOfAttacker() << " open";
    EXPECT_LT(std::chrono::steady_clock::now() - firstOpened,
              std::chrono::seconds(GlimmoraBridgeWeb::RequestDeadlineSeconds) - 1s)
        << "counted too late to tell the share from the deadline";

    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; at < request.size() && !done; ++at) {
            for (auto& connection : slow) connection->send(request.substr(at, 1));
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    int asked = 0;
    double slowest = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& [port, from, body] : {std::tuple<int, std::string, std::string>{lanPort, other, token},
                                               std::tuple<int, std::string, std::string>{internalPort, "127.0.0.1", ""}}) {
            const auto began = std::chrono::steady_clock::now();
            RawConnection connection(port, from);
            ASSERT_TRUE(connection.connected());
            ASSERT_TRUE(connection.send(webtest::bridgePost("doSyncData", body, "Connection: close\r\n")));
            const RawAnswer answer = connection.read(1s);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            slowest = std::max(slowest, seconds);
            EXPECT_EQ(answer.status, 200) << "port " << port << " from " << from;
            EXPECT_EQ(json::parse(answer.body.empty() ? "{}" : answer.body).value("status", ""), "1");
            ++asked;
        }
        std::this_thread::sleep_for(1s);
    }
    done = true;
    trickle.join();
    EXPECT_GE(asked, 16);
    EXPECT_LT(slowest, 1.0);
}

// Clients that send part of a request and close their end: each connection
// is closed by the server at once (not after the idle timeout), so a flood of
// them from one address never holds that address's share of the LAN server.
TEST_F(HostileTest, HalfRequestsThenCloseFreeTheirSlotsAtOnce) {
    Web lan(false, "");
    const int port = start(lan);
    const std::string token = lan.getToken();
    const std::string from = "127.0.0.2";
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RawConnection>> halves;
        for (unsigned i = 0; i < GlimmoraBridgeWeb::MaxConnectionsPerAddress; ++i) {
            halves.push_back(std::make_unique<RawConnection>(port, from));
            ASSERT_TRUE(halves.back()->sendThenClose(i % 2 ? "GET /index.ht" : "POST /bridge/doSyncData/ HTTP/1.1\r\nHo"));
        }
        for (auto& half : halves) EXPECT_TRUE(half->closedWithin(3s));
        RawConnection page(port, from);
        ASSERT_TRUE(page.send(webtest::bridgePost("doSyncData", token)));
        EXPECT_EQ(page.read(3s).status, 200);
    }
    // Well inside the idle timeout that held them before.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
              static_cast<double>(GlimmoraBridgeWeb::ConnectionTimeoutSeconds));
}

// Eight LAN addresses each open more than their share of connections and
// trickle a request into them a byte a second, so that no connection is ever
// idle. A ninth address and the page on the loopback are answered meanwhile,
// and every trickling connection is closed once its request is past its
// deadline.
TEST_F(HostileTest, TricklingRequestsAreCutAtTheirDeadlineAndNeverLockOutOthers) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const int lanPort = start(lan);
    const int internalPort = start(internal);
    const std::string token = lan.getToken();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int address = 2; address <= 9; ++address)
        for (unsigned i = 0; i < GlimmoraBridgeWeb::MaxConnectionsPerAddress + 2; ++i)
            slow.push_back(std::make_unique<RawConnection>(lanPort, "127.0.0." + std::to_string(address)));
    std::string request = "POST /bridge/doSyncData/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (request.size() < 64) request += "X-Slow: 1\r\n";
    // Counted from the last connection opened (opening them takes a while on
    // a busy machine).
    const auto began = std::chrono::steady_clock::now();
    const auto trickleFor = std::chrono::seconds(GlimmoraBridgeWeb::RequestDeadlineSeconds + 4);

    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; at < request.size() && !done; ++at) {
            if (std::chrono::steady_clock::now() - began > trickleFor) break;
            for (auto& connection : slow) connection->send(request.substr(at, 1));
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    int asked = 0;
    for (int i = 0; i < 4; ++i) {
        for (const auto& [port, from, body] :
             {std::tuple<int, std::string, std::string>{lanPort, "127.0.0.10", token},
              std::tuple<int, std::string, std::string>{internalPort, "127.0.0.1", ""}}) {
            RawConnection connection(port, from);
            ASSERT_TRUE(connection.send(webtest::bridgePost("doSyncData", body, "Connection: close\r\n")));
            const RawAnswer answer = connection.read(2s);
            EXPECT_EQ(answer.status, 200) << "port " << port << " from " << from;
            ++asked;
        }
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(asked, 8);
    // Each trickling connection is closed by its deadline (those past the
    // per-address share at once), while the trickle goes on.
    const auto cut = began + std::chrono::seconds(GlimmoraBridgeWeb::RequestDeadlineSeconds + 3);
    int open = 0;
    for (auto& connection : slow) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(cut - std::chrono::steady_clock::now());
        if (!connection->closedWithin(std::max(left, std::chrono::milliseconds(1)))) ++open;
    }
    done = true;
    trickle.join();
    EXPECT_EQ(open, 0);
    EXPECT_EQ(count(stage.logText(), "Refused request: request not complete within"), 1u);
}

// Clients that ask for the start data (the whole event list) and never read
// the answer: the page's live data is answered meanwhile, and the start data
// still comes out whole.
TEST_F(HostileTest, UnreadStartDataAnswersNeverHoldUpThePage) {
    Web internal(true, "t");
    const int port = start(internal);
    json list = json::array();
    for (int i = 0; i < 25000; ++i)
        list.push_back({{"id", i}, {"name", "Disk \"sda\" error"}, {"description", "status:\t{DRDY ERR}"}});
    DataContainer data;
    data.eventList = list.dump();
    internal.doUpdateData(data);

    std::vector<std::unique_ptr<RawConnection>> unread;
    for (int i = 0; i < 32; ++i) {
        unread.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(unread.back()->send(webtest::bridgePost("doInitCommon", "")));
    }
    RawConnection page(port);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(page.send(webtest::bridgePost("doSyncData", "")));
        EXPECT_EQ(page.read(2s).status, 200);
    }
    ASSERT_TRUE(page.send(webtest::bridgePost("doInitCommon", "")));
    const RawAnswer answer = page.read(5s);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(json::parse(answer.body)["event_list"], data.eventList.str());
}

// Bad queries repeated by a client: every one is answered, and the log grows
// by a few lines a minute, whatever names they carry.
TEST_F(HostileTest, RepeatedBadQueriesCannotFloodTheLog) {
    Web internal(true, "t");
    const int port = start(internal);
    const std::string name(3000, 'n');
    const std::string requests[] = {
        webtest::bridgePost("doLoadParameterDescription",
                            json{{"hwtype", "Cpu" + name}, {"pgroup", name}, {"pname", name}}.dump()),
        webtest::bridgePost("doLoadParameterDescription", "[\"" + name + "\"]"),
        webtest::bridgePost("doLoadGlobalHistoryData", "[\"" + name + "\"]"),
        webtest::bridgePost("doLoadGlobalHistoryData",
                            json{{"date", name}, {"hwname", name}, {"pgroup", name}, {"pname", name}}.dump()),
        webtest::bridgePost("doRemoveApplication", "D800"),
        webtest::bridgePost("doAddApplicationToList", "relative/" + name),
    };
    const std::size_t before = stage.logText().size();
    RawConnection connection(port);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(connection.send(requests[i % (sizeof requests / sizeof requests[0])]));
        const RawAnswer answer = connection.read(5s);
        ASSERT_NE(answer.status, -1) << i;
        ++answered;
    }
    EXPECT_EQ(answered, 10000);
    const std::string log = stage.logText();
    EXPECT_LT(log.size() - before, 20u * 1024u) << log.substr(before, 4000);
    // Each kind is still logged once.
    for (const char* line : {"Error retrieving parameter description (", "incorrect query",
                             "Error reading history - incorrect", "Application not removed", "Application not added"})
        EXPECT_NE(log.find(line, before), std::string::npos) << line;
}

// Each read-only route takes a body only as large as it can use: a large
// one (a flat array, many keys, deep nesting) is refused with 413 before it
// is read or parsed, while the queries the page sends are answered.
TEST_F(HostileTest, LargeBodiesToReadOnlyRoutesAreRefused) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const int lanPort = start(lan);
    const int internalPort = start(internal);
    std::string flat = "[";
    while (flat.size() < 1000000) flat += "1,";
    flat.back() = ']';
    std::string keys = "{";
    for (int i = 0; i < 60000; ++i) keys += "\"k" + std::to_string(i) + "\":1,";
    keys.back() = '}';
    const std::string deep = std::string(500000, '[') + std::string(500000, ']');
    const std::string small(17 * 1024, ' ');
    const std::string bearer = "Authorization: Bearer " + lan.getToken() + "\r\n";
    const std::string query = R"({"date":"12.12.26","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})";
    struct Case {
        int port;
        const char* event;
        std::string body;
        int status;
    } cases[] = {
        {internalPort, "doLoadGlobalHistoryData", flat, 413},
        {internalPort, "doLoadGlobalHistoryData", keys, 413},
        {lanPort, "doLoadGlobalHistoryData", deep, 413},
        {internalPort, "doLoadParameterDescription", keys, 413},
        {lanPort, "doLoadParameterDescription", small + query, 413},
        {internalPort, "doLoadApplicationHistory", flat, 413},
        {lanPort, "doLoadApplicationHistory", std::string(2048, 'x'), 413},
        {internalPort, "doSyncData", deep, 413},
        {lanPort, "doInitCommon", flat, 413},
        {internalPort, "doLoadGlobalHistoryData", query, 200},
        {lanPort, "doLoadParameterDescription", R"({"hwtype":"Cpu","pgroup":"Load","pname":"CPU Total"})", 200},
        {lanPort, "doLoadApplicationHistory", "", 200},
        {internalPort, "doAddApplicationToList", "/" + std::string(4096, 'a'), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.body.size()) + " bytes");
        RawConnection connection(c.port);
        ASSERT_TRUE(connection.send(webtest::bridgePost(c.event, c.body, c.port == lanPort ? bearer : "")));
        const RawAnswer answer = connection.read(10s);
        EXPECT_EQ(answer.status, c.status) << answer.head << answer.body.substr(0, 200);
    }
}

// Server-side sockets of this process whose peer is the given local port.
int serverSideOf(const RawConnection& client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (fd != client.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// A client that asks for a large answer and never reads it holds a fixed
// send buffer of the system's memory, not one that grows to megabytes.
TEST_F(HostileTest, EachConnectionHasAFixedSendBuffer) {
    Web internal(true, "t");
    const int port = start(internal);
    DataContainer data;
    data.eventList = "[" + std::string(8 * 1024 * 1024, '1') + "]";
    internal.doUpdateData(data);
    RawConnection reader(port);
    ASSERT_TRUE(reader.send(webtest::bridgePost("doInitCommon", "")));
    int server = -1;
    ASSERT_TRUE(webtest::waitFor([&] { return (server = serverSideOf(reader)) >= 0; }));
    int queued = 0;
    ASSERT_TRUE(webtest::waitFor([&] {
        int now = 0;
        ::ioctl(server, SIOCOUTQ, &now);
        const bool settled = now > 0 && now == queued;
        queued = now;
        return settled;
    }));
    EXPECT_LE(queued, 2 * GlimmoraBridgeWeb::SendBufferBytes);
    // Read only now: the socket shows in /proc before the server has been told
    // of the connection and set its buffer, but nothing is queued before that.
    int buffer = 0;
    socklen_t size = sizeof buffer;
    ASSERT_EQ(::getsockopt(server, SOL_SOCKET, SO_SNDBUF, &buffer, &size), 0);
    // The system doubles the size it is given, for its bookkeeping.
    EXPECT_EQ(buffer, 2 * GlimmoraBridgeWeb::SendBufferBytes);
    // The answer still comes out whole once the client reads.
    const RawAnswer answer = reader.read(20s);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(json::parse(answer.body)["event_list"].get<std::string>().size(), data.eventList.str().size());
}

// The internal server serves at most MaxConnections at a time (from the
// loopback, which all its clients share; more wait in the system's queue of
// the listening socket) and closes those that stay quiet.
TEST_F(HostileTest, ConnectionsAreCappedAndQuietOnesClosed) {
    Web internal(true, "t");
    const int port = start(internal);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (unsigned i = 0; i < GlimmoraBridgeWeb::MaxConnections; ++i)
        idle.push_back(std::make_unique<RawConnection>(port));
    // Opening them all takes a while on a busy machine; the last is closed a
    // timeout after it opened.
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    RawConnection late(port);
    ASSERT_TRUE(late.send(webtest::bridgePost("doSyncData", "")));
    EXPECT_EQ(late.read(1s).status, -1) << "served beside " << GlimmoraBridgeWeb::MaxConnections << " others";
    // Quiet connections are closed after the timeout, and the waiting one is served.
    const RawAnswer answer = late.read(std::chrono::seconds(GlimmoraBridgeWeb::ConnectionTimeoutSeconds + 3));
    EXPECT_EQ(answer.status, 200);
    for (auto& connection : idle) EXPECT_TRUE(connection->closedWithin(2s));
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GT(std::chrono::duration<double>(now - began).count(), GlimmoraBridgeWeb::ConnectionTimeoutSeconds - 1.0);
    EXPECT_LT(std::chrono::duration<double>(now - opened).count(), GlimmoraBridgeWeb::ConnectionTimeoutSeconds + 3.0);
}

}  // namespace

// The page's files, a miss and a HEAD on one kept-alive connection: each is
// answered without closing it, and a POST after them still gets its answer.
TEST_F(HostileTest, FilesKeepTheConnectionOpenForTheNextRequest) {
    Web internal(true, "t");
    const int port = start(internal);
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RawConnection connection(port);
    ASSERT_TRUE(connection.send("GET /index.html" + head + "GET /missing.html" + head));
    RawAnswer answer = connection.read(2s);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<html>index</html>");
    EXPECT_EQ(answer.header("Connection"), "");
    answer = connection.read(2s);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.header("Connection"), "");
    ASSERT_TRUE(connection.send("HEAD /" + head));
    answer = connection.read(2s, true);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Length"), "18");
    EXPECT_EQ(answer.header("Connection"), "");
    ASSERT_TRUE(connection.send(webtest::bridgePost("doWindowReady", "")));
    EXPECT_EQ(connection.read(2s).status, 200);

    // A GET that announces a body is answered at once, and its body is not
    // read: that connection closes.
    RawConnection withBody(port);
    ASSERT_TRUE(withBody.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"));
    answer = withBody.read(2s);
    EXPECT_EQ(answer.body, "<html>index</html>");
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_TRUE(withBody.closedWithin(2s));
}
