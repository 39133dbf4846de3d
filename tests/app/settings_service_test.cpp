/*
 * Tests how SettingsService loads, fills in defaults, converts values in its getters and saves the
 * settings file inside a TempStage. The fixture captures standard output for each test. load()
 * writes the file text, then captures standard error while doLoad runs. TearDown releases the
 * stdout capture unless the test already read it and set outTaken_. LC_ALL is pinned to C.UTF-8,
 * so the locale-driven defaults and log lines are predictable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/settings_service.h"
#include "failing_sync.h"
#include "temp_stage.h"

using nlohmann::json;
using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;

namespace {

// Sets LC_ALL for its lifetime and restores the earlier value on destruction.
class ScopedLocaleEnv {
public:
    explicit ScopedLocaleEnv(const char* value) {
        const char* old = std::getenv("LC_ALL");
        // Keeps whether LC_ALL existed at all, so a variable that was unset is unset again rather
        // than left set to an empty value.
        had_ = old != nullptr;
        if (had_) previous_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLocaleEnv() {
        if (had_) ::setenv("LC_ALL", previous_.c_str(), 1); else ::unsetenv("LC_ALL");
    }

private:
    bool had_ = false;
    std::string previous_;
};

class Settings : public testing::Test {
protected:
    // Each CaptureStdout needs exactly one matching GetCapturedStdout. A test that calls
    // stdoutText itself sets outTaken_, so TearDown does not read the capture a second time.
    void SetUp() override { testing::internal::CaptureStdout(); }
    std::string stdoutText() { return testing::internal::GetCapturedStdout(); }
    void load(const std::string& fileText) {
        spit(SettingsService::getSettingsPath(), fileText);
        testing::internal::CaptureStderr();
        SettingsService::doLoad();
        stderr_ = testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        if (!outTaken_) testing::internal::GetCapturedStdout();
    }
    TempStage stage;
    ScopedLocaleEnv english{"C.UTF-8"};
    std::string stderr_;
    bool outTaken_ = false;
};

// The exact bytes expected for a first start under C.UTF-8: four-space indentation, keys in sorted
// order and lang 1.
const char* kDefaultFile = R"({
    "app_settings": {
        "auto_start": false,
        "auto_update": 1,
        "event_ass": 1,
        "event_level": 0,
        "lang": 1,
        "overlay": {
            "color": 0,
            "enable": false,
            "hotkey": {
                "key": "X",
                "mods": {
                    "alt": true,
                    "ctrl": false,
                    "shift": false
                }
            },
            "mode": 0
        },
        "web_interface_enable": false,
        "web_interface_port": ""
    }
})";

TEST_F(Settings, FirstStartWritesTheDefaultsIndentedByFour) {
    testing::internal::CaptureStderr();
    SettingsService::doLoad();
    // Discards the error about the missing file, which is expected on a first start.
    testing::internal::GetCapturedStderr();  // the missing file's "Error reading"
    outTaken_ = true;
    const std::string out = stdoutText();
    EXPECT_EQ(slurp(SettingsService::getSettingsPath()), kDefaultFile);
    ASSERT_NE(out.find("[INF] [utils] Current system locale: C.UTF-8"), std::string::npos) << out;
    // The locale line must be logged before the line that reports the loaded settings.
    EXPECT_LT(out.find("Current system locale:"), out.find("[INF] [settings] Loaded settings"));
    EXPECT_EQ(SettingsService::getLocale(), 1);
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 1);
    // The stored event_level 0 reads back as 2.
    EXPECT_EQ(SettingsService::getEventLevel(), 2);
    EXPECT_EQ(SettingsService::getEventAssistant(), 1);
    EXPECT_EQ(SettingsService::getOverlaySettings()["hotkey"]["key"], "X");
}

TEST_F(Settings, InstalledMarkerAndRussianLocaleShapeTheDefaults) {
    spit(stage.cacheDir() + "/installed", "");
    testing::internal::CaptureStderr();
    SettingsService::doLoad();
    testing::internal::GetCapturedStderr();
    // The presence of the installed marker file turns auto_start on in the defaults.
    EXPECT_EQ(SettingsService::getData()["app_settings"]["auto_start"], true);
    // A Russian locale gives lang 0, while English gives 1.
    EXPECT_EQ(SettingsService::makeDefaultAppSettings("ru_RU.UTF-8", false)["lang"], 0);
    EXPECT_EQ(SettingsService::makeDefaultAppSettings("en_US.UTF-8", false)["lang"], 1);
    EXPECT_EQ(SettingsService::makeDefaultAppSettings("C", true)["auto_start"], true);
}

TEST_F(Settings, AnEmptySectionIsKeptAsItIs) {
    load(R"({"app_settings": {}})");
    // A valid object with an empty section is neither rewritten nor filled with defaults. The file
    // stays byte for byte, and the getters fall back to 0, 0, 2 and empty arrays.
    EXPECT_EQ(slurp(SettingsService::getSettingsPath()), R"({"app_settings": {}})");
    EXPECT_EQ(SettingsService::getLocale(), 0);
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 0);
    EXPECT_EQ(SettingsService::getEventLevel(), 2);
    EXPECT_EQ(SettingsService::getOverlaySettings(), json::array());
    EXPECT_EQ(SettingsService::getFavoriteSensors(), json::array());
}

TEST_F(Settings, GettersConvertNumbersAndBooleans) {
    struct Case {
        const char* value;
        int autoUpdate;
    };
    // Booleans read as 1 and 0, and fractions are truncated toward zero: 2.7 gives 2 and -2.7
    // gives -2.
    for (const Case& c : {Case{"true", 1}, Case{"false", 0}, Case{"2.7", 2}, Case{"-2.7", -2}, Case{"7", 7}}) {
        load(std::string(R"({"app_settings": {"auto_update": )") + c.value + R"(, "event_level": 1, "lang": 0}})");
        EXPECT_EQ(SettingsService::isUpdatesEnabled(), c.autoUpdate) << c.value;
        // A stored event_level 1 reads back as 3.
        EXPECT_EQ(SettingsService::getEventLevel(), 3);
        EXPECT_EQ(SettingsService::getLocale(), 0);
    }
}

TEST_F(Settings, WrongTypedValueLogsOnceAndUsesTheDefault) {
    // Four values are wrong: a string, an array, 1e300 and 4294967296. The last two are numbers
    // too large for the integer getters.
    load(R"({"app_settings": {"auto_update": "yes", "lang": [1], "event_level": 1e300, "talvoro_link": 4294967296,
            "favorite_sensors": ["cpu"]}})");
    // Capture starts only after load, so the errors seen here come from the getter calls alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 0);
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 0);
    EXPECT_EQ(SettingsService::getLocale(), 0);
    EXPECT_EQ(SettingsService::getEventLevel(), 2);
    EXPECT_EQ(SettingsService::isLinkEnabled(), 0);
    EXPECT_EQ(SettingsService::getFavoriteSensors(), json::array({"cpu"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERR] [settings] Wrong value of setting auto_update: \"yes\""), std::string::npos) << err;
    // The first and last positions match even though auto_update was read twice, so the error was
    // logged once.
    EXPECT_EQ(err.find("auto_update"), err.rfind("auto_update")) << "reported once";
    for (const char* key : {"lang:", "event_level:", "talvoro_link:"}) EXPECT_NE(err.find(key), std::string::npos) << key;
}

// Text that is no settings document is set aside as "settings-damaged" and
// the defaults are written in its place (the table of such files is in the
// robustness tests).
TEST_F(Settings, InvalidJsonIsSetAsideAndTheDefaultsWritten) {
    // Text that is not valid JSON is copied unchanged to settings-damaged. lang reading 1 shows
    // that the defaults replaced it.
    load("{ not json");
    outTaken_ = true;
    const std::string out = stdoutText();
    EXPECT_NE(stderr_.find("[ERR] [settings] Damaged settings file (not valid JSON"), std::string::npos) << stderr_;
    EXPECT_NE(out.find("Loaded settings"), std::string::npos);
    EXPECT_EQ(slurp(SettingsService::getSettingsPath() + "-damaged"), "{ not json");
    EXPECT_EQ(SettingsService::getLocale(), 1);
    // The rewritten file parses to exactly the document now held in memory.
    EXPECT_EQ(json::parse(slurp(SettingsService::getSettingsPath())), SettingsService::getData());
}

TEST_F(Settings, TopLevelArrayIsSetAsideNotACrash) {
    load("[1, 2]");
    EXPECT_NE(stderr_.find("Damaged settings file (not a JSON object)"), std::string::npos);
    EXPECT_TRUE(SettingsService::getData()["app_settings"].is_object());
    // auto_update 1 comes from the defaults written in place of the array.
    EXPECT_EQ(SettingsService::isUpdatesEnabled(), 1);
}

TEST_F(Settings, UnknownLocaleLeavesTheFileUnwritten) {
    // With an unrecognised locale, loading fails: no file is written and the data is only an empty
    // app_settings object.
    ScopedLocaleEnv bogus("xx_XX.NOPE");
    testing::internal::CaptureStderr();
    SettingsService::doLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error loading settings."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(SettingsService::getSettingsPath()));
    EXPECT_EQ(SettingsService::getData(), json({{"app_settings", json::object()}}));
}

TEST_F(Settings, SaveReplacesTheDocumentAndKeepsOtherMembers) {
    load(R"({"app_settings": {"lang": 1}, "window": {"x": 5}})");
    json doc = SettingsService::getData();
    EXPECT_EQ(doc["window"]["x"], 5);
    doc["app_settings"]["web_interface_port"] = "18081";
    SettingsService::doSave(doc);
    EXPECT_EQ(json::parse(slurp(SettingsService::getSettingsPath())), doc);
    // The saved text is exactly dump(4), and the reload that follows keeps the unrelated top-level
    // member "window".
    EXPECT_EQ(slurp(SettingsService::getSettingsPath()), doc.dump(4));
    load(slurp(SettingsService::getSettingsPath()));
    EXPECT_EQ(SettingsService::getData()["window"]["x"], 5);
    EXPECT_EQ(SettingsService::getData()["app_settings"]["web_interface_port"], "18081");
}

// A save whose file could not be flushed: when the new file is already in
// place (only the folder could not be flushed) it is what the next start
// loads, so it is what runs and the save counts as done, logged; when the
// new file never replaced the old one, nothing changes. Either way memory,
// the answer and the file agree.
TEST_F(Settings, AFailedFlushLeavesMemoryAnswerAndFileAgreeing) {
    // Case Folders expects the save to succeed, because the new file is already in place. Case
    // Files expects nothing to change.
    struct Case {
        talvoro_test::SyncFailure failing;
        bool saved;
    } cases[] = {
        {talvoro_test::SyncFailure::Folders, true},
        {talvoro_test::SyncFailure::Files, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? "folder not flushed" : "file not flushed");
        load(R"({"app_settings": {"lang": 1}})");
        const json before = SettingsService::getData();
        // The round number makes each new document differ from the one loaded before it.
        json doc = {{"app_settings", {{"lang", 0}, {"round", ++round}}}};
        std::string why;
        // refused starts as true so that the test can check doSave clears it.
        bool refused = true;
        bool result = false;
        {
            // Flushes fail only inside this block, so the load and the file checks that follow
            // work normally.
            talvoro_test::FailingSync failing(c.failing);
            result = SettingsService::doSave(doc, &why, &refused);
        }
        EXPECT_EQ(result, c.saved) << why;
        EXPECT_FALSE(refused);
        const json onDisk = json::parse(slurp(SettingsService::getSettingsPath()));
        EXPECT_EQ(SettingsService::getData(), onDisk);
        EXPECT_EQ(onDisk, c.saved ? doc : before);
        if (!c.saved) {
            EXPECT_NE(why.find("could not be written"), std::string::npos) << why;
        }
    }
    // Only the Folders case writes this warning, and it stays in the log after the loop.
    EXPECT_NE(stage.logText().find("Settings saved, but not yet safe on disk:"), std::string::npos) << stage.logText();
}

TEST_F(Settings, ReadersAndSaversOnManyThreadsStayConsistent) {
    load(R"({"app_settings": {"lang": 1}})");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const json d = SettingsService::getData();
                const int lang = SettingsService::getLocale();
                ASSERT_TRUE(lang == 0 || lang == 1);
                ASSERT_TRUE(d.is_object());
            }
        });
    }
    // The 200 saves alternate lang between 0 and 1 and grow pad by 10 characters each time, up to
    // 1990. Meanwhile the four readers must only ever see lang 0 or 1 and an object.
    for (int i = 0; i < 200; ++i) {
        json doc = {{"app_settings", {{"lang", i % 2}, {"pad", std::string(static_cast<std::size_t>(i) * 10, 'p')}}}};
        SettingsService::doSave(doc);
    }
    stop = true;
    for (auto& t : readers) t.join();
    // After all the concurrent saves, the file and the in-memory document still match.
    EXPECT_EQ(json::parse(slurp(SettingsService::getSettingsPath())), SettingsService::getData());
}

}  // namespace
