// The staged program on a machine that reaches no server: the update check
// fails on its own thread with its retry lines while the program runs on,
// leaves no connection open, and a termination signal during the check ends
// the program at once with status 0. The lock file is the real one, so these
// cases hold a CTest resource lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/temp_stage.h"
#include "remote/text_count.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using remote_test::count;

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A copy of the staged layout run as a child process, output to files.
class Program {
public:
    Program() : root_(talvoro_test::makeTempDir("talvoro-update-run-")) {
        const fs::path stage(TALVORO_STAGE_DIR);
        fs::create_directories(root_ + "/bin");
        fs::copy_file(stage / "bin/talvoro", root_ + "/bin/talvoro");
        fs::copy(stage / "etc", root_ + "/etc", fs::copy_options::recursive);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = root_ + "/bin/talvoro";
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    pid_t pid() const { return pid_; }
    std::string log() const { return talvoro_test::slurp(root_ + "/cache/log"); }
    bool lockHeldElsewhere() const {
        return talvoro_test::slurp(root_ + "/stdout").find("Program has already started") != std::string::npos;
    }

    bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
        for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (log().find(text) != std::string::npos) return true;
            if (lockHeldElsewhere()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Exit status after a signal, or -1 when it did not end within the limit.
    int terminate(int sig, std::chrono::milliseconds limit) {
        ::kill(pid_, sig);
        for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    std::string root_;
    pid_t pid_ = -1;
};

#define START_OR_SKIP(program, line)                                                        \
    ASSERT_GT((program).pid(), 0);                                                          \
    if (!(program).waitForLog(line, std::chrono::seconds(10)) && (program).lockHeldElsewhere()) \
        GTEST_SKIP() << "another instance holds the lock file";

TEST(UpdateProcess, FailedCheckIsLoggedOnItsThreadAndTheProgramRunsOn) {
    if (!fs::exists(fs::path(TALVORO_STAGE_DIR) / "bin/talvoro")) GTEST_SKIP() << "staged program not built";
    Program program;
    START_OR_SKIP(program, "[ERR] [updater-service] No connection ");
    const std::string log = program.log();
    ASSERT_NE(log.find("[ERR] [updater-service] No connection "), std::string::npos) << log;
    const std::size_t retries = count(log, "[WRN] [server-interface] Connection error on command 7400 status ");
    EXPECT_GE(retries, 1u) << log;
    EXPECT_LE(retries, 10u) << log;
    EXPECT_EQ(count(log, "[ERR] [server-interface] Net error on request cmd=7400&&ansvalidate=1 "), 1u) << log;
    // Start-up went on while the check ran: the processing thread works.
    EXPECT_TRUE(program.waitForLog("First start: 1 ", std::chrono::seconds(5))) << log;
    EXPECT_TRUE(program.running());
    const std::string sockets = commandOutput("ss -tnpH state all 2>/dev/null");
    const std::string mine = "pid=" + std::to_string(program.pid()) + ",";
    for (std::size_t at = sockets.find(mine); at != std::string::npos; at = sockets.find(mine, at + 1)) {
        const std::size_t lineStart = sockets.rfind('\n', at) + 1;
        const std::string line = sockets.substr(lineStart, sockets.find('\n', at) - lineStart);
        EXPECT_EQ(line.rfind("LISTEN", 0), 0u) << "a connection left open: " << line;
    }
    EXPECT_EQ(program.terminate(SIGTERM, std::chrono::seconds(2)), 0);
}

TEST(UpdateProcess, TerminationDuringTheCheckExitsZeroPromptly) {
    if (!fs::exists(fs::path(TALVORO_STAGE_DIR) / "bin/talvoro")) GTEST_SKIP() << "staged program not built";
    Program program;
    // The client is initialised just before the check starts.
    START_OR_SKIP(program, "Loaded curl library:");
    const auto sent = Clock::now();
    EXPECT_EQ(program.terminate(SIGTERM, std::chrono::seconds(3)), 0) << program.log();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(), 1000);
    EXPECT_NE(program.log().find("Talvoro is shutting down"), std::string::npos);
}

}  // namespace
