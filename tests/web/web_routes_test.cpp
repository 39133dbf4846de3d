// The answers of the bridge routes and the settings route, called directly.
#include "interface/web_routes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/settings_service.h"
#include "app/temp_stage.h"

namespace {

using nlohmann::json;

// Every field gets a distinct small value, and the monitor name holds escaped quotes, so the
// answers must carry the text escaped exactly once.
DataContainer sample() {
    DataContainer data;
    data.monitorData = "[{\"id\":\"cpu\",\"name\":\"CPU \\\"0\\\"\"}]";
    data.systemEventData = "[{\"type\":1}]";
    data.processData = "{\"p\":1}";
    data.applicationStats = "{\"s\":1}";
    data.eventData = {"{\"timestamp\":1}", "{\"timestamp\":2}"};
    data.systemStatus = "{\"cpu_usage\":1.5}";
    data.latestVersion = "2.0.0";
    data.eventList = "[{\"timestamp\":1},{\"timestamp\":2}]";
    data.eventSeq = 7;
    data.eventRun = "0123abcd";
    return data;
}

// SyncDataAnswer has eight keys. The snapshot fields are embedded as JSON strings, not parsed
// objects, event_data is an array of the raw record strings, event_seq is a number and status is
// the string "1". processData, applicationStats and eventList do not appear.
TEST(WebRoutes, SyncAnswerCarriesTheSnapshotAsStringsInSortedKeys) {
    const DataContainer data = sample();
    const std::string text = webroutes::SyncDataAnswer(data);
    const json answer = json::parse(text);
    EXPECT_EQ(answer.dump(), text);  // compact, keys sorted
    EXPECT_EQ(answer.size(), 8u);
    EXPECT_EQ(answer["data"], data.monitorData);
    EXPECT_EQ(answer["event_data"], json(data.eventData));
    EXPECT_EQ(answer["event_run"], "0123abcd");
    EXPECT_EQ(answer["event_seq"], 7);
    EXPECT_EQ(answer["latest_version"], "2.0.0");
    EXPECT_EQ(answer["status"], "1");
    EXPECT_EQ(answer["system_event_data"], data.systemEventData);
    EXPECT_EQ(answer["system_status"], data.systemStatus);

    // An empty container still yields all eight keys: empty strings, an empty array, a sequence of
    // 0 and status "1". The exact text also pins the key order and the compact form.
    EXPECT_EQ(webroutes::SyncDataAnswer(DataContainer()),
              "{\"data\":\"\",\"event_data\":[],\"event_run\":\"\",\"event_seq\":0,\"latest_version\":\"\","
              "\"status\":\"1\",\"system_event_data\":\"\",\"system_status\":\"\"}");
}

// The live-data body: the bare token older pages send, or the object with the
// number of the newest event record the page has.
TEST(WebRoutes, SyncRequestIsTheBareTokenOrAnObject) {
    // after stays empty unless the body supplies a usable record number.
    struct Case {
        std::string body;
        std::string token;
        std::optional<std::uint64_t> after;
    };
    // Any body that is not an object, including a valid JSON array, is taken whole as the token.
    // Broken object text yields neither a token nor an after. Inside an object, token counts only
    // when it is a string, and after only when it is a non-negative integer up to the uint64
    // maximum. A non-string token still lets after be read, while -1, 1.5 or "3" leave after
    // empty.
    const Case cases[] = {
        {"", "", std::nullopt},
        {"0123456789abcdef", "0123456789abcdef", std::nullopt},
        {"0123456789abcdef\n", "0123456789abcdef\n", std::nullopt},  // refused by the comparison, as before
        {R"({"token":"0123456789abcdef","after":12})", "0123456789abcdef", 12},
        {R"({"after":0})", "", 0},
        {R"({"after":18446744073709551615})", "", 18446744073709551615ull},
        {R"({"token":"t","after":-1})", "t", std::nullopt},
        {R"({"token":"t","after":1.5})", "t", std::nullopt},
        {R"({"token":"t","after":"3"})", "t", std::nullopt},
        {R"({"token":5,"after":3})", "", 3},
        {R"({"token":"t",)", "", std::nullopt},
        {R"([{"token":"t"}])", "[{\"token\":\"t\"}]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const webroutes::SyncRequest request = webroutes::ReadSyncRequest(c.body);
        EXPECT_EQ(request.token, c.token);
        EXPECT_EQ(request.after, c.after);
    }
}

// InitCommonAnswer takes the data, the start record, the server kind, the token, the settings
// document, the is_root value and an optional LAN state.
TEST(WebRoutes, InitAnswerDiffersBetweenTheServers) {
    const DataContainer data = sample();
    InitContainer init;
    init.firstStart = true;
    init.systemName = "box";
    init.localIP = "192.168.1.5";
    init.version = "1.4.12";
    // Only the app_settings section of this document reaches the answer, and it passes through
    // unchanged.
    const json settings = {{"app_settings", {{"lang", 1}, {"web_interface_port", ""}}}};

    // The internal answer has eleven keys. first_start is the string "1" rather than a boolean,
    // and event_list is the event list's text as one string.
    const std::string internalText = webroutes::InitCommonAnswer(data, init, true, "tok", settings, false);
    const json internalAnswer = json::parse(internalText);
    EXPECT_EQ(internalAnswer.dump(), internalText);
    EXPECT_EQ(internalAnswer,
              (json{{"app_settings", settings["app_settings"]}, {"event_list", data.eventList.str()},
                    {"event_run", "0123abcd"}, {"event_seq", 7}, {"first_start", "1"},
                    {"is_root", false}, {"local_ip", "192.168.1.5"}, {"status", "1"}, {"system_name", "box"},
                    {"token", "tok"}, {"version", "1.4.12"}}));

    // The LAN answer replaces app_settings and the token with empty strings, so neither leaves the
    // machine, and is_root follows the last argument.
    const json lanAnswer = json::parse(webroutes::InitCommonAnswer(data, init, false, "tok", settings, true));
    EXPECT_EQ(lanAnswer["app_settings"], "");
    EXPECT_EQ(lanAnswer["token"], "");
    EXPECT_EQ(lanAnswer["is_root"], true);

    // The internal server tells the LAN server's state; the LAN server never does.
    LanServerState lan;
    // Given this state, the internal answer adds a lan_server object with enabled, port, the
    // reason text and running, which is false here.
    lan.enabled = true;
    lan.port = 18081;
    lan.reason = "cannot listen on 0.0.0.0:18081: Address already in use";
    const std::string withStateText = webroutes::InitCommonAnswer(data, init, true, "tok", settings, false, &lan);
    const json withState = json::parse(withStateText);
    EXPECT_EQ(withState.dump(), withStateText);  // compact, keys sorted
    EXPECT_EQ(withState["lan_server"], json::parse(R"({"enabled":true,"port":18081,
        "reason":"cannot listen on 0.0.0.0:18081: Address already in use","running":false})"));
    EXPECT_FALSE(json::parse(webroutes::InitCommonAnswer(data, init, false, "tok", settings, false, &lan))
                     .contains("lan_server"));

    // The event list is escaped once per list: every answer (and every copy
    // of the container) carries that one buffer.
    const DataContainer copy = data;
    // InitCommonAnswerPieces yields three pieces. The middle one is a handle to the escaped event
    // list, so equal handles from the original and its copy show they share one buffer.
    const auto first = webroutes::InitCommonAnswerPieces(data, init, true, "tok", settings, false);
    const auto second = webroutes::InitCommonAnswerPieces(copy, init, false, "tok", settings, true);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(first[1], data.eventList.jsonString());
    // The buffer holds the list text dumped as a JSON string: quoted and escaped once, ready to be
    // spliced between the other pieces.
    EXPECT_EQ(*first[1], json(data.eventList.str()).dump());

    // A default start record and a settings document without its section.
    const json empty = json::parse(webroutes::InitCommonAnswer(DataContainer(), InitContainer(), true, "t", json(), false));
    // A settings document without the section gives a null app_settings. A default start record
    // gives first_start "0" and empty strings elsewhere.
    EXPECT_TRUE(empty["app_settings"].is_null());
    EXPECT_EQ(empty["first_start"], "0");
    EXPECT_EQ(empty["event_list"], "");
    EXPECT_EQ(empty["system_name"], "");
    EXPECT_EQ(empty["local_ip"], "");
    EXPECT_EQ(empty["version"], "");
}

// gtest constructs the fixture, including stage, before it calls SetUp, so doLoad runs with the
// stage already in place.
class SaveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { SettingsService::doLoad(); }

    // Only the app_settings section is replaced before saving, so each case starts from its own
    // stored section while the rest of the document is kept.
    void store(const json& section) {
        json document = SettingsService::getData();
        document["app_settings"] = section;
        SettingsService::doSave(document);
    }

    talvoro_test::TempStage stage;
    std::vector<std::pair<bool, std::string>> calls;
    // Each restart or stop request lands in calls as an (enable, port) pair, to be compared with
    // the expected list.
    WebSettingsCallback record = [this](bool enable, std::string port) { calls.emplace_back(enable, port); };
};

// The callback fires only when the enable flag or the port differs from the stored value once both
// are normalised. Numbers read as on when nonzero, so 0.5 reads as off and -2147483648 as on, and
// a stored 1 equals true. A missing flag reads as off and a missing port as empty.
TEST_F(SaveSettingsTest, ChangesOfTheWebSettingsRestartOrStopTheLanServer) {
    using Call = std::pair<bool, std::string>;
    struct Case {
        json stored;
        const char* body;
        std::vector<Call> calls;
    } cases[] = {
        // Only "lang" changes: saved, the LAN server left alone.
        {{{"lang", 0}, {"web_interface_enable", false}, {"web_interface_port", ""}},
         R"({"lang":1,"web_interface_enable":false,"web_interface_port":""})",
         {}},
        {{{"web_interface_enable", false}, {"web_interface_port", ""}},
         R"({"web_interface_enable":1,"web_interface_port":"18181"})",
         {{true, "18181"}}},
        {{{"web_interface_enable", true}, {"web_interface_port", "18181"}},
         R"({"web_interface_enable":0,"web_interface_port":"18181"})",
         {{false, "18181"}}},
        {{{"web_interface_enable", true}, {"web_interface_port", "18181"}},
         R"({"web_interface_enable":true,"web_interface_port":"18182"})",
         {{true, "18182"}}},
        // A missing enable flag reads as off (as the start reads it), a
        // missing port as empty.
        {{{"web_interface_enable", false}, {"web_interface_port", ""}}, R"({"lang":1})", {}},
        {{{"lang", 0}}, R"({"lang":1})", {}},
        {{{"web_interface_enable", true}, {"web_interface_port", "18181"}}, R"({"lang":1})", {{false, ""}}},
        {{{"web_interface_enable", 1}, {"web_interface_port", ""}}, R"({"web_interface_enable":true})", {}},
        // A stored value of the wrong type counts as a change and is repaired.
        {{{"web_interface_enable", "yes"}, {"web_interface_port", ""}},
         R"({"web_interface_enable":false,"web_interface_port":""})",
         {{false, ""}}},
        {{{"web_interface_enable", false}, {"web_interface_port", "65535"}},
         R"({"web_interface_enable":0.5,"web_interface_port":"65535"})",
         {}},
        {{{"web_interface_enable", false}, {"web_interface_port", ""}},
         R"({"web_interface_enable":-2147483648,"web_interface_port":""})",
         {{true, ""}}},
    };
    // Each case saves successfully with status 200. The file then holds the body exactly as sent,
    // so values such as 0.5 are kept as they are, and the in-memory document equals the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump() + " <- " + c.body);
        store(c.stored);
        calls.clear();
        std::string error;
        int status = 0;
        EXPECT_TRUE(webroutes::SaveAppSettings(c.body, record, error, &status)) << error;
        EXPECT_EQ(status, 200);
        EXPECT_EQ(calls, c.calls);
        const json saved = json::parse(talvoro_test::slurp(SettingsService::getSettingsPath()));
        EXPECT_EQ(saved["app_settings"], json::parse(c.body));
        EXPECT_EQ(SettingsService::getData(), saved);
    }
    // The save is also logged at info level under the socket-bridge tag.
    EXPECT_NE(stage.logText().find("[INF] [socket-bridge] Saving app settings "), std::string::npos);
}

