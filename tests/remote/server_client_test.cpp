// The server client against local HTTPS stand-ins: commands with their body,
// frame, retries and limits; downloads that store one complete transfer or
// nothing; certificates of another authority refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "app/temp_stage.h"
#include "app/utilities.h"
#include "interface/serverapiservice.h"
#include "interface/serverinterface.h"
#include "remote/stand_in.h"
#include "remote/text_count.h"

namespace {

namespace fs = std::filesystem;
using namespace remote_test;
using Clock = std::chrono::steady_clock;

// A port of 127.0.0.1 that nothing listens on: bound, read, closed again.
int freePort() {
    // Binding to port 0 lets the system pick a free port, which getsockname then reports. If
    // either call fails the result stays -1, which the caller's ASSERT_GT catches. Once the socket
    // is closed nothing listens on that port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds handlers that stall until the test ends, so a stalled stand-in can stop.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Returns once release() has run or the limit has passed, whichever comes first. The predicate
    // keeps a spurious wakeup from ending the wait early, and it lets a wait that begins after
    // release return at once.
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, limit, [this] { return open; });
    }
    // The flag is set under the lock so a waiter cannot test it and then miss the notify. It is
    // never cleared, so one release frees every current and later wait.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

class ServerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(authorities().trusted.caFile.empty()) << "openssl could not make the test authority";
        ASSERT_TRUE(ServerInterface::doInitInterface(Utilities::AppDir(), "9.8.7"));
        ASSERT_TRUE(standIn.valid());
        scoped = std::make_unique<ScopedServerTransport>(routeTo(standIn.port(), authorities().trusted.caFile));
    }
    void TearDown() override {
        gate.release();
        scoped.reset();
    }

    // Read, change, write back: the change sees the options already in force, such as the trust
    // file that routeTo set, so a test alters only the fields it names.
    void withOptions(const std::function<void(ServerTransportOptions&)>& change) {
        ServerTransportOptions options = ServerInterface::getTransportOptions();
        change(options);
        ServerInterface::setTransportOptions(options);
    }

    // Supplies the log text the tests count lines in and the etc folder the download targets are
    // written to.
    talvoro_test::TempStage stage;
    StandIn standIn{authorities().trusted};
    std::unique_ptr<ScopedServerTransport> scoped;
    std::atomic<int> requests{0};
    Gate gate;
};

TEST_F(ServerClientTest, CommandSendsItsBodyAndAnswersThePayloadWhateverTheStatus) {
    struct Case {
        unsigned command;
        std::vector<std::string> params;
        std::string body;
        int status;
        std::string answer;
        std::string result;
    } cases[] = {
        {7400, {""}, "cmd=7400&&ansvalidate=1", 200, frame("1.4.12"), "1.4.12"},
        {7501, {"id=abc"}, "cmd=7501&id=abc&ansvalidate=1", 500, frame("ok"), "ok"},
        {7503, {"id=abc"}, "cmd=7503&id=abc&ansvalidate=1", 200, "", ""},
        {7503, {"id=abc"}, "cmd=7503&id=abc&ansvalidate=1", 200, "0000001" "1", "ERR"},
    };
    std::string seenBody, seenType, seenAgent;
    // The one route serves all four cases by reading the case through this pointer, which the loop
    // sets before each call.
    Case* current = nullptr;
    standIn.server().Post("/api.main.php", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        seenBody = req.body;
        seenType = req.get_header_value("Content-Type");
        seenAgent = req.get_header_value("User-Agent");
        res.status = current->status;
        res.set_content(current->answer, "text/plain");
    });
    standIn.start();
    for (Case& c : cases) {
        SCOPED_TRACE(c.body + " -> " + c.result);
        current = &c;
        requests = 0;
        EXPECT_EQ(ServerAPIService::doCommandSend(c.command, c.params), c.result);
        EXPECT_EQ(seenBody, c.body);
        EXPECT_EQ(seenType, "application/x-www-form-urlencoded");
        EXPECT_EQ(seenAgent, "Bramblex Group/Talvoro/9.8.7");
        EXPECT_EQ(requests.load(), 1) << "a bad frame is not retried";
    }
    // Only the last case, whose frame fails to decode, logs an error, and it does so once with the
    // identifier's value shown as ***.
    const std::string log = stage.logText();
    EXPECT_EQ(count(log, "[ERR] [server-interface] Data download error on request cmd=7503&id=***&ansvalidate=1 "), 1u)
        << log;
    EXPECT_EQ(log.find("id=abc"), std::string::npos) << "identifiers never reach the log";
}

