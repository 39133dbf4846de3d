// The interface facade with its servers running: every cycle's data reaches
// each running server once, and the settings route starts, moves and stops
// the LAN server, also while requests and pushes go on.
#include "interface/interface.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "web/web_client.h"

namespace {

using nlohmann::json;
using webtest::Answer;

class InterfaceWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsService::doLoad();
        facade = std::make_unique<Interface>(true, "1.2.3");
        facade->setInternalPort(0);
        facade->doInitWebInternal(false, nullptr, nullptr);
        ASSERT_TRUE(webtest::waitFor([&] { return facade->getWebInternal().getBoundPort() != 0; }));
        internalPort = facade->getWebInternal().getBoundPort();
    }
    void TearDown() override { facade.reset(); }

    Answer saveSettings(const std::string& body) { return webtest::post(internalPort, "doSaveAppSettings", body); }

    talvoro_test::TempStage stage;
    std::unique_ptr<Interface> facade;
    int internalPort = 0;
};

TEST_F(InterfaceWebTest, SettingsRouteStartsMovesAndStopsTheLanServer) {
    Web& lan = facade->getWebCommon();
    const std::string token = lan.getToken();
    const int first = webtest::freePort();
    EXPECT_EQ(saveSettings(R"({"web_interface_enable":1,"web_interface_port":")" + std::to_string(first) + "\"}").status,
              200);
    // The answer comes after the new listener has started.
    ASSERT_TRUE(webtest::waitFor([&] { return lan.getBoundPort() == first; }));
    EXPECT_EQ(webtest::post(first, "doSyncData").body, "{\"status\":\"0\"}");
    EXPECT_EQ(json::parse(webtest::post(first, "doSyncData", token).body)["status"], "1");

    const int second = webtest::freePort();
    saveSettings(R"({"web_interface_enable":true,"web_interface_port":")" + std::to_string(second) + "\"}");
    ASSERT_TRUE(webtest::waitFor([&] { return lan.getBoundPort() == second; }));
    EXPECT_EQ(webtest::post(first, "doSyncData", token).status, -1);

    // A malformed port is refused (the client's fault) and changes nothing.
    EXPECT_EQ(saveSettings(R"({"web_interface_enable":true,"web_interface_port":"70000"})").status, 400);
    EXPECT_EQ(lan.getBoundPort(), second);

    saveSettings(R"({"web_interface_enable":false,"web_interface_port":")" + std::to_string(second) + "\"}");
    EXPECT_FALSE(lan.isInitialized());
    EXPECT_EQ(webtest::post(second, "doSyncData", token).status, -1);
    EXPECT_EQ(SettingsService::getData()["app_settings"]["web_interface_enable"], false);
}

// The page learns what the LAN server really does, in the save's answer and in
// the start data it reads next: a port another program holds leaves it off,
// with the system's reason, and freeing the port and saving again starts it.
TEST_F(InterfaceWebTest, SaveAndStartDataTellTheLanServersRealStateAndReason) {
    const auto lanState = [&](const Answer& a) { return json::parse(a.body, nullptr, false)["lan_server"]; };
    const auto startData = [&] { return lanState(webtest::post(internalPort, "doInitCommon")); };
    EXPECT_EQ(startData(), json::parse(R"({"enabled":false,"port":18080,"reason":"","running":false})"));

    // Another program listens on every address of the port.
    const int port = webtest::freePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);

    const std::string on = R"({"web_interface_enable":true,"web_interface_port":")" + std::to_string(port) + "\"}";
    const Answer saved = saveSettings(on);
    EXPECT_EQ(saved.status, 200) << saved.body;  // the settings are stored: the user asked for them
    for (const json& state : {lanState(saved), startData()}) {
        SCOPED_TRACE(state.dump());
        EXPECT_EQ(state["enabled"], true);
        EXPECT_EQ(state["running"], false);
        EXPECT_EQ(state["port"], port);
        EXPECT_NE(state["reason"].get<std::string>().find("in use"), std::string::npos);
    }
    EXPECT_FALSE(facade->getWebCommon().isInitialized());

    // The port freed, the same save starts it; switched off, the reason is gone.
    ::close(holder);
    const int other = webtest::freePort();
    EXPECT_EQ(lanState(saveSettings(R"({"web_interface_enable":true,"web_interface_port":")" + std::to_string(other) +
                                    "\"}"))["running"],
              true);
    const json running = lanState(saveSettings(on));
    EXPECT_EQ(running, json::parse(R"({"enabled":true,"port":)" + std::to_string(port) + R"(,"reason":"","running":true})"));
    EXPECT_EQ(startData(), running);
    EXPECT_EQ(lanState(saveSettings(R"({"web_interface_enable":false})")),
              json::parse(R"({"enabled":false,"port":18080,"reason":"","running":false})"));

    // A save without the switch reads it as off, as the start and the state
    // do: the LAN server stays off (or is switched off), and says so.
    const json off = json::parse(R"({"enabled":false,"port":18080,"reason":"","running":false})");
    EXPECT_EQ(lanState(saveSettings(R"({"lang":1})")), off);
    EXPECT_FALSE(facade->getWebCommon().isInitialized());
    EXPECT_EQ(lanState(saveSettings(on))["running"], true);
    EXPECT_EQ(lanState(saveSettings(R"({"lang":0})")), off);
    EXPECT_FALSE(facade->getWebCommon().isInitialized());
    EXPECT_EQ(startData(), off);
}

