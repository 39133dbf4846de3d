// The event bridge: dispatch of "name|data" messages in the base, and the
// HTTP transport (routes, UI folder, bounds) of the web variant.
#include "interface/bridge/glimmora_bridge_web.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/temp_stage.h"
#include "web/raw_http.h"
#include "web/web_client.h"

namespace {

// Records each window callback and each page script as a string in calls, so a test can compare
// the whole dispatch order as one vector.
class RecordingBridge : public GlimmoraBridgeInterface {
public:
    // Handlers attached in the tests push to this same vector, so their order relative to the
    // built-in window callbacks is visible.
    std::vector<std::string> calls;
    void onWindowReady() override { calls.push_back("ready"); }
    void onWindowMove() override { calls.push_back("move"); }
    void onWindowMaximize() override { calls.push_back("maximize"); }
    void onWindowMinimize() override { calls.push_back("minimize"); }
    void onWindowClose() override { calls.push_back("close"); }
    void WebViewCommandExecutor(const std::string& script) override { calls.push_back("script:" + script); }
};

TEST(BridgeDispatch, MessagesReachTheHandlersOfTheirName) {
    struct Case {
        const char* message;
        std::vector<std::string> calls;
    } cases[] = {
        {"ev|first|second", {"a:first|second", "b:first|second"}},
        {"ev", {"a:ev", "b:ev"}},
        {"ev|", {"a:", "b:"}},
        {"|ev", {}},
        {"0|ev", {}},
        {"", {}},
        {"other|x", {}},
        {"doWindowMove|x", {"move"}},
    };
    // The message is split at its first "|": the name comes before it, and the rest, further "|"
    // included, goes to every handler of that name in attach order. A message without "|" is both
    // the name and the data ("ev" gives "a:ev"). "|ev" and "0|ev" name events that have no
    // handlers. "doWindowMove|x" reaches onWindowMove without any attached handler.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh bridge for each case keeps the calls of one case out of the next.
        RecordingBridge bridge;
        bridge.doEventAttach("ev", [&](const std::string& data) { bridge.calls.push_back("a:" + data); });
        bridge.doEventAttach("ev", [&](const std::string& data) { bridge.calls.push_back("b:" + data); });
        bridge.doEventCatch(c.message);
        EXPECT_EQ(bridge.calls, c.calls);
    }
}

TEST(BridgeDispatch, EmptyHandlerThrowsBadFunctionCall) {
    RecordingBridge bridge;
    // A default-constructed handler is accepted when attached, and std::function raises
    // bad_function_call only when the event is dispatched.
    bridge.doEventAttach("ev", BridgeEventHandler());
    EXPECT_THROW(bridge.doEventCatch("ev|x"), std::bad_function_call);
}

TEST(BridgeDispatch, ScriptsGoToThePageOnlyOnceTheWindowIsReady) {
    RecordingBridge bridge;
    // A script sent before doWindowReady is dropped, not queued: calls later holds only "ready"
    // and the second send.
    bridge.doEventSend("onData", "x");
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_FALSE(bridge.isWindowReady());
    bridge.doEventCatch("doWindowReady");
    EXPECT_TRUE(bridge.isWindowReady());
    bridge.doEventSend("onData", "it's \"quoted\"");
    ASSERT_EQ(bridge.calls.size(), 2u);
    EXPECT_EQ(bridge.calls[0], "ready");
    EXPECT_EQ(bridge.calls[1], "script:glimmora.doEventHandle('onData', 'it's \"quoted\"');");
}

// A web bridge listening on a free loopback port for the life of a test.
class ServedBridge {
public:
    // Port 0 lets doBind choose a free port, which start reads back.
    explicit ServedBridge(const std::string& uiPath) : bridge(uiPath, 0, "127.0.0.1") {}
    void start() {
        std::string error;
        // doBind returns the bound port, or -1 with the reason in error, as BridgeWebBind shows.
        port = bridge.doBind(error);
        ASSERT_GT(port, 0) << error;
        // doListen blocks, so it runs on its own thread. Waiting for isListening keeps the tests
        // from sending before the listener runs.
        thread = std::thread([this] { bridge.doListen(); });
        ASSERT_TRUE(webtest::waitFor([this] { return bridge.isListening(); }));
    }
    // doStop comes before join so that the thread's doListen call can return and the join can
    // finish.
    ~ServedBridge() {
        bridge.doStop();
        if (thread.joinable()) thread.join();
    }
    // The destructor joins the thread in its body, before any member is destroyed, so the listener
    // never outlives the bridge it uses.
    GlimmoraBridgeWeb bridge;
    int port = 0;
    std::thread thread;
};

