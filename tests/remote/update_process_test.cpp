// The staged program with its real endpoints, run where they cannot be
// reached: in a network namespace of its own that has only the loopback
// interface, whatever network the machine has. The update check fails on its
// own thread with its retry lines while the program runs on and leaves no
// connection open; a termination signal while the check waits on a server
// that never answers ends the program at once with status 0. The lock file is
// the real one, so these cases hold a CTest resource lock. Where namespaces
// are not permitted (no root), the cases are skipped: the program is never
// run with a way out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/temp_stage.h"
#include "remote/text_count.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using remote_test::count;

// Output and exit status of a shell command.
struct CommandResult {
    std::string out;
    int status = -1;
};

CommandResult commandOutput(const std::string& command) {
    CommandResult result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
        result.status = ::pclose(pipe);
    }
    return result;
}

// Where the program's network namespace leads.
enum class Network {
    // Loopback only: the endpoints' names resolve nowhere.
    Isolated,
    // Loopback only, and a private hosts file sends the endpoints' names to
    // 127.0.0.1, where nothing listens on 443: every attempt is refused.
    Refused,
    // Loopback only, and a private hosts file sends the endpoints' names to a
    // listener on 127.0.0.1:443 that accepts and never answers, so the check
    // waits on its TLS handshake until the program is stopped.
    SilentServer,
    // Loopback only, and a private resolver configuration names a name server
    // on 127.0.0.1 that never answers, so the check waits on the look-up of
    // the endpoint's name until the program is stopped.
    SilentNameServer,
};

// A copy of the staged layout run as a child process in a network namespace
// of its own, output to files.
class Program {
public:
    explicit Program(Network network) : root_(talvoro_test::makeTempDir("talvoro-update-run-")) {
        const fs::path stage(TALVORO_STAGE_DIR);
        fs::create_directories(root_ + "/bin");
        fs::copy_file(stage / "bin/talvoro", root_ + "/bin/talvoro");
        fs::copy(stage / "etc", root_ + "/etc", fs::copy_options::recursive);
        talvoro_test::spit(root_ + "/hosts",
                           network == Network::SilentServer || network == Network::Refused
                               ? "127.0.0.1 localhost\n127.0.0.1 api.bramblex.com repository.bramblex.com\n"
                               : "127.0.0.1 localhost\n");
        talvoro_test::spit(root_ + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
        start(network);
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
    // Why the program was not started ("" once it runs).
    const std::string& refusal() const { return refusal_; }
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

    // The TCP (or with "-u" the UDP) sockets of the program's namespace, as
    // ss lists them.
    CommandResult sockets(const std::string& kind = "-t") const {
        return commandOutput("nsenter -t " + std::to_string(pid_) + " -n ss " + kind + "nH state all 2>&1");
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
    // Forks; the child enters its namespaces, prepares them and becomes the
    // program. A step that fails is reported through the pipe, which a
    // successful exec closes without a word.
    void start(Network network) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            refusal_ = "pipe failed";
            return;
        }
        const std::string program = root_ + "/bin/talvoro", hosts = root_ + "/hosts";
        const std::string resolver = root_ + "/resolv.conf";
        const std::string out = root_ + "/stdout", err = root_ + "/stderr";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            // System calls and plain formatting only: the child of a forked
            // process takes no lock that another thread might hold.
            auto fail = [&](const char* step) {
                const int code = errno;
                char line[128];
                const int n = std::snprintf(line, sizeof line, "%s: %s", step, std::strerror(code));
                if (n > 0) (void)!::write(report[1], line, static_cast<std::size_t>(n));
                ::_exit(127);
            };
            const bool ownFiles = network != Network::Isolated;
            const int flags = CLONE_NEWNET | (ownFiles ? CLONE_NEWNS : 0);
            if (::unshare(flags) != 0) fail("unshare");
            // The new namespace's loopback starts down, without its address.
            const int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq lo{};
            std::strcpy(lo.ifr_name, "lo");
            if (ctl < 0 || ::ioctl(ctl, SIOCGIFFLAGS, &lo) != 0) fail("loopback");
            lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
            if (::ioctl(ctl, SIOCSIFFLAGS, &lo) != 0) fail("loopback up");
            ::close(ctl);
            if (ownFiles) {
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
                if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) fail("hosts file");
                if (::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                    fail("resolver configuration");
            }
            if (network == Network::SilentServer || network == Network::SilentNameServer) {
                // Kept open across exec and never read: the kernel completes the
                // connection or queues the question, nobody ever answers.
                const bool server = network == Network::SilentServer;
                const int listener = ::socket(AF_INET, server ? SOCK_STREAM : SOCK_DGRAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(server ? 443 : 53);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                    (server && ::listen(listener, 16) != 0))
                    fail("silent listener");
            }
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) fail("output files");
            ::execv(program.c_str(), argv);
            fail("exec");
        }
        ::close(report[1]);
        if (pid < 0) {
            refusal_ = "fork failed";
            ::close(report[0]);
            return;
        }
        char line[128];
        ssize_t n;
        while ((n = ::read(report[0], line, sizeof line)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (n > 0) {
            refusal_ = std::string(line, static_cast<std::size_t>(n));
            ::waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
    }

    std::string root_;
    pid_t pid_ = -1;
    std::string refusal_;
};

// True when a line of an ss listing, split into its fields, holds.
bool anyLine(const std::string& listing, const std::function<bool(std::istringstream&)>& holds) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (holds(fields)) return true;
    }
    return false;
}