TEST_F(ServerClientTest, UnreachableServerIsTriedTenTimesThenErr) {
    // A port that was just free: every attempt is refused at once.
    const int closedPort = freePort();
    ASSERT_GT(closedPort, 0);
    // Keeps the trust file and replaces the routes with ones to the closed port.
    withOptions([&](ServerTransportOptions& o) { o = routeTo(closedPort, o.trustFile); });
    // Each refused attempt logs a warning. After the tenth the call gives up, logs one net error
    // with the body redacted, and answers ERR.
    EXPECT_EQ(ServerAPIService::doCommandSend(7501, {"id=SecretId"}), "ERR");
    const std::string log = stage.logText();
    EXPECT_EQ(count(log, "[WRN] [server-interface] Connection error on command 7501 status 7 (Couldn't connect to server), time: 0s "),
              10u)
        << log;
    EXPECT_EQ(count(log, "[ERR] [server-interface] Net error on request cmd=7501&id=***&ansvalidate=1 "), 1u) << log;
    EXPECT_EQ(log.find("SecretId"), std::string::npos);
}

TEST_F(ServerClientTest, StalledServerMeetsTheTotalLimitAndASlowAttemptEndsTheRetries) {
    standIn.server().Post("/api.main.php", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        gate.wait(std::chrono::seconds(5));
        res.set_content(frame("late"), "text/plain");
    });
    standIn.start();
    // A limit long enough for the request (a TLS handshake) to reach the
    // stand-in on a busy machine, still well short of the server's 5 s.
    withOptions([](ServerTransportOptions& o) {
        // The 2000 ms limit ends the one attempt, and the log shows status 28. That attempt also
        // ran past slowAttemptMs, 1500 ms, so no second attempt follows, which requests == 1
        // checks.
        o.commandTimeoutMs = 2000;
        o.slowAttemptMs = 1500;
    });
    const auto start = Clock::now();
    EXPECT_EQ(ServerAPIService::doCommandSend(7400, {""}), "ERR");
    EXPECT_LT(msSince(start), 4500);  // the 2 s limit, not the server's 5 s
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(count(stage.logText(), "Connection error on command 7400 status 28 "), 1u) << stage.logText();
}

TEST_F(ServerClientTest, CancelEndsARequestAtOnce) {
    standIn.server().Post("/api.main.php", [&](const httplib::Request&, httplib::Response& res) {
        gate.wait(std::chrono::seconds(5));
        res.set_content(frame("late"), "text/plain");
    });
    standIn.start();
    // A 10 s command limit leaves the cancel flag as the only thing that can end the call within
    // 2.5 s.
    withOptions([](ServerTransportOptions& o) { o.commandTimeoutMs = 10000; });
    std::atomic<bool> cancel{false};
    // Sets the flag from another thread 200 ms in, while the request waits on the stalled handler.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(ServerAPIService::doCommandSend(7400, {""}, &cancel), "ERR");
    stopper.join();
    EXPECT_LT(msSince(start), 2500);  // the cancel after 200 ms, not the server's 5 s
    EXPECT_EQ(count(stage.logText(), "Connection error on command"), 1u) << "no retry after a cancel";
}

TEST_F(ServerClientTest, OversizedAnswerFailsWithoutRetry) {
    standIn.server().Post("/api.main.php", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        // A payload of 1 MiB plus one byte, with ten framing bytes in front, is over the client's
        // limit. The single request shows that a too-large answer is not retried.
        res.set_content(frame(std::string((1 << 20) + 1, 'x')), "text/plain");
    });
    standIn.start();
    EXPECT_EQ(ServerAPIService::doCommandSend(7400, {""}), "ERR");
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(count(stage.logText(), "[ERR] [server-interface] Answer too large on command 7400 "), 1u);
}

TEST_F(ServerClientTest, CertificateOfAnotherAuthorityOrForAnotherNameIsRefused) {
    ASSERT_FALSE(authorities().otherName.certFile.empty());
    struct Case {
        const char* what;
        // A reference into the static result of authorities(), which outlives the loop.
        const Authority& authority;
    } cases[] = {{"another authority", authorities().other}, {"another host name", authorities().otherName}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn impostor(c.authority);
        ASSERT_TRUE(impostor.valid());
        // Both routes count, so any request that got past the TLS handshake would show in
        // requests. The counter is never reset and must stay 0 across both cases.
        impostor.server().Post("/api.main.php", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(frame("1.0"), "text/plain");
        });
        impostor.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("payload", "application/octet-stream");
        });
        impostor.start();
        withOptions([&](ServerTransportOptions& o) { o = routeTo(impostor.port(), o.trustFile); });
        // Lines from the earlier case are subtracted, so each pass checks its own 20 status-60
        // lines from the command and the download together.
        const std::size_t before = count(stage.logText(), "status 60 ");
        EXPECT_EQ(ServerAPIService::doCommandSend(7400, {""}), "ERR");
        const std::string target = stage.etcDir() + "/file.bin";
        // The download returns the status 60 itself as its result code.
        EXPECT_EQ(ServerAPIService::doFileDownloadFile("/file.bin", target).resultCode, 60);
        EXPECT_EQ(requests.load(), 0) << "no request reaches an unverified server";
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(count(stage.logText(), "status 60 ") - before, 20u) << stage.logText();
    }
}

