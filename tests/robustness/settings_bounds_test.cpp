// A settings file the program cannot take as settings (nested far too deep,
// far too large, not a file at all) is set aside as "settings-damaged" and the
// defaults take its place: the start goes on, nothing the user had is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/settings_service.h"
#include "app/temp_stage.h"

namespace {

namespace fs = std::filesystem;
using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;

// The two objects count as two levels and each bracket pair as one. For example, depth 4 gives
// {"app_settings":{"favorite_sensors":[[]]}}.
std::string nestedSettings(int depth) {
    // {"app_settings":{"favorite_sensors":[[[...]]]}}: two levels of objects.
    return R"({"app_settings":{"favorite_sensors":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

// make builds the damaged path, and reason must appear in the log right after "Damaged settings
// file (".
struct DamagedCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

// Lets gtest print each case by its short name.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedSettings : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedSettings, AreSetAsideAndTheDefaultsWritten) {
    TempStage stage;
    setenv("LC_ALL", "C.UTF-8", 1);
    const std::string path = SettingsService::getSettingsPath();
    GetParam().make(path);
    // A FIFO with no writer would block the open, and a folder has no bytes to read, so only a
    // regular file is read beforehand.
    const bool wasFile = fs::is_regular_file(path);
    const std::string before = wasFile ? slurp(path) : std::string();

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SettingsService::doLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    const std::string aside = stage.cacheDir() + "/settings-damaged";
    // Whatever the kind of path, it must end up moved aside under this name.
    ASSERT_TRUE(fs::exists(aside));
    if (wasFile) {
        EXPECT_EQ(slurp(aside), before) << "kept byte for byte";
    }
    EXPECT_NE(err.find(std::string("Damaged settings file (") + GetParam().reason), std::string::npos) << err;
    // A single newline, at the very end, means the damage is reported as exactly one log line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one log line: " << err;
    EXPECT_LT(err.size(), 300u);

    const nlohmann::json data = SettingsService::getData();  // a copy, as the controller takes it
    EXPECT_EQ(data["app_settings"]["auto_update"], 1);
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 1);
    // The file now holds exactly the defaults that were loaded.
    EXPECT_EQ(nlohmann::json::parse(slurp(path)), data) << "defaults written in its place";
    // In the link case the outside file sets the port to 18555. An empty port shows that the
    // linked file was not read.
    EXPECT_EQ(data["app_settings"]["web_interface_port"], "");
    // The link itself is replaced by a plain file, not written through.
    EXPECT_FALSE(fs::is_symlink(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettings,
    testing::Values(
        DamagedCase{"deep", [](const std::string& p) { spit(p, nestedSettings(100000)); }, "nested deeper than 64 levels"},
        DamagedCase{"justTooDeep", [](const std::string& p) { spit(p, nestedSettings(65)); },
                    "nested deeper than 64 levels"},
        DamagedCase{"large",
                    [](const std::string& p) {
                        // The padding alone is 1 MiB, so the whole file is above the limit.
                        spit(p, R"({"app_settings":{"lang":1,"pad":")" + std::string(1024 * 1024, 'x') + "\"}}");
                    },
                    "larger than 1 MiB"},
        DamagedCase{"folder", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
        DamagedCase{"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
        // A link to a file elsewhere is never followed: it is set aside as it is.
        DamagedCase{"link",
                    [](const std::string& p) {
                        // Placed two folders up, outside the settings folder.
                        const std::string outside = fs::path(p).parent_path().parent_path() / "outside-settings";
                        spit(outside, R"({"app_settings":{"web_interface_port":"18555"}})");
                        fs::create_symlink(outside, p);
                    },
                    "a symbolic link"},
        DamagedCase{"notJson", [](const std::string& p) { spit(p, "{\"app_settings\": {\"lang\": 1,"); },
                    "not valid JSON"},
        DamagedCase{"array", [](const std::string& p) { spit(p, "[1,2,3]"); }, "not a JSON object"},
        DamagedCase{"sectionArray", [](const std::string& p) { spit(p, R"({"app_settings":[1,2,3]})"); },
                    "\"app_settings\" is not an object"},
        DamagedCase{"sectionText", [](const std::string& p) { spit(p, R"({"app_settings":"x"})"); },
                    "\"app_settings\" is not an object"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// 64 levels is the deepest accepted: the file is loaded, nothing is set aside, and the file is not
// rewritten.
TEST(SettingsBounds, SixtyFourLevelsAreStillSettings) {
    TempStage stage;
    const std::string path = SettingsService::getSettingsPath();
    spit(path, nestedSettings(64));
    testing::internal::CaptureStdout();
    SettingsService::doLoad();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(stage.cacheDir() + "/settings-damaged"));
    // The nested value still loads as the favorite sensors array.
    EXPECT_TRUE(SettingsService::getFavoriteSensors().is_array());
    EXPECT_EQ(slurp(path), nestedSettings(64)) << "left as it was";
}

}  // namespace