class BridgeWebTest : public ::testing::Test {
protected:
    // Builds a small UI tree, plus secret.txt one level above the ui folder as the target of the
    // "../" cases.
    void SetUp() override {
        ui = stage.root() + "/ui/talvoro";
        std::filesystem::create_directories(ui + "/css");
        talvoro_test::spit(ui + "/index.html", "<html>index</html>");
        talvoro_test::spit(ui + "/app.js", "let a = 1;");
        talvoro_test::spit(ui + "/css/page.css", "body{}");
        talvoro_test::spit(stage.root() + "/secret.txt", "secret");
    }
    // The stage's log text is what the error-line checks of these tests read.
    talvoro_test::TempStage stage;
    std::string ui;
};

TEST_F(BridgeWebTest, EventRoutesTakeExactlyTheirPathAndGetTheBody) {
    // Written on the server's threads: locked, and outliving the server.
    std::mutex bodiesMutex;
    std::vector<std::string> bodies;
    ServedBridge served(ui);
    // The handler runs on a server thread. Its response body is compared only for 200 answers.
    served.bridge.doEventAttach("doSyncData", [&](const std::string& body, WebAnswer& response) {
        std::lock_guard<std::mutex> lock(bodiesMutex);
        bodies.push_back(body);
        response.setContent("{\"ok\":1}", "application/json");
    });
    // doQuiet sets no content and still answers 200 with an empty body.
    served.bridge.doEventAttach("doQuiet", [](const std::string&, WebAnswer&) {});
    served.start();

    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"POST", "/bridge/doSyncData/", 200, "{\"ok\":1}"},
        {"POST", "/bridge/doSyncData", 404, ""},
        {"GET", "/bridge/doSyncData/", 404, ""},
        {"POST", "/bridge/doSyncDataX/", 404, ""},
        {"POST", "/bridge/doQuiet/", 200, ""},
    };
    // A route matches only POST /bridge/<name>/ with the trailing slash. A missing slash, a GET or
    // a longer name all give 404.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const webtest::Answer answer = webtest::request(served.port, c.method, c.path, "payload");
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body);
        }
    }
    std::lock_guard<std::mutex> lock(bodiesMutex);
    // Only the one matching request reached doSyncData; none of the three 404 requests for that
    // name called it.
    EXPECT_EQ(bodies, std::vector<std::string>{"payload"});
}

