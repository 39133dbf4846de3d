// Runs the built program from a copy of the staged layout and checks what a
// user sees from outside: the lock, the switches, the shutdown on a signal.
// All cases share the real lock file, so CTest runs this executable as one test
// under a resource lock, and a start refused by a foreign instance is retried.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "temp_stage.h"

namespace fs = std::filesystem;
using talvoro_test::makeTempDir;
using talvoro_test::slurp;
using talvoro_test::waitFor;

namespace {

using Clock = std::chrono::steady_clock;


// A copy of the staged layout (bin/talvoro, etc/) with its own cache folder.
class Stage {
public:
    Stage() : root_(makeTempDir("talvoro-proc-")) {
        fs::create_directories(root_ + "/bin");
        fs::copy_file(std::string(TALVORO_STAGE_DIR) + "/bin/talvoro", exe());
        fs::copy(std::string(TALVORO_STAGE_DIR) + "/etc", root_ + "/etc", fs::copy_options::recursive);
        talvoro_test::writeOfflineSettings(cache());
        // The installed layout has the UI folder; without it the web servers
        // report its absence on standard error.
        fs::create_directories(root_ + "/ui/talvoro");
    }
    ~Stage() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string exe() const { return root_ + "/bin/talvoro"; }
    std::string cache() const { return root_ + "/cache"; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

class ChildRun {
public:
    ChildRun(const std::string& exe, const std::vector<std::string>& args, const std::string& outDir)
        : out_(outDir + "/stdout." + std::to_string(counter_)), err_(outDir + "/stderr." + std::to_string(counter_)) {
        ++counter_;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            std::_Exit(127);
        }
    }
    ~ChildRun() {
        if (!finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not end in time, or 128+signal.
    int wait(int timeoutMs = 20000) {
        if (finished_) return status_;
        int raw = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) return -1;
        finished_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }
    bool alive() { return !finished_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int sig) { ::kill(pid_, sig); }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    pid_t pid() const { return pid_; }

private:
    static inline int counter_ = 0;
    std::string out_, err_;
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = -1;
};

// True when /proc/locks shows a lock held by pid.
bool holdsLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string needle = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        if (line.find("FLOCK") != std::string::npos && line.find(needle) != std::string::npos) return true;
    }
    return false;
}

const char* kAlreadyStarted = "Program has already started. Exiting.";

class Program : public testing::Test {
protected:
    // Starts the program and waits until it holds the lock and made its cache
    // folder. Another Talvoro on this machine may hold the lock for a moment
    // (other test runs): retry for a while, then skip.
    std::unique_ptr<ChildRun> startRunning(const std::vector<std::string>& args = {}, const std::string& exe = "") {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            auto run = std::make_unique<ChildRun>(exe.empty() ? stage.exe() : exe, args, stage.root());
            const bool up = waitFor([&] { return !run->alive() || (holdsLock(run->pid()) && fs::exists(stage.cache())); },
                                    20000);
            if (up && run->alive()) return run;
            run->wait();
            if (run->err().find(kAlreadyStarted) == std::string::npos) {
                ADD_FAILURE() << "did not start: " << run->err() << run->out();
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return nullptr;
    }

    Stage stage;
};

#define START_OR_SKIP(var, start)                                                         \
    auto var = (start);                                                                  \
    if (!var && !HasFailure()) GTEST_SKIP() << "another instance holds /tmp/talvoro.lock"; \
    ASSERT_TRUE(var)

TEST_F(Program, StopsInOrderOnSigtermOrSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        std::error_code ec;
        fs::remove(stage.cache() + "/log", ec);
        START_OR_SKIP(run, startRunning());
        run->signal(sig);
        EXPECT_EQ(run->wait(), 0) << "signal " << sig << ": " << run->err();
        EXPECT_NE(run->out().find("[INF] [talvoro] Talvoro is shutting down "), std::string::npos) << run->out();
        EXPECT_NE(slurp(stage.cache() + "/log").find("[INF] [talvoro] Talvoro is shutting down \n"), std::string::npos);
        EXPECT_EQ(run->err(), "");
    }
}

// Without a cache folder the program makes one and starts with default
// settings, which ask for the latest version: it runs in a network namespace of
// its own, so that question can reach no server.
TEST_F(Program, CreatesItsCacheFolderWhenMissing) {
    if (::geteuid() != 0 || std::system("unshare -n true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs a private network namespace (root)";
    std::error_code ec;
    fs::remove_all(stage.cache(), ec);
    START_OR_SKIP(run, startRunning({"-n", stage.exe()}, "/usr/bin/unshare"));
    EXPECT_TRUE(fs::is_directory(stage.cache()));
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_NE(slurp(stage.cache() + "/log").find("[INF] [talvoro] Talvoro is shutting down \n"), std::string::npos);
}

TEST_F(Program, SecondInstanceIsRefusedAndTheFirstGoesOn) {
    START_OR_SKIP(first, startRunning());
    ChildRun second(stage.exe(), {"-d"}, stage.root());
    EXPECT_EQ(second.wait(), 255);
    const std::regex line(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] \[ERR\] \[main\] Program has already started\. Exiting\. \n)");
    EXPECT_TRUE(std::regex_match(second.err(), line)) << "[" << second.err() << "]";
    EXPECT_EQ(second.out(), "");
    EXPECT_NE(slurp(stage.cache() + "/log").find(std::string(kAlreadyStarted) + " \n"), std::string::npos);
    EXPECT_TRUE(first->alive());
    EXPECT_TRUE(holdsLock(first->pid()));
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(Program, KilledInstanceDoesNotBlockTheNextStart) {
    {
        START_OR_SKIP(killed, startRunning());
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    }
    EXPECT_TRUE(fs::exists("/tmp/talvoro.lock")) << "the lock file stays";
    START_OR_SKIP(next, startRunning());
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(), 0);
}

TEST_F(Program, AcceptsTheThreeSwitchesInShortAndLongForm) {
    const std::vector<std::vector<std::string>> accepted = {
        {"-s", "-d", "-S"}, {"--silent", "--debug", "--srv"}, {"-S"}, {"--debug", "-s"}};
    for (const auto& args : accepted) {
        START_OR_SKIP(run, startRunning(args));
        run->signal(SIGTERM);
        EXPECT_EQ(run->wait(), 0) << args[0];
    }
}

TEST_F(Program, RefusesHelpUnknownSwitchesAndArgumentsWithUsage) {
    const std::vector<std::vector<std::string>> refused = {{"-h"}, {"--help"}, {"-x"}, {"--bogus"}, {"plain"},
                                                           {"-d", "extra"}, {"-D"}};
    for (const auto& args : refused) {
        int status = -1;
        std::string text;
        // A foreign instance holding the lock refuses before the command line is read.
        for (int attempt = 0; attempt < 50; ++attempt) {
            ChildRun run(stage.exe(), args, stage.root());
            status = run.wait();
            text = run.out() + run.err();
            if (text.find(kAlreadyStarted) == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(status, 255) << args[0];
        EXPECT_NE(text.find("Usage: talvoro [-s] [-d] [-S]"), std::string::npos) << args[0] << ": " << text;
        EXPECT_NE(text.find("-d, --debug"), std::string::npos) << text;
        EXPECT_EQ(text.find("Talvoro is shutting down"), std::string::npos) << "no exit work runs";
    }
}

TEST_F(Program, StartedThroughASymlinkFindsItsFoldersBesideTheRealExecutable) {
    const std::string elsewhere = makeTempDir("talvoro-link-");
    const std::string link = elsewhere + "/talvoro";
    fs::create_symlink(stage.exe(), link);
    START_OR_SKIP(run, startRunning({}, link));
    EXPECT_TRUE(fs::is_directory(stage.cache()));
    EXPECT_FALSE(fs::exists(elsewhere + "/../cache/log"));
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0);
    EXPECT_NE(slurp(stage.cache() + "/log").find("Talvoro is shutting down"), std::string::npos);
    fs::remove_all(elsewhere);
}

TEST_F(Program, SettingsNestedFarTooDeepAreSetAsideAndTheProgramRuns) {
    // 100,000 levels: every copy of such a document would overflow the stack.
    fs::create_directories(stage.cache());
    const std::string deep =
        R"({"app_settings":{"favorite_sensors":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    {
        std::ofstream(stage.cache() + "/settings", std::ios::binary) << deep;
    }
    START_OR_SKIP(run, startRunning());
    // The controller logs its first-start line once it is built on the settings.
    EXPECT_TRUE(waitFor([&] { return !run->alive() || slurp(stage.cache() + "/log").find("First start:") != std::string::npos; },
                        60000))
        << slurp(stage.cache() + "/log");
    EXPECT_TRUE(run->alive());
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_EQ(slurp(stage.cache() + "/settings-damaged"), deep);
    EXPECT_NE(slurp(stage.cache() + "/settings").find("\"app_settings\""), std::string::npos) << "defaults written";
    EXPECT_NE(run->err().find("Damaged settings file (nested deeper than 64 levels)"), std::string::npos) << run->err();
}

TEST_F(Program, ExecutableRemovedWhileRunningStillLogsItsShutdownBesideIt) {
    START_OR_SKIP(run, startRunning());
    // An upgrade replaced the file: "/proc/self/exe" no longer resolves.
    fs::remove(stage.exe());
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_NE(slurp(stage.cache() + "/log").find("Talvoro is shutting down"), std::string::npos);
}

// True when the process has a handler of its own for SIGTERM (SigCgt mask).
bool catchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return ((mask >> (SIGTERM - 1)) & 1u) != 0;
    }
    return false;
}

