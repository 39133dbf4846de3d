// The LAN server's enable flag as the settings file holds it: the program at
// start-up must read a stored value the way the settings route read it when
// the user saved it, or the LAN server the user switched on is off after the
// next start (and a huge floating-point value must not be cast to int).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/controller.h"
#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "controller/controller_probe.h"
#include "controller/fake_provider.h"
#include "interface/web_routes.h"
#include "web/web_client.h"

namespace {

struct EnableCase {
    const char* value;  // JSON text of "web_interface_enable"
    bool lanOn;         // the route's and the start-up's reading of it
    const char* name;
    bool accepted = true;  // the route saves it; a number no int holds is refused
};

void PrintTo(const EnableCase& c, std::ostream* out) { *out << c.value; }

class LanSettingTest : public ::testing::TestWithParam<EnableCase> {
protected:
    LanSettingTest() { state.ownPath = Utilities::AppPath(); }

    std::unique_ptr<Controller> start() {
        ControllerOptions options;
        options.internalWebPort = 0;
        options.timing = talvoro_test::idleTiming();
        options.makeProvider = [this] { return std::make_unique<talvoro_test::FakeProvider>(state); };
        options.requestExit = [] {};
        return std::make_unique<Controller>(nullptr, false, false, false, std::move(options));
    }

    talvoro_test::TempStage stage;
    talvoro_test::FakeProviderState state;
};

TEST_P(LanSettingTest, StartUpReadsTheFlagAsTheSettingsRouteSavedIt) {
    const int port = webtest::freePort();
    const std::string body = std::string(R"({"auto_update":0,"web_interface_enable":)") + GetParam().value +
                             R"(,"web_interface_port":")" + std::to_string(port) + "\"}";

    // Saved through the route: it decides at once whether the LAN server runs.
    SettingsService::doLoad();
    bool routeOn = false;
    std::string error;
    const bool saved = webroutes::SaveAppSettings(body, [&](bool enable, std::string) { routeOn = enable; }, error);
    ASSERT_EQ(saved, GetParam().accepted) << error;
    if (saved) {
        ASSERT_EQ(routeOn, GetParam().lanOn);
    } else {
        // The same value written by hand into the file the next start reads.
        nlohmann::json handEdited = {{"app_settings", nlohmann::json::parse(body)}};
        SettingsService::doSave(handEdited);
    }

    // The next start reads the same stored file.
    auto controller = start();
    Web& lan = ControllerProbe::interface(*controller).getWebCommon();
    if (GetParam().lanOn) {
        EXPECT_TRUE(webtest::waitFor([&] { return lan.getBoundPort() == port; })) << stage.logText();
    } else {
        EXPECT_FALSE(lan.isInitialized());
    }
    // A value the route refuses is refused at start-up too, with the reason logged.
    EXPECT_EQ(stage.logText().find("Error starting web interface") != std::string::npos, !GetParam().accepted)
        << stage.logText();
}

INSTANTIATE_TEST_SUITE_P(
    Values, LanSettingTest,
    ::testing::Values(EnableCase{"1", true, "One"}, EnableCase{"true", true, "True"}, EnableCase{"0", false, "Zero"},
                      EnableCase{"false", false, "False"},
                      // 2^32 and 2^33 are 0 once cut to an int: refused by both, never wrapped.
                      EnableCase{"4294967296", false, "TwoToThe32", false},
                      EnableCase{"8589934592", false, "TwoToThe33", false},
                      EnableCase{"-4294967296", false, "MinusTwoToThe32", false},
                      EnableCase{"2147483647", true, "IntMax"},
                      // Whole part 0 is off; a float past int's range is refused.
                      EnableCase{"0.5", false, "Half"}, EnableCase{"-0.9", false, "MinusNineTenths"},
                      EnableCase{"2.5", true, "TwoAndAHalf"}, EnableCase{"1e300", false, "Huge", false}),
    [](const ::testing::TestParamInfo<EnableCase>& info) { return std::string(info.param.name); });

}  // namespace
