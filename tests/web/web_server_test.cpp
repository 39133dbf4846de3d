// The web servers for real on 127.0.0.1: routes and tokens of both servers,
// Host and Origin checks, snapshots, start and stop, and a fuzz loop.
#include "interface/web.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "app/cacheservice.h"
#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "web/web_client.h"

namespace {

using nlohmann::json;
using webtest::Answer;

InitContainer startData(bool firstStart) {
    InitContainer init;
    init.firstStart = firstStart;
    init.systemName = "box";
    init.localIP = "10.0.0.7";
    init.version = "1.0.0";
    return init;
}

// One push with a single event record and fixed texts. monitorData "[1]" comes back as "data" in
// sync answers, and the snapshot test checks that processData is left out of snapshots.
DataContainer pushWithEvent(const std::string& record) {
    DataContainer data;
    data.monitorData = "[1]";
    data.processData = "{\"never\":1}";
    data.systemStatus = "{\"cpu_usage\":1}";
    data.eventData = {record};
    return data;
}

// The TempStage member is built before SetUp runs, so each test loads its settings inside its own
// stage and counts only its own log lines.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { SettingsService::doLoad(); }

    // Starts a server on a free port and waits until it listens.
    int start(Web& web, bool firstStart = false) {
        // Port 0 lets the system pick a free port. The callback records every (enable, port) pair
        // the server reports, so a test can see whether a save asked for a LAN server change.
        web.doInit(startData(firstStart), 0, [this](bool enable, std::string port) {
            settingsCalls.emplace_back(enable, port);
        });
        // getBoundPort stays 0 until the server listens. If waitFor gives up, the expectation
        // fails and the caller gets 0 back.
        EXPECT_TRUE(webtest::waitFor([&] { return web.getBoundPort() != 0; }));
        return web.getBoundPort();
    }