#if defined(__x86_64__)
// A start of the program traced up to its first flock(2), the taking of the
// single-instance lock.
struct TracedStart {
    pid_t pid = -1;
    bool untraceable = false;       // this machine does not allow tracing a child
    bool ended = false;             // it ended before the lock (status holds how)
    int status = 0;
    bool handlerBeforeLock = false;  // the SIGTERM handler was installed by then
};

// Runs the program up to the lock, then lets it run on untraced.
TracedStart startUpToTheLock(const std::string& exe, const std::string& outDir) {
    TracedStart start;
    start.pid = ::fork();
    if (start.pid == 0) {
        const int quiet = ::open((outDir + "/traced.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(126);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    const auto stopped = [&] {
        if (::waitpid(start.pid, &start.status, 0) == start.pid && WIFSTOPPED(start.status)) return true;
        start.ended = true;
        return false;
    };
    if (!stopped()) {  // it should have stopped at the exec
        start.untraceable = WIFEXITED(start.status) && WEXITSTATUS(start.status) == 126;
        return start;
    }
    ::ptrace(PTRACE_SETOPTIONS, start.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass = 0;
    while (::ptrace(PTRACE_SYSCALL, start.pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) == 0) {
        pass = 0;
        if (!stopped()) return start;
        if (WSTOPSIG(start.status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(start.status);  // a signal for the program: hand it on
            continue;
        }
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, start.pid, nullptr, &regs);
        if (regs.orig_rax != SYS_flock) continue;
        start.handlerBeforeLock = catchesSigterm(start.pid);
        ::ptrace(PTRACE_DETACH, start.pid, nullptr, nullptr);
        break;
    }
    return start;
}

TEST_F(Program, StopHandlersComeBeforeTheLockAndAnEarlySignalStopsInOrder) {
    // Before its handlers are installed a SIGTERM kills the program outright:
    // the handlers must be in place before anything slow, the lock included.
    for (int attempt = 0; attempt < 50; ++attempt) {
        TracedStart start = startUpToTheLock(stage.exe(), stage.root());
        ASSERT_GT(start.pid, 0);
        if (start.untraceable) GTEST_SKIP() << "tracing a child is not allowed here";
        ASSERT_FALSE(start.ended) << "ended before taking the lock: " << start.status;
        ::kill(start.pid, SIGTERM);  // at once, while the program is still starting
        int raw = 0;
        ASSERT_EQ(::waitpid(start.pid, &raw, 0), start.pid);
        const std::string output = slurp(stage.root() + "/traced.out");
        if (output.find(kAlreadyStarted) != std::string::npos) {  // a foreign instance: try again
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        EXPECT_TRUE(start.handlerBeforeLock) << "the stop handlers are installed only after the lock is taken";
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 0) << output;
        EXPECT_NE(slurp(stage.cache() + "/log").find("Talvoro is shutting down"), std::string::npos);
        return;
    }
    GTEST_SKIP() << "another instance holds /tmp/talvoro.lock";
}
#endif

TEST(StagedLayout, HoldsTheVersionResourceAndTheUiFolder) {
    const std::string bytes = slurp(std::string(TALVORO_STAGE_DIR) + "/etc/version");
    ASSERT_GE(bytes.size(), 4u);
    const std::uint32_t n = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8) |
                            (static_cast<unsigned char>(bytes[2]) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24);
    ASSERT_EQ(bytes.size(), 4u + n);
    const std::string name = "version";
    std::string text = bytes.substr(4);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ name[i % name.size()]);
    EXPECT_EQ(text, TALVORO_PROJECT_VERSION);
    EXPECT_TRUE(fs::is_directory(std::string(TALVORO_STAGE_DIR) + "/ui/talvoro"));
    EXPECT_TRUE(fs::is_regular_file(std::string(TALVORO_STAGE_DIR) + "/bin/talvoro"));
}

}  // namespace
