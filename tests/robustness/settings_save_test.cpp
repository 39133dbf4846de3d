// The settings route saves only what the next start can load back, and only
// when it could be written: every refusal names its reason and changes
// nothing, in memory or on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "interface/web_routes.h"

namespace {

using nlohmann::json;
using talvoro_test::slurp;
using talvoro_test::TempStage;

// A stage whose settings were loaded, with the file and the document as they
// were then: what a refused save must leave unchanged.
struct LoadedSettings {
    TempStage stage;
    std::string file;
    json data;
    LoadedSettings() {
        stage.writeOfflineSettings();
        testing::internal::CaptureStdout();
        SettingsService::doLoad();
        testing::internal::GetCapturedStdout();
        file = slurp(SettingsService::getSettingsPath());
        data = SettingsService::getData();
    }
};

struct Refusal {
    const char* what;
    std::string body;
    const char* reason;
};

TEST(SettingsSave, RefusesWhatCouldNotBeLoadedBackAndBadPortsWithTheirReason) {
    const LoadedSettings loaded;
    const std::string& fileBefore = loaded.file;
    const json& dataBefore = loaded.data;

    // 63 levels in the body are 64 in the stored file: the deepest that loads.
    const auto nested = [](int depth) { return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    std::string zeros = "{\"x\":[0";
    while (zeros.size() < 240 * 1024) zeros += ",0";
    zeros += "]}";
    const Refusal refusals[] = {
        {"nested 64 deep", nested(64), "nested deeper than 64 levels"},
        {"stored file past 1 MiB", zeros, "larger than 1 MiB"},
        {"leading zeros", R"({"web_interface_port":"00080"})", "without leading zeros"},
        {"zero", R"({"web_interface_port":"0"})", "without leading zeros"},
        {"past 65535", R"({"web_interface_port":"65536"})", "from 1 to 65535"},
        {"internal port", R"({"web_interface_port":"18180"})", "cannot be 18180"},
        {"sign", R"({"web_interface_port":"+80"})", "from 1 to 65535"},
    };
    int changes = 0;
    const WebSettingsCallback onChanged = [&changes](bool, std::string) { ++changes; };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        std::string error;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(webroutes::SaveAppSettings(r.body, onChanged, error));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        EXPECT_EQ(slurp(SettingsService::getSettingsPath()), fileBefore) << "nothing saved";
        EXPECT_EQ(SettingsService::getData(), dataBefore) << "nothing changed in memory";
    }
    EXPECT_EQ(changes, 0);

    // The edges that are taken.
    for (const std::string& body : {nested(63), std::string(R"({"web_interface_port":"65535"})"),
                                    std::string(R"({"web_interface_port":"1"})"),
                                    std::string(R"({"web_interface_port":""})")}) {
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(webroutes::SaveAppSettings(body, onChanged, error)) << body.substr(0, 60) << ": " << error;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(SettingsService::getData()["app_settings"], json::parse(body));
    }
    // What was saved loads back as it was.
    testing::internal::CaptureStdout();
    SettingsService::doLoad();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SettingsService::getData()["app_settings"], json::parse(R"({"web_interface_port":""})"));
}

// A save is held to the start-up load's own check: a document the next start
// would set aside as damaged, or replace with the defaults, is refused (and
// told apart from a failed write); what is saved loads back unchanged.
TEST(SettingsSave, OnlyWhatTheNextStartKeepsIsSaved) {
    const LoadedSettings loaded;
    const std::string& fileBefore = loaded.file;
    const json& dataBefore = loaded.data;
    for (const char* text : {R"({"app_settings":null})", R"({"app_settings":[]})", R"({"app_settings":"x"})",
                             R"({"other":1})", "{}", "null", "[]", "17"}) {
        SCOPED_TRACE(text);
        json document = json::parse(text);
        std::string why;
        bool refused = false;
        EXPECT_FALSE(SettingsService::doSave(document, &why, &refused));
        EXPECT_TRUE(refused);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(slurp(SettingsService::getSettingsPath()), fileBefore);
        EXPECT_EQ(SettingsService::getData(), dataBefore);
    }
    json kept = json::parse(R"({"app_settings":{"lang":0,"web_interface_enable":true},"other":[1,2]})");
    bool refused = true;
    ASSERT_TRUE(SettingsService::doSave(kept, nullptr, &refused));
    EXPECT_FALSE(refused);
    testing::internal::CaptureStdout();
    SettingsService::doLoad();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SettingsService::getData(), kept);
    EXPECT_FALSE(std::filesystem::exists(Utilities::ResDir() + "settings-damaged"));
}

TEST(SettingsSave, PortRuleOfTheStartAndTheRoute) {
    for (const char* good : {"", "1", "80", "8080", "18080", "18181", "65535"})
        EXPECT_TRUE(webroutes::isLanPortText(good)) << good;
    for (const char* bad : {"0", "00080", "080", "65536", "99999", "123456", "18180", "80a", " 80", "-1", "8o"}) {
        std::string reason;
        EXPECT_FALSE(webroutes::isLanPortText(bad, &reason)) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
}

}  // namespace