TEST_F(BridgeWebTest, UiFolderIsServedWithContentTypesAndNothingOutsideIt) {
    ServedBridge served(ui);
    served.start();
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* body;
    } cases[] = {
        {"/", 200, "text/html", "<html>index</html>"},
        {"/index.html", 200, "text/html", "<html>index</html>"},
        {"/app.js", 200, "text/javascript", "let a = 1;"},
        {"/css/page.css", 200, "text/css", "body{}"},
        {"/missing.html", 404, "", ""},
        {"/../secret.txt", 404, "", ""},
        {"/css/../../secret.txt", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Sent as they are, also to a browser that accepts compression.
        const webtest::Answer answer =
            webtest::request(served.port, "GET", c.path, "", {{"Accept-Encoding", "gzip, deflate, br"}});
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 200) continue;
        // The content type follows the file extension, and "/" serves index.html as text/html.
        EXPECT_EQ(answer.contentType, c.type);
        EXPECT_EQ(answer.headers.count("Content-Type"), 1u);
        // No Content-Encoding is sent even though the request offers gzip, deflate and br.
        EXPECT_EQ(answer.headers.count("Content-Encoding"), 0u);
        EXPECT_EQ(answer.headers.count("X-Content-Type-Options"), 1u);
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST_F(BridgeWebTest, MissingUiFolderIsReportedAndRoutesStillAnswer) {
    testing::internal::CaptureStderr();
    ServedBridge served(stage.root() + "/no-such-folder");
    // The missing UI folder is reported once on stderr, at construction, before start.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error opening resource location " + stage.root() + "/no-such-folder\n");
    served.bridge.doEventAttach("doPing", [](const std::string&, WebAnswer& response) {
        response.setContent("[]", "application/json");
    });
    served.start();
    EXPECT_EQ(webtest::post(served.port, "doPing").body, "[]");
    // With no UI folder, GET / gives 404 while bridge routes still answer.
    EXPECT_EQ(webtest::request(served.port, "GET", "/").status, 404);
}

TEST_F(BridgeWebTest, FailingHandlersAndOversizedBodiesGetPlainRefusals) {
    ServedBridge served(ui);
    served.bridge.doEventAttach("doThrow", [](const std::string&, WebAnswer& response) {
        // The "half" content set before the throw is not sent; the answer is the plain 500 text.
        response.setContent("half", "application/json");
        throw std::runtime_error("secret detail");
    });
    served.bridge.doEventAttach("doThrowInt", [](const std::string&, WebAnswer&) { throw 7; });
    served.bridge.doEventAttach("doEcho", [](const std::string& body, WebAnswer& response) {
        response.setContent(std::to_string(body.size()), "application/json");
    });
    served.start();

    for (const char* event : {"doThrow", "doThrowInt"}) {
        SCOPED_TRACE(event);
        const webtest::Answer answer = webtest::post(served.port, event);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, "Internal Server Error");
        // No header value carries the exception text, so the message stays inside the process.
        for (const auto& header : answer.headers) EXPECT_EQ(header.second.find("secret"), std::string::npos);
        EXPECT_EQ(answer.headers.count("EXCEPTION_WHAT"), 0u);
    }
    // A body of exactly MaxBodyBytes is accepted and echoed by its length; one byte more gives
    // 413.
    const std::string limit(GlimmoraBridgeWeb::MaxBodyBytes, 'x');
    EXPECT_EQ(webtest::post(served.port, "doEcho", limit).body, std::to_string(limit.size()));
    EXPECT_EQ(webtest::post(served.port, "doEcho", limit + "x").status, 413);
    // The log names the failed event but not the exception text.
    EXPECT_EQ(stage.logText().find("secret"), std::string::npos);
    EXPECT_NE(stage.logText().find("[ERR] [socket-bridge] Request to doThrow failed"), std::string::npos);
}