    std::size_t logCount(const std::string& text) const {
        const std::string log = stage.logText();
        std::size_t n = 0;
        // Searching again from at + 1 counts overlapping hits too: "aa" in "aaa" counts 2. The
        // texts searched here are whole log phrases, so in practice this counts log lines.
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    // Temporary stage whose log text logCount scans.
    talvoro_test::TempStage stage;
    std::vector<std::pair<bool, std::string>> settingsCalls;
};

TEST_F(WebServerTest, EveryRouteOnBothServersWithGoodWrongAndMissingTokens) {
    // The LAN server passes no token and takes the stored one. The internal server is handed that
    // same token, so one string is good on both.
    Web lan(false, "");
    Web internal(true, lan.getToken());
    const std::string token = lan.getToken();
    const int lanPort = start(lan);
    const int internalPort = start(internal);

    // Each Expect value selects one block of checks in the switch below.
    enum Expect { Data, Refusal, Empty, NotFound, Plain400, Any200, Answered, LanState };
    enum TokenUse { None, Good, Wrong };
    const std::string history = R"({"date":"13.12.26","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})";
    const std::string description = R"({"hwtype":"Cpu","pgroup":"Load","pname":"CPU Total"})";
    struct Case {
        bool onLan;
        const char* event;
        std::string body;
        TokenUse use;
        Expect expect;
    } cases[] = {
        {false, "doWindowReady", "", None, Empty},
        {false, "doSyncData", "anything", None, Data},
        {false, "doInitCommon", "", None, Data},
        {false, "doLoadApplicationHistory", "", None, Any200},
        {false, "doLoadGlobalHistoryData", history, None, Any200},
        {false, "doLoadParameterDescription", description, None, Any200},
        {false, "doAddApplicationToList", "", None, Plain400},
        {false, "doRemoveApplication", "", None, Answered},
        {false, "doSaveAppSettings", R"({"lang":1,"web_interface_enable":false,"web_interface_port":""})", None,
         LanState},
        {true, "doWindowReady", "", None, Empty},
        {true, "doSyncData", "", None, Refusal},
        {true, "doSyncData", "", Wrong, Refusal},
        {true, "doSyncData", "", Good, Data},
        {true, "doInitCommon", "", None, Refusal},
        {true, "doInitCommon", "", Good, Data},
        {true, "doLoadApplicationHistory", "", None, Refusal},
        {true, "doLoadApplicationHistory", "", Wrong, Refusal},
        {true, "doLoadApplicationHistory", "", Good, Any200},
        {true, "doLoadGlobalHistoryData", history, None, Refusal},
        {true, "doLoadGlobalHistoryData", history, Good, Any200},
        {true, "doLoadParameterDescription", description, Wrong, Refusal},
        {true, "doLoadParameterDescription", description, Good, Any200},
        {true, "doAddApplicationToList", "/usr/bin/true", None, Refusal},
        {true, "doAddApplicationToList", "/usr/bin/true", Good, NotFound},
        {true, "doRemoveApplication", "", Good, NotFound},
        {true, "doSaveAppSettings", "{}", None, Refusal},
        {true, "doSaveAppSettings", "{}", Good, NotFound},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        httplib::Headers headers;
        // doSyncData and doInitCommon read the token from the whole body. Every other route reads
        // it from an Authorization Bearer header.
        const bool bodyToken = std::string(c.event) == "doSyncData" || std::string(c.event) == "doInitCommon";
        // The wrong token drops the first character and appends "0". It keeps the length and the
        // character set, so a refusal cannot come from a length check alone.
        const std::string given = c.use == Good ? token : c.use == Wrong ? token.substr(1) + "0" : "";
        if (c.use != None) {
            if (bodyToken)
                body = given;
            else
                headers.emplace("Authorization", "Bearer " + given);
        }
        // to_string of the enum prints its number: 0 for None, 1 for Good, 2 for Wrong.
        SCOPED_TRACE(std::string(c.onLan ? "lan " : "internal ") + c.event + " token " + std::to_string(c.use));
        // With a Good or Wrong token on doSyncData or doInitCommon, the body holds only the token,
        // replacing any case body.
        const Answer answer = webtest::post(c.onLan ? lanPort : internalPort, c.event, body, headers);
        switch (c.expect) {
            case Data: {
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.contentType, "application/json");
                // status "1" marks a served data answer. A refusal is the fixed body with status
                // "0".
                EXPECT_EQ(json::parse(answer.body)["status"], "1");
                break;
            }
            case Refusal:
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.contentType, "application/json");
                EXPECT_EQ(answer.body, "{\"status\":\"0\"}");
                break;
            case Empty:
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.body, "");
                break;
            case LanState:  // a save tells what the LAN server does now
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.contentType, "application/json");
                EXPECT_EQ(json::parse(answer.body)["lan_server"]["running"], false) << answer.body;
                break;
            // On the LAN server the add, remove and save routes answer 404 even with a good token.
            case NotFound:
                EXPECT_EQ(answer.status, 404);
                break;
            // The internal server refuses an empty path for an addition with a plain-text 400 that
            // has a non-empty message.
            case Plain400:
                EXPECT_EQ(answer.status, 400);
                EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
                EXPECT_FALSE(answer.body.empty());
                break;
            case Any200:
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.contentType, "application/json");
                break;
            case Answered:  // the history decides whether the body makes sense
                EXPECT_TRUE(answer.status == 200 || answer.status == 500) << answer.status;
                break;
        }
    }
    // The internal server hands the page the token and the settings; the LAN server neither.
    const json internalInit = json::parse(webtest::post(internalPort, "doInitCommon").body);
    EXPECT_EQ(internalInit["token"], token);
    EXPECT_EQ(internalInit["app_settings"], SettingsService::getData()["app_settings"]);
    // The LAN server needs the token in the body even for doInitCommon, and then leaves token and
    // app_settings as empty strings.
    const json lanInit = json::parse(webtest::post(lanPort, "doInitCommon", token).body);
    EXPECT_EQ(lanInit["token"], "");
    EXPECT_EQ(lanInit["app_settings"], "");
    // Both servers were started on configured port 0, which is the number in brackets. Exactly two
    // connection lines are expected over all the requests above.
    EXPECT_EQ(logCount("[INF] [socket-bridge] [" + std::to_string(0) + "] Client connected "), 2u);
    EXPECT_TRUE(settingsCalls.empty());  // "lang" only
}

