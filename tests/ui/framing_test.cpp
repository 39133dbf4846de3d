// The page may not be shown inside a page of another site: the internal
// server serves the staged page, headless Chromium loads a page of another
// origin that frames it (framing.mjs), and the frame stays empty while a
// frame of a page without framing rules renders beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/settings_service.h"
#include "app/temp_stage.h"
#include "interface/web.h"
#include "web/web_client.h"

namespace {

namespace fs = std::filesystem;

TEST(PageFraming, APageOfAnotherOriginCannotShowThePageInAFrame) {
    const fs::path stagedUi = fs::path(TALVORO_STAGE_DIR) / "ui/talvoro";
    ASSERT_TRUE(fs::exists(stagedUi / "index.html")) << "the page is not staged";
    talvoro_test::TempStage stage;
    fs::create_directories(fs::path(stage.root()) / "ui");
    fs::copy(stagedUi, fs::path(stage.root()) / "ui/talvoro", fs::copy_options::recursive);
    SettingsService::doLoad();

    Web internal(true, "0123456789abcdef");
    internal.doInit(InitContainer(), 0, WebSettingsCallback());
    ASSERT_TRUE(webtest::waitFor([&] { return internal.getBoundPort() != 0; }));
    const std::string origin = "http://127.0.0.1:" + std::to_string(internal.getBoundPort());

    ::setenv("TALVORO_CHROMIUM", TALVORO_CHROMIUM_BIN, 1);
    const auto browse = [&](const char* mode) {
        const std::string command = std::string("timeout 90 ") + TALVORO_NODE_BIN + " " + TALVORO_UI_TESTS_DIR +
                                    "/framing.mjs " + origin + " " + mode;
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return std::make_pair(false, output);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        const int status = ::pclose(pipe);
        return std::make_pair(WIFEXITED(status) && WEXITSTATUS(status) == 0, output);
    };

    const auto [refused, framed] = browse("frame");
    EXPECT_TRUE(refused) << framed;
    // The framed page never ran: its start would have announced it.
    EXPECT_EQ(stage.logText().find("Client connected"), std::string::npos) << stage.logText();

    // The same page on its own runs and announces itself.
    const auto [ran, top] = browse("top");
    EXPECT_TRUE(ran) << top;
    EXPECT_NE(stage.logText().find("Client connected"), std::string::npos) << stage.logText();
}

}  // namespace