#define START_OR_SKIP(program, line)                                                                               \
    if (!(program).refusal().empty())                                                                              \
        GTEST_SKIP() << "no private network namespace for the program (" << (program).refusal()                   \
                     << "); it is not run where it could reach the maker's server";                                \
    ASSERT_GT((program).pid(), 0);                                                                                 \
    if (!(program).waitForLog(line, std::chrono::seconds(60)) && (program).lockHeldElsewhere())                    \
        GTEST_SKIP() << "another instance holds the lock file";

TEST(UpdateProcess, FailedCheckIsLoggedOnItsThreadAndTheProgramRunsOn) {
    if (!fs::exists(fs::path(TALVORO_STAGE_DIR) / "bin/talvoro")) GTEST_SKIP() << "staged program not built";
    struct Case {
        const char* what;
        Network network;
        std::string retryLine;
        std::size_t fewest, most;
    } cases[] = {
        {"no name resolves", Network::Isolated, "[WRN] [server-interface] Connection error on command 7400 status ", 1,
         10},
        {"every connection refused", Network::Refused,
         "[WRN] [server-interface] Connection error on command 7400 status 7 (Couldn't connect to server), time: 0s ",
         10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(c.network);
        START_OR_SKIP(program, "[ERR] [updater-service] No connection ");
        const std::string log = program.log();
        ASSERT_NE(log.find("[ERR] [updater-service] No connection "), std::string::npos) << log;
        const std::size_t retries = count(log, c.retryLine);
        EXPECT_GE(retries, c.fewest) << log;
        EXPECT_LE(retries, c.most) << log;
        EXPECT_EQ(count(log, "[ERR] [server-interface] Net error on request cmd=7400&&ansvalidate=1 "), 1u) << log;
        // Start-up went on while the check ran: the processing thread works.
        EXPECT_TRUE(program.waitForLog("First start: ", std::chrono::seconds(30))) << log;
        EXPECT_TRUE(program.running());
        // Every socket of the namespace is the program's: only its listeners stay.
        const CommandResult sockets = program.sockets();
        ASSERT_EQ(sockets.status, 0) << sockets.out;
        EXPECT_FALSE(anyLine(sockets.out, [](std::istringstream& line) {
            std::string state;
            line >> state;
            return !state.empty() && state != "LISTEN";
        })) << "a connection left open:\n"
            << sockets.out;
        EXPECT_EQ(program.terminate(SIGTERM, std::chrono::seconds(2)), 0);
    }
}

void expectPromptExitWhileTheCheckWaits(Program& program, const std::string& kind,
                                        const std::function<bool(std::istringstream&)>& waiting) {
    std::string sockets;
    bool underWay = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(30); !underWay && Clock::now() < deadline;) {
        sockets = program.sockets(kind).out;
        underWay = anyLine(sockets, waiting);
        if (!underWay) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(underWay) << sockets << program.log();
    if (program.log().find("No connection") != std::string::npos)
        GTEST_SKIP() << "the check ended before the signal could be sent (a very slow machine)";
    const auto sent = Clock::now();
    // Ten times the second an orderly stop takes. That the stop did not wait
    // for the check shows in the log, whatever the load: the check ends
    // because the stop aborted its transfer, not because it ran out of time.
    EXPECT_EQ(program.terminate(SIGTERM, std::chrono::seconds(10)), 0) << program.log();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(), 10000);
    const std::string log = program.log();
    EXPECT_NE(log.find("Talvoro is shutting down"), std::string::npos);
    const bool ranOut = log.find("No connection") != std::string::npos &&
                        log.find("aborted by an application callback") == std::string::npos;
    EXPECT_FALSE(ranOut) << "the stop waited for the check:\n" << log;
}

TEST(UpdateProcess, TerminationWhileTheCheckWaitsExitsZeroPromptly) {
    if (!fs::exists(fs::path(TALVORO_STAGE_DIR) / "bin/talvoro")) GTEST_SKIP() << "staged program not built";
    {
        SCOPED_TRACE("server that never answers");
        Program program(Network::SilentServer);
        START_OR_SKIP(program, "Loaded curl library:");
        // Under way: the check's connection to the silent listener is open.
        expectPromptExitWhileTheCheckWaits(program, "-t", [](std::istringstream& line) {
            std::string state, received, sent, local, peer;
            line >> state >> received >> sent >> local >> peer;
            return state == "ESTAB" && peer == "127.0.0.1:443";
        });
    }
    {
        SCOPED_TRACE("name server that never answers");
        Program program(Network::SilentNameServer);
        START_OR_SKIP(program, "Loaded curl library:");
        // Under way: the look-up's question waits, unread, at the silent name server.
        expectPromptExitWhileTheCheckWaits(program, "-u", [](std::istringstream& line) {
            std::string state, received, sent, local;
            line >> state >> received >> sent >> local;
            return local == "127.0.0.1:53" && received != "0";
        });
    }
}

}  // namespace