// Host and Origin checks run before any route. A failure gives 403 with the body "Forbidden".
TEST_F(WebServerTest, InternalServerAnswersOnlyLoopbackNamesAndItsOwnOrigin) {
    Web internal(true, "0123456789abcdef");
    const int port = start(internal);
    // The one Origin the server treats as its own: scheme, loopback address and bound port.
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* method;
        const char* path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"POST", "/bridge/doSyncData/", {}, 200},
        {"POST", "/bridge/doSyncData/", {{"Host", "localhost"}}, 200},
        {"POST", "/bridge/doSyncData/", {{"Host", "evil.example"}}, 403},
        {"POST", "/bridge/doSyncData/", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
        {"GET", "/", {{"Host", "evil.example"}}, 403},
        {"POST", "/bridge/doSaveAppSettings/", {{"Origin", own}}, 200},
        {"POST", "/bridge/doSaveAppSettings/", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/bridge/doAddApplicationToList/", {{"Origin", "http://localhost:1"}}, 403},
        {"POST", "/bridge/doSyncData/", {{"Origin", "null"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " +
                     (c.headers.empty() ? "" : c.headers.begin()->first + ": " + c.headers.begin()->second));
        // Without a Host header the client sends its own, which the first case expects to pass.
        const Answer answer = webtest::request(port, c.method, c.path, "{}", c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(answer.body, "Forbidden");
        }
    }
    // A refused settings change leaves the settings as they were.
    EXPECT_EQ(SettingsService::getData()["app_settings"], json::object());
}

// Two pages of one server, each asking for the records after the newest it
// has: both get every record, in push order, whoever asks first.
TEST_F(WebServerTest, EveryPageGetsEveryEventRecordAfterItsOwnNumber) {
    Web internal(true, "t");
    const int port = start(internal);
    // Sends the page's newest known record number as "after". The answer holds only records
    // numbered above it.
    const auto sync = [&](std::uint64_t after) {
        return json::parse(webtest::post(port, "doSyncData", "{\"after\":" + std::to_string(after) + "}").body);
    };
    // Before the first push: empty texts, no records.
    json answer = sync(0);
    EXPECT_EQ(answer["data"], "");
    EXPECT_EQ(answer["event_data"], json::array());
    EXPECT_EQ(answer["event_seq"], 0);
    const json init = json::parse(webtest::post(port, "doInitCommon").body);
    EXPECT_EQ(init["event_list"], "");
    EXPECT_EQ(init["event_seq"], 0);
    // event_run identifies this server's numbering. It is 16 characters long and the same in sync
    // and init answers; the last check shows a second server gets a different one.
    const std::string run = answer["event_run"];
    EXPECT_EQ(run.size(), 16u);
    EXPECT_EQ(init["event_run"], run);

    // The three pushes are numbered 1, 2 and 3. sync(2) then returns only the third, and sync(3)
    // returns nothing.
    for (const char* record : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) internal.doUpdateData(pushWithEvent(record));
    const json all = json::array({"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"});
    // The first tab, then the second: the second is not left without them.
    for (int tab = 0; tab < 2; ++tab) {
        // Asking with the same number twice returns the same records, so one page's read does not
        // use them up for another.
        answer = sync(0);
        EXPECT_EQ(answer["event_data"], all) << tab;
        EXPECT_EQ(answer["event_seq"], 3);
        EXPECT_EQ(answer["data"], "[1]");
    }
    EXPECT_EQ(sync(2)["event_data"], json::array({"{\"n\":3}"}));
    EXPECT_EQ(sync(3)["event_data"], json::array());
    // A page's own start data takes nothing from the others.
    internal.doUpdateData(pushWithEvent("{\"n\":4}"));
    // doInitCommon reports number 4, yet sync(3) still yields record 4 afterwards.
    EXPECT_EQ(json::parse(webtest::post(port, "doInitCommon").body)["event_seq"], 4);
    EXPECT_EQ(sync(3)["event_data"], json::array({"{\"n\":4}"}));
    // A body without a number (the bare form) gets the number, no records.
    EXPECT_EQ(json::parse(webtest::post(port, "doSyncData").body)["event_data"], json::array());
    EXPECT_EQ(json::parse(webtest::post(port, "doSyncData").body)["event_seq"], 4);
    // A number beyond the newest (a page of an earlier run) gets none either.
    EXPECT_EQ(sync(9)["event_data"], json::array());

    // Only the newest records are kept: a page that has fallen behind them
    // gets none, and sees from the count that it must load the list again.
    for (std::size_t i = 0; i < Web::PendingEventLimit + 5; ++i)
        internal.doUpdateData(pushWithEvent(std::to_string(i)));
    // Records 1 to 4 came first, then limit + 5 more. For a limit of 100, newest is 109 and the
    // kept records are numbered 10 to 109.
    const std::uint64_t newest = 4 + Web::PendingEventLimit + 5;
    // Asking after newest − limit returns exactly the kept records. With a limit of 100 that is
    // after 9. Record 10 carries the loop string for i = 5, hence front "5" and back limit + 4.
    const DataContainer kept = internal.doCreateLocalSnapshot(newest - Web::PendingEventLimit);
    ASSERT_EQ(kept.eventData.size(), Web::PendingEventLimit);
    EXPECT_EQ(kept.eventData.front(), "5");
    EXPECT_EQ(kept.eventData.back(), std::to_string(Web::PendingEventLimit + 4));
    EXPECT_EQ(kept.eventSeq, newest);
    // The push carried process data, but the snapshot leaves it empty.
    EXPECT_EQ(kept.processData, "");
    // One number further back would need a record that was dropped. The answer is empty, while
    // eventSeq still shows the newest number, so the page can tell it missed records.
    const DataContainer behind = internal.doCreateLocalSnapshot(newest - Web::PendingEventLimit - 1);
    EXPECT_TRUE(behind.eventData.empty());
    EXPECT_EQ(behind.eventSeq, newest);
    // Another server (another run of the program) numbers in a run of its own.
    Web other(true, "t");
    EXPECT_NE(other.doCreateLocalSnapshot().eventRun, run);
}

TEST_F(WebServerTest, TrackedApplicationsChangeThroughTheInternalRoutes) {
    Web internal(true, "t");
    const int port = start(internal);
    // Returns the last element whose "name" matches. It returns a null json when the statistics
    // are not an array or hold no such name.
    auto named = [](const json& stats, const std::string& name) {
        json found;
        if (stats.is_array())
            for (const json& element : stats)
                if (element["name"] == name) found = element;
        return found;
    };
    // The answer to an addition is the statistics with the new application in them.
    const Answer added = webtest::post(port, "doAddApplicationToList", "/opt/tool/bin/web-route-app");
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.contentType, "application/json");
    const json entry = named(json::parse(added.body), "web-route-app");
    ASSERT_TRUE(entry.is_object()) << added.body;
    // Statistics carry the path hex-encoded with Utilities::String2Hex, not as the plain path that
    // was added.
    EXPECT_EQ(entry["path"], Utilities::String2Hex("/opt/tool/bin/web-route-app"));
    // Loading the history right after the addition gives the same body the addition returned.
    EXPECT_EQ(webtest::post(port, "doLoadApplicationHistory").body, added.body);

    // Removal takes the hexadecimal path the statistics carry.
    const Answer removed = webtest::post(port, "doRemoveApplication", entry["path"].get<std::string>());
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.contentType, "application/json");
    EXPECT_TRUE(named(json::parse(removed.body), "web-route-app").is_null()) << removed.body;
}