TEST_F(ServerClientTest, DownloadStoresOneCompleteTransferOrNothing) {
    // 200000 bytes, so the flaky route's cut at half way falls after two 50000-byte chunks.
    const std::string body(200000, 'B');
    std::atomic<int> cuts{0};
    standIn.server().Get("/ok.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(body, "application/octet-stream");
    });
    standIn.server().Get("/missing.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
    });
    // No redirect is followed, least of all to plain HTTP.
    standIn.server().Get("/moved.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        // The redirect points to plain HTTP. The client returns the 302 as its code and makes no
        // second request.
        res.set_redirect("http://repository.bramblex.com/ok.bin");
    });
    // The first two answers break off half way; the third is whole.
    standIn.server().Get("/flaky.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        // cuts counts across requests: the values 0 and 1 cut, so the first two answers break off
        // and the third is whole.
        const bool cut = cuts++ < 2;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Returning false aborts the response. With 50000-byte
                                     // chunks, the calls at offsets 0 and 50000 write 100000
                                     // bytes, and the call at 100000 stops there, at half of the
                                     // 200000 declared.
                                     if (cut && offset >= body.size() / 2) return false;
                                     const size_t n = std::min<size_t>(body.size() - offset, 50000);
                                     sink.write(body.data() + offset, n);
                                     return true;
                                 });
    });
    standIn.start();
    // code is the expected result code, 0 on success. requests is how often the handler ran: 3 for
    // the flaky path, two cut attempts and then the whole one.
    struct Case {
        const char* path;
        int code;
        int requests;
        bool stored;
    } cases[] = {{"/ok.bin", 0, 1, true},
                 {"/missing.bin", 404, 1, false},
                 {"/moved.bin", 302, 1, false},
                 {"/flaky.bin", 0, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        requests = 0;
        const std::string target = stage.etcDir() + c.path;
        talvoro_test::spit(target, "old");  // a failed download leaves the old file alone
        const DownloadResult result = ServerAPIService::doFileDownloadFile(c.path, target);
        EXPECT_EQ(result.resultCode, c.code);
        EXPECT_EQ(result.bytes, c.stored ? body.size() : 0u);
        EXPECT_EQ(requests.load(), c.requests);
        EXPECT_EQ(talvoro_test::slurp(target), c.stored ? body : "old");
        // The file exists in every case because it was written with old before the call. Its mode
        // is checked only where the download replaced it, and must be 0644.
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        if (c.stored) {
            EXPECT_EQ(info.st_mode & 0777, 0644u);
        }
        // Only the targets so far: no temporary file left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(stage.etcDir()), fs::directory_iterator()),
                  static_cast<long>(&c - cases) + 1);
    }
    // The 404 logs one server error. Each of the two cut transfers logs a connection error with
    // status 18, and the third, whole transfer logs none.
    const std::string log = stage.logText();
    EXPECT_EQ(count(log, "[ERR] [server-interface] Server error on downloading file https://repository.bramblex.com/missing.bin "),
              1u)
        << log;
    EXPECT_EQ(count(log, "Connection error on downloading file https://repository.bramblex.com/flaky.bin status 18 "),
              2u)
        << log;
}

TEST_F(ServerClientTest, StreamDownloadGetsTheBodyOnlyAfterSuccess) {
    standIn.server().Get("/a.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("alpha", "text/plain");
    });
    standIn.server().Get("/gone.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("error page", "text/plain");
    });
    // Both streams start empty. The 404 answer's text must never reach bad, because the body is
    // written only after the status shows success.
    std::ostringstream good, bad;
    standIn.start();
    const DownloadResult ok = ServerAPIService::doFileDownloadStream("/a.txt", good);
    EXPECT_EQ(ok.resultCode, 0);
    // bytes counts what was written to the stream: 5 for alpha.
    EXPECT_EQ(ok.bytes, 5u);
    EXPECT_EQ(good.str(), "alpha");
    EXPECT_EQ(ServerAPIService::doFileDownloadStream("/gone.txt", bad).resultCode, 404);
    EXPECT_EQ(bad.str(), "");
}

}  // namespace