// A refused body must leave everything untouched: status 400, the expected reason in the error, no
// callback, the file bytes unchanged and the in-memory section unchanged.
TEST_F(SaveSettingsTest, MalformedSettingsAreRefusedAndNothingChanges) {
    const json stored = {{"lang", 1}, {"web_interface_enable", true}, {"web_interface_port", "18181"}};
    struct Case {
        std::string body;
        const char* reason;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"lang\":", "not valid JSON"},
        {"[1,2]", "must be a JSON object"},
        {"\"text\"", "must be a JSON object"},
        {"17", "must be a JSON object"},
        // Stored as the section, null would make the next start set the file
        // aside and write the defaults (LAN server off, language reset).
        {"null", "must be a JSON object"},
        {" null ", "must be a JSON object"},
        {std::string(100, '[') + std::string(100, ']'), "not valid JSON"},
        {R"({"web_interface_enable":"1"})", "must be a number or a boolean"},
        {R"({"web_interface_enable":null})", "must be a number or a boolean"},
        // The start-up reads the stored flag as an int: beyond that range it
        // would read as off (or as nothing defined at all).
        {R"({"web_interface_enable":4294967296})", "within the int range"},
        {R"({"web_interface_enable":-2147483649})", "within the int range"},
        {R"({"web_interface_enable":1e300})", "within the int range"},
        {R"({"web_interface_port":18181})", "must be a number or a boolean"},
        {R"({"web_interface_port":"0"})", "from 1 to 65535"},
        {R"({"web_interface_port":"65536"})", "from 1 to 65535"},
        {R"({"web_interface_port":"8081abc"})", "from 1 to 65535"},
        {R"({"web_interface_port":" 8081"})", "from 1 to 65535"},
        {R"({"web_interface_port":"-1"})", "from 1 to 65535"},
        {R"({"web_interface_port":"99999999999999999999"})", "from 1 to 65535"},
    };
    // The section is stored anew before each case, so a body wrongly accepted by one case cannot
    // change the starting point of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        store(stored);
        // The file bytes are taken before the call, so the later comparison shows that nothing was
        // written at all, not even the same content in another form.
        const std::string before = talvoro_test::slurp(SettingsService::getSettingsPath());
        calls.clear();
        std::string error;
        int status = 0;
        EXPECT_FALSE(webroutes::SaveAppSettings(c.body, record, error, &status));
        EXPECT_EQ(status, 400) << "refused, not failed";
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(talvoro_test::slurp(SettingsService::getSettingsPath()), before);
        EXPECT_EQ(SettingsService::getData()["app_settings"], stored);
    }
}

}  // namespace