TEST_F(WebServerTest, LanRefusalTakesNoSnapshot) {
    Web lan(false, "");
    const int port = start(lan);
    // One record is pushed before the refusals. The later good request still reports number 1 and
    // returns that record, so the refused requests changed nothing.
    lan.doUpdateData(pushWithEvent("{\"kept\":1}"));
    // The token must match exactly: a trailing newline is refused.
    EXPECT_EQ(webtest::post(port, "doSyncData", lan.getToken() + "\n").body, "{\"status\":\"0\"}");
    EXPECT_EQ(webtest::post(port, "doSyncData", R"({"token":"wrong","after":0})").body, "{\"status\":\"0\"}");
    // The object form is refused with a wrong token or with no token at all, on both routes.
    EXPECT_EQ(webtest::post(port, "doSyncData", R"({"after":0})").body, "{\"status\":\"0\"}");
    EXPECT_EQ(webtest::post(port, "doInitCommon", R"({"after":0})").body, "{\"status\":\"0\"}");
    // The bare token is still accepted; the object form carries the page's number.
    EXPECT_EQ(json::parse(webtest::post(port, "doSyncData", lan.getToken()).body)["event_seq"], 1);
    const json answer =
        json::parse(webtest::post(port, "doSyncData", R"({"token":")" + lan.getToken() + R"(","after":0})").body);
    EXPECT_EQ(answer["event_data"], json::array({"{\"kept\":1}"}));
    EXPECT_EQ(json::parse(webtest::post(port, "doInitCommon", R"({"token":")" + lan.getToken() + R"("})").body)["status"],
              "1");
}