TEST_F(BridgeWebTest, RequestsWithoutLengthOtherMethodsAndLongChunkedBodiesAreAnsweredAtOnce) {
    ServedBridge served(ui);
    served.bridge.doEventAttach("doEcho", [](const std::string& body, WebAnswer& response) {
        response.setContent("[" + std::to_string(body.size()) + "]", "application/json");
    });
    served.start();
    // Connection: close asks the server to end the connection after its one answer.
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    std::string chunked;
    // 0x10000-byte chunks, with "10000" as their hex size line, are added while sent <=
    // MaxBodyBytes. That gives floor(MaxBodyBytes / 65536) + 1 chunks, which always ends above the
    // limit.
    for (std::size_t sent = 0; sent <= GlimmoraBridgeWeb::MaxBodyBytes; sent += 0x10000)
        chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    // The zero-size chunk ends the chunked body.
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* statusLine;  // without the reason phrase
        const char* body;
    } cases[] = {
        // curl -X POST sends neither a length nor a body.
        {"no length", "POST /bridge/doEcho/" + head + "\r\n", "HTTP/1.1 200", "[0]"},
        {"no length, unknown route", "POST /bridge/doNothing/" + head + "\r\n", "HTTP/1.1 404", ""},
        {"chunked", "POST /bridge/doEcho/" + head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 200", "[3]"},
        {"chunked, too long", "POST /bridge/doEcho/" + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked,
         "HTTP/1.1 413", ""},
        {"put", "PUT /bridge/doEcho/" + head + "\r\n", "HTTP/1.1 405", ""},
        {"delete", "DELETE /index.html" + head + "\r\n", "HTTP/1.1 405", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = webtest::rawRequest(served.port, c.request);
        // The first 12 characters are "HTTP/1.1 " plus the three-digit code, so the reason phrase
        // is not compared.
        EXPECT_EQ(answer.substr(0, 12), c.statusLine) << answer.substr(0, 200);
        // An empty expected body skips the body check, as for the error cases.
        if (*c.body) {
            // The body is everything after the blank line that ends the headers.
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
        }
    }
}

// The request deadline bounds the arrival of a request, never its handling:
// answers slower than the deadline go out whole, and so do the requests that
// arrived meanwhile on connections whose worker was busy with such an answer.
TEST_F(BridgeWebTest, SlowAnswersAndRequestsWaitingForThemAreNeverCut) {
    // The deadline is 1 s and each slow handler sleeps 3 s, so every slow answer outlasts the
    // deadline.
    const auto deadline = std::chrono::seconds(1);
    std::atomic<int> slowRunning{0};
    ServedBridge served(ui);
    served.bridge.setRequestDeadline(deadline);
    served.bridge.doEventAttach("doSlow", [&](const std::string&, WebAnswer& response) {
        ++slowRunning;
        std::this_thread::sleep_for(deadline * 3);  // a slow disk
        response.setContent("slow", "text/plain");
    });
    served.bridge.doEventAttach("doQuick", [](const std::string&, WebAnswer& response) {
        response.setContent("quick", "text/plain");
    });
    served.start();
    // Kept-alive connections, each served once, spread over the workers.
    std::vector<std::unique_ptr<webtest::RawConnection>> kept;
    // Each of the six connections gets one answer, so they are open and idle before the workers
    // become busy.
    for (int i = 0; i < 6; ++i) {
        kept.push_back(std::make_unique<webtest::RawConnection>(served.port));
        ASSERT_TRUE(kept.back()->send(webtest::bridgePost("doQuick", "")));
        ASSERT_EQ(kept.back()->read().status, 200);
    }
    // Every worker busy with a slow answer, then a request on each kept connection.
    std::vector<std::unique_ptr<webtest::RawConnection>> slow;
    // Each slow request is waited for until its handler runs, so all WorkerCount workers are
    // inside doSlow before the kept connections send again.
    for (unsigned i = 0; i < GlimmoraBridgeWeb::WorkerCount; ++i) {
        slow.push_back(std::make_unique<webtest::RawConnection>(served.port));
        ASSERT_TRUE(slow.back()->send(webtest::bridgePost("doSlow", "")));
        ASSERT_TRUE(webtest::waitFor([&] { return slowRunning == static_cast<int>(i + 1); }));
    }
    // These requests arrive while no worker is free and must wait past the 1 s deadline, yet still
    // be served whole.
    for (auto& connection : kept) ASSERT_TRUE(connection->send(webtest::bridgePost("doQuick", "")));
    for (auto& connection : slow) {
        // The 30 s read limit is far beyond the 3 s handler time.
        const webtest::RawAnswer answer = connection->read(deadline * 30);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "slow");
    }
    for (auto& connection : kept) {
        const webtest::RawAnswer answer = connection->read(deadline * 30);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "quick");
    }
    // "request not complete" in the log would mean a waiting request was cut by the deadline.
    EXPECT_EQ(stage.logText().find("request not complete"), std::string::npos) << stage.logText();
}

TEST(BridgeWebBind, PortsOutOfRangeAndPortsInUseAreRefusedWithAReason) {
    ServedBridge first("/nonexistent-ui");
    first.start();
    const int port = first.port;
    std::string error;
    GlimmoraBridgeWeb second("/nonexistent-ui", port, "127.0.0.1");
    // A second bind on the same port fails with -1 and the system's text for the address being in
    // use.
    EXPECT_EQ(second.doBind(error), -1);
    EXPECT_EQ(error, "Address already in use");
    // Negative ports and ports above 65535 are refused with their own reason text.
    for (int bad : {-1, 65536, 99999}) {
        GlimmoraBridgeWeb outside("/nonexistent-ui", bad, "127.0.0.1");
        error.clear();
        EXPECT_EQ(outside.doBind(error), -1) << bad;
        EXPECT_EQ(error, "port out of range");
    }
}