TEST_F(InterfaceWebTest, EventRecordsOfACycleReachEachRunningServerOnce) {
    const int lanPort = webtest::freePort();
    saveSettings(R"({"web_interface_enable":1,"web_interface_port":")" + std::to_string(lanPort) + "\"}");
    ASSERT_TRUE(webtest::waitFor([&] { return facade->getWebCommon().isInitialized(); }));
    const std::string token = facade->getWebCommon().getToken();

    // The interface holds the start-up event list; the servers get it with the first push.
    facade->doApplyEventList("[\"stored\"]");
    EXPECT_EQ(json::parse(webtest::post(internalPort, "doInitCommon").body)["event_list"], "");

    auto cycle = [&](std::vector<std::string> records) {
        for (const std::string& r : records) facade->doApplyEventData(r);
        facade->doApplyMonitorData("[\"cycle\"]", 0.0f);
        facade->doProcessWebInternal();
        facade->doProcessWebCommon();
        facade->doProcessLinkApp();
    };
    cycle({"{\"a\":1}", "{\"b\":2}"});
    cycle({});
    const json expected = json::array({"{\"a\":1}", "{\"b\":2}"});
    const std::string lanBody = R"({"token":")" + token + R"(","after":0})";
    EXPECT_EQ(json::parse(webtest::post(internalPort, "doSyncData", R"({"after":0})").body)["event_data"], expected);
    EXPECT_EQ(json::parse(webtest::post(lanPort, "doSyncData", lanBody).body)["event_data"], expected);
    EXPECT_EQ(json::parse(webtest::post(internalPort, "doSyncData", R"({"after":2})").body)["event_data"], json::array());
    EXPECT_EQ(json::parse(webtest::post(lanPort, "doSyncData", lanBody).body)["event_seq"], 2);

    // Records of cycles while the LAN server is off reach it all the same:
    // started again, its numbers go on without a gap.
    saveSettings(R"({"web_interface_enable":false})");
    ASSERT_FALSE(facade->getWebCommon().isInitialized());
    cycle({"{\"c\":3}"});
    saveSettings(R"({"web_interface_enable":1,"web_interface_port":")" + std::to_string(lanPort) + "\"}");
    ASSERT_TRUE(webtest::waitFor([&] { return facade->getWebCommon().isInitialized(); }));
    const json resumed =
        json::parse(webtest::post(lanPort, "doSyncData", R"({"token":")" + token + R"(","after":2})").body);
    EXPECT_EQ(resumed["event_data"], json::array({"{\"c\":3}"}));
    EXPECT_EQ(resumed["event_seq"], 3);
    EXPECT_EQ(json::parse(webtest::post(internalPort, "doInitCommon").body)["event_list"], "[\"stored\"]");
}

TEST_F(InterfaceWebTest, DestroyedWhileTheSettingsRouteRestartsTheLanServer) {
    // The settings route restarts the LAN server on a request thread of the
    // internal server; the facade going away meanwhile must wait for it
    // before the LAN server is released.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        if (!facade) {
            facade = std::make_unique<Interface>(true, "1.2.3");
            facade->setInternalPort(0);
            facade->doInitWebInternal(false, nullptr, nullptr);
            ASSERT_TRUE(webtest::waitFor([&] { return facade->getWebInternal().getBoundPort() != 0; }));
            internalPort = facade->getWebInternal().getBoundPort();
        }
        std::atomic<int> saves{0};
        const std::string lanPort = std::to_string(webtest::freePort());
        std::thread saver([&, port = internalPort] {
            for (int i = 0; i < 50; ++i) {
                const std::string body = std::string(R"({"web_interface_enable":)") + (i % 2 ? "0" : "1") +
                                         R"(,"web_interface_port":")" + lanPort + "\"}";
                if (webtest::post(port, "doSaveAppSettings", body).status == -1) return;
                ++saves;
            }
        });
        ASSERT_TRUE(webtest::waitFor([&] { return saves.load() > 0; }));
        facade.reset();
        saver.join();
    }
}

TEST_F(InterfaceWebTest, RequestsAndPushesDuringLanRestartsStayValid) {
    const std::string token = facade->getWebCommon().getToken();
    const int ports[] = {webtest::freePort(), webtest::freePort()};
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> invalid{0};

    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            while (!done) {
                const int port = c == 0 ? internalPort : ports[c % 2];
                const Answer answer = webtest::post(port, "doSyncData", token);
                if (answer.status == -1) continue;  // the LAN server is between stop and start
                ++answered;
                if (answer.status != 200 || !json::accept(answer.body)) ++invalid;
            }
        });
    }
    std::thread pusher([&] {
        int n = 0;
        while (!done) {
            facade->doApplyEventData("{\"n\":" + std::to_string(n++) + "}");
            facade->doApplyMonitorData("[" + std::to_string(n) + "]", 0.0f);
            facade->doProcessWebInternal();
            facade->doProcessWebCommon();
            facade->doProcessLinkApp();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Two pages saving at once: each save and its restart run whole.
    std::vector<std::thread> savers;
    for (int s = 0; s < 2; ++s) {
        savers.emplace_back([&, s] {
            for (int i = 0; i < 6; ++i) {
                const bool enable = (i + s) % 3 != 2;
                const std::string body = std::string(R"({"web_interface_enable":)") + (enable ? "1" : "0") +
                                         R"(,"web_interface_port":")" + std::to_string(ports[(i + s) % 2]) + "\"}";
                EXPECT_EQ(saveSettings(body).status, 200);
            }
        });
    }
    for (std::thread& t : savers) t.join();
    done = true;
    for (std::thread& t : clients) t.join();
    pusher.join();

    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(invalid.load(), 0);
    // The LAN server ends as the last saved settings say.
    const json section = SettingsService::getData()["app_settings"];
    Web& lan = facade->getWebCommon();
    if (section["web_interface_enable"] == 1) {
        EXPECT_EQ(std::to_string(lan.getBoundPort()), section["web_interface_port"].get<std::string>());
    } else {
        EXPECT_FALSE(lan.isInitialized());
    }
}

}  // namespace