TEST_F(WebServerTest, LiveDataIsNotCompressedForBrowsersThatAcceptIt) {
    Web internal(true, "t");
    const int port = start(internal);
    DataContainer data = pushWithEvent("{}");
    // A body far larger than typical. The answer must still come back uncompressed, with data
    // equal to what was pushed.
    data.monitorData = "[" + std::string(50000, '1') + "]";
    internal.doUpdateData(data);
    const Answer answer = webtest::post(port, "doSyncData", "", {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(json::parse(answer.body)["data"], data.monitorData);
}

TEST_F(WebServerTest, ARefusedRequestWithABodyDoesNotSpoilTheNextOnItsConnection) {
    Web lan(false, "");
    const int port = start(lan);
    // A browser sends the next request on the same connection once the answer is in.
    httplib::Client client("127.0.0.1", port);
    // Keep-alive makes both requests of each round share one connection.
    client.set_keep_alive(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A refused request with a 5000-byte body. If that body stayed unread on the connection,
        // the next request would be read from inside it; three rounds repeat the check on the same
        // connection.
        httplib::Result refused = client.Post("/bridge/doLoadGlobalHistoryData/", std::string(5000, 'x'), "text/plain");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->body, "{\"status\":\"0\"}");
        httplib::Result next = client.Post("/bridge/doSyncData/", lan.getToken(), "text/plain");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
        EXPECT_EQ(json::parse(next->body)["status"], "1");
    }
}

TEST_F(WebServerTest, FirstStartIsSeenByTheFirstInitOnly) {
    Web internal(true, "t");
    const int port = start(internal, true);
    // Only the first doInitCommon after a first start reports "1". Each later one reports "0".
    EXPECT_EQ(json::parse(webtest::post(port, "doInitCommon").body)["first_start"], "1");
    EXPECT_EQ(json::parse(webtest::post(port, "doInitCommon").body)["first_start"], "0");
}

TEST_F(WebServerTest, StoredTokenIsGeneratedOnceAndSharedByLaterServers) {
    // For these LAN servers the passed token is not used. Both read the same stored value, written
    // once under "common-web-token".
    Web first(false, "ignored");
    Web second(false, "ignored");
    EXPECT_EQ(first.getToken(), second.getToken());
    EXPECT_EQ(first.getToken().size(), 16u);
    EXPECT_EQ(CacheService::doCacheRead("common-web-token"), std::vector<std::string>{first.getToken()});
}

TEST_F(WebServerTest, DamagedStoredTokenIsReplacedSoTheLanServerStaysUsable) {
    // A sound stored token is kept as it is.
    CacheService::doCacheWrite("common-web-token", {"0123456789abcdef"});
    EXPECT_EQ(Web(false, "").getToken(), "0123456789abcdef");
    EXPECT_EQ(logCount("token is damaged"), 0u);

    // Blanks cannot travel in the header (the page is locked out), a cut token
    // is easy to guess: anything but the form the program makes is replaced.
    for (const std::string stored : {"   ", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0"}) {
        SCOPED_TRACE("[" + stored + "]");
        CacheService::doCacheWrite("common-web-token", {stored});
        // Counts the damaged-token warnings already logged, so each round can expect exactly one
        // more.
        const std::size_t warnings = logCount("[WRN] [socket-bridge] Stored web access token is damaged");
        Web lan(false, "");
        const std::string token = lan.getToken();
        EXPECT_EQ(token.size(), 16u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The replacement token is written back to the cache, so the next server reads it.
        EXPECT_EQ(CacheService::doCacheRead("common-web-token"), std::vector<std::string>{token});
        EXPECT_EQ(logCount("[WRN] [socket-bridge] Stored web access token is damaged"), warnings + 1);
        const int port = start(lan);
        // A server started with the replacement token accepts it.
        EXPECT_EQ(json::parse(webtest::post(port, "doSyncData", token).body)["status"], "1");
    }
}

TEST_F(WebServerTest, StartStopAndFailedBinds) {
    Web never(true, "t");
    // doDeInit on a server that never started returns at once and leaves it uninitialized.
    never.doDeInit();  // never started: returns at once
    EXPECT_FALSE(never.isInitialized());

    Web internal(true, "t");
    const int port = start(internal);
    EXPECT_TRUE(internal.isInitialized());
    // A doInit on a running server is ignored. The bound port stays the first one, not port + 1.
    internal.doInit(startData(false), port + 1, WebSettingsCallback());  // running: ignored
    EXPECT_EQ(internal.getBoundPort(), port);

    // A second server on the same port: start line, error naming the port, stop line.
    Web clash(true, "t");
    // This bind fails because the port is taken. The server logs an error naming the port, logs
    // its stop line and ends up uninitialized.
    clash.doInit(startData(false), port, WebSettingsCallback());
    const std::string stopLine = "[INF] [socket-bridge] [" + std::to_string(port) + "] Stopping talvoro web bridge ";
    ASSERT_TRUE(webtest::waitFor([&] { return logCount(stopLine) == 1; }));
    EXPECT_NE(stage.logText().find("[ERR] [socket-bridge] Cannot listen on 127.0.0.1:" + std::to_string(port) +
                                   ": Address already in use "),
              std::string::npos);
    EXPECT_TRUE(webtest::waitFor([&] { return !clash.isInitialized(); }));

    internal.doDeInit();
    EXPECT_FALSE(internal.isInitialized());
    EXPECT_EQ(internal.getBoundPort(), 0);
    // Status -1 means the client could not connect: after doDeInit nothing listens on the port.
    EXPECT_EQ(webtest::post(port, "doSyncData").status, -1);
    // Now the port is free, the second server's next attempt takes it.
    clash.doInit(startData(false), port, WebSettingsCallback());
    ASSERT_TRUE(webtest::waitFor([&] { return clash.getBoundPort() == port; }));
    EXPECT_EQ(webtest::post(port, "doSyncData").status, 200);
}

// A server that binds its port but whose HTTP server cannot start (here no
// file descriptor is left for its workers once the socket is open) is never
// reported running, and tells why.
TEST_F(WebServerTest, AStartThatCannotServeIsNotReportedRunning) {
    Web lan(false, "");
    // The saved limit is restored before any expectation is checked, so the test's own checks and
    // logging have descriptors again.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number but two in use, below a limit just above them:
    // one for the listening socket and one for passing needs (the log, the
    // sanitizers), none for the HTTP server's workers.
    int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(highest, 0);
    std::vector<int> fillers{highest};
    rlimit tight = saved;
    // For example, if highest is 5, the limit becomes 13 and the loop fills numbers 6 to 12.
    tight.rlim_cur = static_cast<rlim_t>(highest) + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    // Closing the two newest fillers leaves exactly two free numbers below the limit: in the
    // example, 11 and 12.
    for (int spare = 0; spare < 2; ++spare) {
        ::close(fillers.back());
        fillers.pop_back();
    }

    lan.doInit(startData(false), 0, WebSettingsCallback());
    // Both results are read into locals while the limit is still tight, so they describe the start
    // made under it.
    const bool running = lan.isInitialized();
    const std::string failure = lan.getListenFailure();

    // Every filler is closed and the limit restored, before the check that waits for the stop
    // line.
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(running);
    EXPECT_NE(failure.find("could not start"), std::string::npos) << failure;
    EXPECT_TRUE(webtest::waitFor([&] { return logCount("Stopping talvoro web bridge") == 1; }));
    EXPECT_FALSE(lan.isInitialized());

    // With descriptors to spare, the next start serves.
    lan.doInit(startData(false), 0, WebSettingsCallback());
    EXPECT_TRUE(lan.isInitialized());
    EXPECT_EQ(lan.getListenFailure(), "");
    // The LAN server now serves: a request without its token gets the refusal body instead of a
    // connection failure.
    EXPECT_EQ(webtest::post(lan.getBoundPort(), "doSyncData").body, "{\"status\":\"0\"}");
}

TEST_F(WebServerTest, StopRightAfterStartNeverLeavesAListener) {
    Web lan(false, "");
    // Thirty start–stop pairs. Each must end with no bound port and must log exactly one running
    // line and one stopping line.
    for (int i = 0; i < 30; ++i) {
        lan.doInit(startData(false), 0, WebSettingsCallback());
        lan.doDeInit();
        EXPECT_FALSE(lan.isInitialized());
        EXPECT_EQ(lan.getBoundPort(), 0);
    }
    EXPECT_EQ(logCount("Stopping talvoro web bridge"), 30u);
    // The running line shows the configured local address and the configured port 0, not the bound
    // port.
    EXPECT_EQ(logCount("[INF] [socket-bridge] Running talvoro web bridge on 10.0.0.7:0 "), 30u);
}

TEST_F(WebServerTest, FuzzedBodiesNeverBreakAServer) {
    Web lan(false, "");
    Web internal(true, lan.getToken());
    // The internal server comes first in ports, so ports[0] is the internal server in the check
    // after the loop.
    const int ports[] = {start(internal), start(lan)};
    const char* events[] = {"doWindowReady", "doSyncData", "doInitCommon", "doLoadApplicationHistory",
                            "doLoadGlobalHistoryData", "doLoadParameterDescription", "doAddApplicationToList",
                            "doRemoveApplication", "doSaveAppSettings"};
    // Fragments are joined at random into bodies. They include JSON syntax, settings and history
    // keys, port strings, non-ASCII bytes and the real token, so some bodies get past the token
    // checks.
    const std::string pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "1e999", "-0",
                                  "\"web_interface_enable\"", "\"web_interface_port\"", "\"65536\"", "\"8080\"",
                                  "\\u0000", "\xff", "\xc3\xa9", "\"date\"", "\"hwname\"", "0041", lan.getToken()};
    // The fixed seed makes every run send the same 300 requests, so any failure can be reproduced.
    std::mt19937 random(1234);
    internal.doUpdateData(pushWithEvent("{\"n\":1}"));
    for (int i = 0; i < 300; ++i) {
        std::string body;
        // Between 0 and 11 pieces per body, so empty bodies are sent too.
        const int count = static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) body += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const char* event = events[random() % (sizeof events / sizeof events[0])];
        const int port = ports[random() % 2];
        SCOPED_TRACE(std::string(event) + " " + body);
        const Answer answer = webtest::post(port, event, body);
        // -1 means no answer came, for example when the server went down. ASSERT stops the loop at
        // the first such request.
        ASSERT_NE(answer.status, -1);
        EXPECT_TRUE(answer.status == 200 || answer.status == 400 || answer.status == 404 || answer.status == 500)
            << answer.status;
        if (answer.status == 200 && (std::string(event) == "doSyncData" || std::string(event) == "doInitCommon")) {
            EXPECT_TRUE(json::accept(answer.body)) << answer.body;
        }
    }
    // Whatever was saved, the settings file still holds one JSON document.
    EXPECT_TRUE(json::accept(talvoro_test::slurp(SettingsService::getSettingsPath())));
    // After the fuzzing, the internal server still serves data without a token.
    EXPECT_EQ(json::parse(webtest::post(ports[0], "doSyncData").body)["status"], "1");
}

}  // namespace