// Answers made of shared pieces go out whole, as one body with its length, on
// a connection that stays open for the next request.
TEST_F(BridgeWebTest, AnswersInPiecesAreSentWhole) {
    ServedBridge served(ui);
    const auto large = std::make_shared<const std::string>(300000, 'e');
    served.bridge.doEventAttach("doPieces", [&](const std::string&, WebAnswer& response) {
        // The four pieces, one of them empty, give a Content-Length of 6 + 300000 + 0 + 2 =
        // 300008, which is large->size() + 8.
        response.setContent({std::make_shared<const std::string>("{\"a\":\""), large,
                             std::make_shared<const std::string>(), std::make_shared<const std::string>("\"}")},
                            "application/json");
    });
    served.bridge.doEventAttach("doEmptyPieces", [](const std::string&, WebAnswer& response) {
        response.setContent({std::make_shared<const std::string>()}, "application/json");
    });
    served.start();
    webtest::RawConnection connection(served.port);
    // Two rounds on one connection show that it stays open and that the shared piece is sent again
    // unchanged.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(connection.send(webtest::bridgePost("doPieces", "")));
        const webtest::RawAnswer answer = connection.read(std::chrono::seconds(10));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(large->size() + 8));
        EXPECT_EQ(answer.body, "{\"a\":\"" + *large + "\"}");
    }
    ASSERT_TRUE(connection.send(webtest::bridgePost("doEmptyPieces", "")));
    const webtest::RawAnswer empty = connection.read(std::chrono::seconds(10));
    EXPECT_EQ(empty.status, 200);
    // A single empty piece gives Content-Length 0 and still a 200 answer.
    EXPECT_EQ(empty.header("Content-Length"), "0");
}

// An exception outside the route handler (here in the access check) must not
// unwind through the HTTP library: that request's connection closes and the
// server goes on serving.
TEST_F(BridgeWebTest, AnExceptionBeforeTheHandlerClosesOnlyThatConnection) {
    ServedBridge served(ui);
    served.bridge.doEventAttach("doPing", [](const std::string&, WebAnswer& response) {
        response.setContent("[]", "application/json");
    });
    // Returning false lets a request go on to its route, as the doPing answers show.
    served.bridge.setRequestFilter([](const WebRequestView& request, WebAnswer&) -> bool {
        if (request.path == "/bridge/doThrow/") throw std::runtime_error("filter failed");
        // std::bad_alloc comes from a different branch of std::exception than runtime_error, so
        // both kinds are covered.
        if (request.path == "/bridge/doAlloc/") throw std::bad_alloc();
        return false;
    });
    served.start();
    for (const char* event : {"doThrow", "doAlloc"}) {
        SCOPED_TRACE(event);
        webtest::RawConnection connection(served.port);
        ASSERT_TRUE(connection.send(webtest::bridgePost(event, "")));
        const webtest::RawAnswer answer = connection.read(std::chrono::seconds(10));
        // The failing request gets no answer; its connection is closed instead.
        EXPECT_TRUE(answer.closed) << answer.head;
        // A new connection after each failure is still served, so the server outlived the
        // exception.
        EXPECT_EQ(webtest::post(served.port, "doPing").body, "[]");
    }
    EXPECT_NE(stage.logText().find("Serving a request failed"), std::string::npos);
}

// The bridge may be destroyed while its listener still runs on another
// thread: the destructor stops it and waits for it before freeing what it
// uses (routes, filter, connection table).
TEST_F(BridgeWebTest, DestroyingABridgeWaitsForItsListener) {
    for (int round = 0; round < 3; ++round) {
        auto bridge = std::make_unique<GlimmoraBridgeWeb>(ui, 0, "127.0.0.1");
        bridge->doEventAttach("doPing", [](const std::string&, WebAnswer& response) {
            response.setContent("[]", "application/json");
        });
        std::string error;
        const int port = bridge->doBind(error);
        ASSERT_GT(port, 0) << error;
        // The raw pointer lets the listener keep calling the bridge while the unique_ptr is reset
        // on this thread.
        GlimmoraBridgeWeb* raw = bridge.get();
        std::thread listener([raw] { raw->doListen(); });
        ASSERT_TRUE(webtest::waitFor([raw] { return raw->isListening(); }));
        webtest::RawConnection open(port);  // a connection still open at the end
        // Only a request line is sent, with the headers unfinished, so the connection is
        // mid-request when the bridge is destroyed.
        ASSERT_TRUE(open.send("POST /bridge/doPing/ HTTP/1.1\r\n"));
        EXPECT_EQ(webtest::post(port, "doPing").body, "[]");
        // Destroying the bridge while doListen runs must stop the listener and wait for it.
        bridge.reset();
        // By the time reset returns, doListen has returned, so this join finishes.
        listener.join();
        // The half-sent connection must be closed by the server within 10 s.
        EXPECT_TRUE(open.closedWithin(std::chrono::seconds(10)));
    }
}

}  // namespace
