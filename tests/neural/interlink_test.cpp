/*
 * Tests, over loopback, the HTTP link between a network and an inspector. FakeInspector runs an
 * httplib server that records each /io_app_ post with its body and content type, and answers with
 * a chosen status. introduce sends an /io_init body from a helper thread, retrying until the link
 * listens. Meanwhile doInterlinkInit in the test thread waits for that introduction. LinkedNetwork
 * combines the two, so a test starts with a linked network and the captured stdout of the
 * connection. Tests then check the posts made after recognition and learning, how a failed send
 * drops the link, which inspector structures get loaded, and how bad requests are refused.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "neural/interlink.h"
#include "neural/neuralnet.h"
#include "neural/system.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using json = nlohmann::json;
using testing::EngineGuard;

// A loopback port that was free a moment ago.
int freeLoopbackPort() {
    // Binding to port 0 lets the system pick a free port, which getsockname then reports. The
    // socket is closed at once, so the port is free only until someone else takes it. On a failed
    // bind or getsockname the result is 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The inspector side: records every post it receives and answers with Status.
class FakeInspector {
public:
    explicit FakeInspector(int status = 200) : Status(status) {
        // The handler runs on the server thread while tests read through posts() and
        // contentTypes(), so every access locks Mutex. Posts are recorded under the captured route
        // name, such as io_app_write_structure.
        Server.Post(R"(/(io_app_\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(Mutex);
            Posts.emplace_back(req.matches[1].str(), req.body);
            ContentTypes.push_back(req.get_header_value("Content-Type"));
            res.status = Status;
        });
        // bind_to_any_port fixes Port before the listen thread starts, and the loop returns only
        // once the server is running, so posts can be sent as soon as the constructor ends.
        Port = Server.bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server.listen_after_bind(); });
        while (!Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop must come before join, or listen_after_bind never returns and join blocks.
    ~FakeInspector() {
        Server.stop();
        Thread.join();
    }
    // Returns a copy taken under the lock, so the caller can read it while more posts arrive.
    std::vector<std::pair<std::string, std::string>> posts() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Posts;
    }
    std::vector<std::string> contentTypes() {
        std::lock_guard<std::mutex> lock(Mutex);
        return ContentTypes;
    }

    int Port = 0;

private:
    // Every post is answered with this status, so a value other than 200 makes the network's sends
    // fail.
    int Status;
    httplib::Server Server;
    std::thread Thread;
    std::mutex Mutex;
    std::vector<std::pair<std::string, std::string>> Posts;
    std::vector<std::string> ContentTypes;
};

// Introduces an inspector to the link at linkPort, retrying until the link listens.
std::thread introduce(int linkPort, const std::string& body) {
    // The thread holds its own copies of port and body. Each try has a 200 ms connect limit and is
    // followed by a 10 ms pause, for up to 200 tries; it stops at the first 200 answer.
    return std::thread([linkPort, body] {
        httplib::Client client("127.0.0.1", linkPort);
        client.set_connection_timeout(0, 200000);
        for (int i = 0; i < 200; ++i) {
            if (auto res = client.Post("/io_init", body, "application/json"); res && res->status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

std::string initBody(int inspectorPort, const std::string& structure = "") {
    // The port is sent as a string, because a numeric port is answered 400 (see OwnRoutes).
    return json{{"port", std::to_string(inspectorPort)}, {"structure", structure}}.dump();
}

const char* const OneNeuron = R"({"name":"N","desc":"","version":"1","entries":["IN"],"output_signals":["N1"],
  "neurons":[{"name":"N1","size":100,"dimensions":3,"input_signals":["IN"],
    "synapses":[{"entry":0,"position":[50,50,50]}],
    "receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]}]})";

// A network whose link is up with a fake inspector.
struct LinkedNetwork {
    explicit LinkedNetwork(int inspectorStatus = 200, const std::string& structure = "") : Inspector(inspectorStatus) {
        const int port = freeLoopbackPort();
        // The introduction thread must start before doInterlinkInit, which waits for the
        // introduction to arrive.
        std::thread intro = introduce(port, initBody(Inspector.Port, structure));
        ::testing::internal::CaptureStdout();
        Net.doInterlinkInit(port, 5);
        Output = ::testing::internal::GetCapturedStdout();
        intro.join();
        // The structure pause is set only when a link object was made.
        if (Net.getInterlink()) Net.getInterlink()->setStructurePause(0);
    }
    // Declared first, so the guard is built before the inspector and the network and destroyed
    // after them.
    EngineGuard Guard;
    FakeInspector Inspector;
    NeuralNet Net;
    std::string Output;
};

TEST(InterlinkTest, WithoutInspectorTheWaitTimesOutAndNothingIsSent) {
    EngineGuard guard;
    NeuralNet net;
    const auto start = std::chrono::steady_clock::now();
    // Port 0 lets the link choose its own port. With nobody to introduce an inspector, the wait
    // runs to its limit, measured here as between 0.9 and 3 seconds.
    net.doInterlinkInit(0, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(3));
    ASSERT_NE(net.getInterlink(), nullptr);
    EXPECT_FALSE(net.getInterlink()->isInterlinked());
    EXPECT_GT(net.getInterlink()->getPort(), 0);
    ASSERT_TRUE(net.setStructure(OneNeuron));
    net.doRecognise({{1}});
    EXPECT_TRUE(net.getOutputHistory().empty());  // nothing gathered while the link is down
}

TEST(InterlinkTest, ExchangeWithTheInspector) {
    LinkedNetwork linked;
    NeuralNet& net = linked.Net;
    ASSERT_TRUE(net.getInterlink()->isInterlinked());
    EXPECT_EQ(linked.Output,
              "Incoming Interlink connection from 127.0.0.1:" + std::to_string(linked.Inspector.Port) + "\n");
    EXPECT_EQ(net.getInterlink()->getInspectorPort(), std::to_string(linked.Inspector.Port));

    ASSERT_TRUE(net.setStructure(OneNeuron));
    net.doRecognise({{1}});  // the worked step: one locked receptor pushed to z 60.167728
    auto posts = linked.Inspector.posts();
    // Recognition sends three posts in order: the structure, the receptor model data, and the
    // metrics.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0], (std::pair<std::string, std::string>{"io_app_write_structure", OneNeuron}));
    EXPECT_EQ(posts[1].first, "io_app_update_model_data");
    EXPECT_EQ(posts[1].second,
              R"({"neurons":[{"name":"N1","receptors":[{"phantom":[50.0,50.0,60.167728424072266],)"
              R"("scopes":[[50.0,50.0,60.0]],"sensitivity":0.03813253343105316}]}]})");
    EXPECT_EQ(posts[2].first, "io_app_update_metrics");
    EXPECT_EQ(posts[2].second, R"([{"name":"N1","output_signal":["0.167728"],"total_time":1}])");
    // The structure post goes out as plain text.
    EXPECT_EQ(linked.Inspector.contentTypes()[0], "text/plain");
    EXPECT_TRUE(net.getOutputHistory().empty());

    const std::string beforeLearning = net.getStructure(true);
    net.doLearn({{1}});
    posts = linked.Inspector.posts();
    // Learning sends three more posts, the first of which is the structure as it stood before
    // learning.
    ASSERT_EQ(posts.size(), 6u);
    EXPECT_EQ(posts[3], (std::pair<std::string, std::string>{"io_app_update_structure", beforeLearning}));
    // A manual structure sync adds one more structure post.
    net.doInterlinkSyncStructure();
    EXPECT_EQ(linked.Inspector.posts().back().first, "io_app_update_structure");
}

TEST(InterlinkTest, FailedSendTakesTheLinkDown) {
    // The inspector answers 500, so the first data sync prints the failed route and drops the
    // link; the later syncs send nothing.
    LinkedNetwork linked(500);
    NeuralNet& net = linked.Net;
    ASSERT_TRUE(net.getInterlink()->isInterlinked());
    net.getInterlink()->setStructurePause(0);
    ::testing::internal::CaptureStdout();
    net.doInterlinkSyncData();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Send failed io_app_update_model_data\n");
    EXPECT_FALSE(net.getInterlink()->isInterlinked());
    const size_t sent = linked.Inspector.posts().size();
    net.doInterlinkSyncData();
    net.doInterlinkSyncStructure();
    EXPECT_EQ(linked.Inspector.posts().size(), sent);
}

TEST(InterlinkTest, InspectorStructureIsLoadedOnlyWhenItReadsInFull) {
    {
        // A structure in the introduction is loaded into the network.
        LinkedNetwork linked(200, OneNeuron);
        EXPECT_NE(linked.Net.getNeuron("N1"), nullptr);
        EXPECT_EQ(linked.Net.getName(), "N");
    }
    {
        EngineGuard guard;
        System::setVerbosityLevel(0);
        // A size given as text makes the structure unreadable. The link still comes up, but the
        // network gets no neuron and keeps its empty name.
        LinkedNetwork broken(200, R"({"name":"B","desc":"","version":"1","neurons":[{"name":"x","size":"big"}]})");
        EXPECT_TRUE(broken.Net.getInterlink()->isInterlinked());
        EXPECT_EQ(broken.Net.getNeuronCount(), 0u);
        EXPECT_EQ(broken.Net.getName(), "");  // the network kept its (empty) structure
    }
}

TEST(InterlinkTest, OwnRoutes) {
    EngineGuard guard;
    // The link listens on a system-chosen port; this test needs no network.
    Interlink link(0, 0);
    ASSERT_GT(link.getPort(), 0);
    httplib::Client client("127.0.0.1", link.getPort());
    auto ping = client.Post("/io_ping", "", "text/plain");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(ping->body, "");

    // A port given as a number does not bring the link up.
    ::testing::internal::CaptureStderr();
    // A numeric port is answered 400. stderr is captured only to keep the log quiet, and its text
    // is not checked.
    auto numeric = client.Post("/io_init", R"({"port":8090,"structure":""})", "application/json");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->status, 400);
    EXPECT_FALSE(link.isInterlinked());
    EXPECT_EQ(link.getInspectorHost(), "127.0.0.1");

    FakeInspector inspector;
    // A valid introduction brings the link up and stores the structure text it carried.
    auto init = client.Post("/io_init", initBody(inspector.Port, "{\"x\":1}"), "application/json");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 200);
    EXPECT_TRUE(link.isInterlinked());
    EXPECT_EQ(link.getStructure(), "{\"x\":1}");

    // The write-structure route answers with an empty body and clears the stored structure.
    auto write = client.Post("/io_model_write_structure", "", "text/plain");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 200);
    EXPECT_EQ(write->body, "");
    EXPECT_EQ(link.getStructure(), "");
}

// Opening the input again replaces the listening server instead of ending the process.
TEST(InterlinkTest, InputOpenedAgainListensOnItsNewPort) {
    EngineGuard guard;
    Interlink link(0, 0);
    const int first = link.getPort();
    ASSERT_GT(first, 0);
    // doInitInput replaces the listening server. If the new port differs, the old one must refuse
    // connections, which is checked with a 200 ms connect limit.
    link.doInitInput(0, 0);
    const int second = link.getPort();
    ASSERT_GT(second, 0);
    httplib::Client client("127.0.0.1", second);
    auto ping = client.Post("/io_ping", "", "text/plain");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    if (second != first) {
        httplib::Client old("127.0.0.1", first);
        old.set_connection_timeout(0, 200000);
        EXPECT_FALSE(old.Post("/io_ping", "", "text/plain"));
    }
}

// Malformed, mistyped and oversized introductions get an error answer and change nothing.
TEST(InterlinkTest, BadRequestsLeaveLinkAndNetworkUnchanged) {
    EngineGuard guard;
    System::setVerbosityLevel(0);
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    // The link opens on a port of its own choosing, and every request below goes straight to it.
    net.doInterlinkInit(0, 0);
    const std::string before = net.getStructure(true);
    const int port = net.getInterlink()->getPort();
    httplib::Client client("127.0.0.1", port);

    // Covers empty, truncated and non-object JSON, missing and mistyped fields, ports out of range
    // or not numeric, and nesting 100000 levels deep.
    std::vector<std::string> bodies = {
        "",
        "{",
        "null",
        "[1,2,3]",
        "\"text\"",
        R"({"port":"8090"})",
        R"({"port":"8090","structure":7})",
        R"({"port":"0","structure":""})",
        R"({"port":"65536","structure":""})",
        R"({"port":"80x","structure":""})",
        R"({"port":"../etc","structure":""})",
        R"({"port":["1"],"structure":""})",
        R"({"structure":""})",
        std::string(100000, '[') + std::string(100000, ']'),
        R"({"port":"1","structure":")" + std::string(1000, '[') + "\"}",
    };
    // A bounded set of random mutations of a valid introduction.
    std::mt19937 rng(20240601);
    // The fixed seed keeps the mutations the same on every run.
    const std::string valid = initBody(1);
    for (int i = 0; i < 60; ++i) {
        std::string mutated = valid;
        // Each mutation makes one to four edits: overwrite a byte with any value, erase one to
        // three bytes, or insert one of nine JSON punctuation characters.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % mutated.size();
            switch (rng() % 3) {
            case 0: mutated[at] = static_cast<char>(rng() % 256); break;
            case 1: mutated.erase(at, 1 + rng() % 3); break;
            default: mutated.insert(at, 1, "{}[]\",:0\\"[rng() % 9]); break;
            }
            // An erase can empty the string, and the next rng() % mutated.size() would then divide
            // by zero, so an empty result becomes x.
            if (mutated.empty()) mutated = "x";
        }
        bodies.push_back(mutated);
    }
    for (const auto& body : bodies) {
        auto res = client.Post("/io_init", body, "application/json");
        ASSERT_TRUE(res) << "no answer for " << body.substr(0, 80);
        if (res->status == 200) {
            // A mutation may still be a valid introduction (to port 1, where nobody listens).
            EXPECT_EQ(net.getInterlink()->getInspectorPort(), "1");
            continue;
        }
        // Any refusal must be a 4xx status with a non-empty body.
        EXPECT_GE(res->status, 400) << body.substr(0, 80);
        EXPECT_LT(res->status, 500) << body.substr(0, 80);
        EXPECT_FALSE(res->body.empty());
    }
    // A form body is refused like any other body that is no JSON text.
    auto form = client.Post("/io_init", httplib::MultipartFormDataItems{{"port", "8090", "", ""}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 400);
    auto bareForm = client.Post("/io_init", R"({"port":"1","structure":""})", "multipart/form-data; boundary=x");
    ASSERT_TRUE(bareForm);
    EXPECT_EQ(bareForm->status, 400);
    // A body over the size limit is refused.
    auto huge = client.Post("/io_init", std::string(Interlink::DefaultMaxBodySize + 1, ' '), "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);

    // After every refusal the network structure is unchanged, and the link still answers ping.
    EXPECT_EQ(net.getStructure(true), before);
    auto ping = client.Post("/io_ping", "", "text/plain");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
}

}  // namespace
}  // namespace zerv
