// The staged program over a damaged cache folder, from outside: every cache
// entry it reads at start cut short, full of garbage, of the wrong shape, a
// FIFO or a folder. The program starts, serves the page, keeps each
// damaged entry aside as "<entry>-damaged" and stops in order on SIGTERM; a
// SIGHUP stops it the same way; a settings save on a full file system is
// refused with its reason and changes nothing.
//
// The program takes the real lock file and port 18180: these cases run under
// a CTest resource lock, one at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/record_codec.h"
#include "app/temp_stage.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::waitFor;
using Clock = std::chrono::steady_clock;


// "<body> <status>" of a curl request to the internal server.
std::string curl(const std::string& args) {
    return talvoro_test::commandOutput("curl -s -m 5 -o - -w ' %{http_code}' " + args + " 2>/dev/null");
}

std::string statusOf(const std::string& out) {
    const std::size_t space = out.rfind(' ');
    return space == std::string::npos ? out : out.substr(space + 1);
}

std::string bodyOf(const std::string& out) {
    const std::size_t space = out.rfind(' ');
    return space == std::string::npos ? std::string() : out.substr(0, space);
}

// A staged layout with its own cache folder; the program's console goes to a file.
class Program {
public:
    Program() : root_(talvoro_test::makeTempDir("talvoro-state-")) {
        fs::create_directories(root_ + "/bin");
        fs::copy_file(std::string(TALVORO_STAGE_DIR) + "/bin/talvoro", root_ + "/bin/talvoro");
        fs::copy(std::string(TALVORO_STAGE_DIR) + "/etc", root_ + "/etc", fs::copy_options::recursive);
        fs::create_directories(root_ + "/ui/talvoro");
        spit(root_ + "/ui/talvoro/index.html", "<html>page</html>");
        talvoro_test::writeOfflineSettings(cache());
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string cache() const { return root_ + "/cache"; }
    std::string entryPath(const std::string& name) const { return cache() + "/" + md5hex(name); }
    std::string console() const { return slurp(root_ + "/console"); }

    // Starts the program, through a shell prelude when given (run before exec
    // in the child, with the cache folder as its working folder) and through
    // a wrapper command when given (placed before the program in the exec).
    void start(std::string prelude = "", const std::string& wrapper = "") {
        if (prelude.empty() && !wrapper.empty()) prelude = "true";
        const std::string out = root_ + "/console";
        const std::string program = root_ + "/bin/talvoro";
        const std::string folder = cache();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            if (prelude.empty()) {
                ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            } else {
                const std::string script = "cd '" + folder + "' && " + prelude + " && exec " + wrapper + " '" + program + "'";
                ::execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                        script.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }
    // Whether the page is served within the time.
    bool servesPage(int timeoutMs) {
        return waitFor([] { return curl("http://127.0.0.1:18180/") == "<html>page</html> 200"; }, timeoutMs);
    }
    // Milliseconds from the program's first console line (its own start, past
    // the loading of the executable, which a loaded machine with sanitizers
    // may take seconds for) to the page being served; -1 when it is not
    // served within 20 s (ten times what a start on a busy machine takes).
    long msToServePage() {
        Clock::time_point began{};
        const bool served = waitFor(
            [&] {
                if (began == Clock::time_point{} && !console().empty()) began = Clock::now();
                return began != Clock::time_point{} && curl("http://127.0.0.1:18180/") == "<html>page</html> 200";
            },
            20000);
        if (!served) return -1;
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    }
    pid_t pid() const { return pid_; }
    // Exit status after the signal, -1 when it did not end within 10 s.
    int stop(int sig) {
        ::kill(pid_, sig);
        int raw = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, 10000);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    bool heldByOther() const { return console().find("Program has already started") != std::string::npos; }

    static std::string md5hex(const std::string& name) { return Utilities::MD5Compute(name); }

private:
    std::string root_;
    pid_t pid_ = -1;
};

std::string record(const std::string& name, const std::string& text) {
    std::string bytes;
    records::encode(name, {text}, true, bytes);
    return bytes;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%d.%m.%y", &local);
    return date;
}

// The entries the program reads at start, each with a text of the wrong shape
// for its owner (empty when any text is a usable value there).
struct Entry {
    std::string name;
    std::string wrongShape;
    bool appended = false;  // an entry of appended records: a cut tail is dropped, not kept
};

std::vector<Entry> startEntries() {
    return {{"first-start", ""},
            {"common-web-token", ""},
            {"system-event-reader-last-id", ""},
            {"events", R"({"not":"a list"})"},
            {"events-seen", ""},
            {"assistant-board-items", "[1,2,3]"},
            {"system-event-reader-list", "[1,2,3]"},
            {"global-history-index", R"({"day":[1,2,3]})"},
            {"global-history-apps", "[1,2,3]"},
            {"global-history-month", "", true}};
}

struct Damage {
    const char* label;
    // Plants the damage; returns whether a damaged copy is to be kept.
    std::function<bool(const Program&, const Entry&)> plant;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.label; }

class DamagedCache : public testing::TestWithParam<Damage> {};

TEST_P(DamagedCache, ProgramStartsServesKeepsTheCopyAndStopsInOrder) {
    Program program;
    std::vector<std::string> planted;
    for (const Entry& e : startEntries())
        if (GetParam().plant(program, e)) planted.push_back(e.name);
    // Today's day entry gets the same damage: written at the next minute, not
    // read at start; it must not hold the program up.
    GetParam().plant(program, Entry{"global-history-" + today(), "", true});

    program.start();
    const long ms = program.msToServePage();
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    // A damaged entry that held the start up (a FIFO opened for reading, a
    // retry loop) would keep the page away for good: served at all, within
    // the generous bound, is the behaviour; how fast belongs to the benches.
    ASSERT_GE(ms, 0) << program.console();
    RecordProperty("ms_to_serve_page", std::to_string(ms));

    // The page is served while the start still reads its last entries (the
    // event marks, the board items): each copy is looked for until it is there.
    for (const std::string& name : planted)
        EXPECT_TRUE(waitFor([&] { return fs::exists(fs::symlink_status(program.entryPath(name + "-damaged"))); }, 20000))
            << name << " kept aside\n" << program.console();
    // The page's start data is whole: settings, an event list, the token.
    const json init = json::parse(bodyOf(curl("-X POST http://127.0.0.1:18180/bridge/doInitCommon/")), nullptr, false);
    ASSERT_TRUE(init.is_object());
    EXPECT_TRUE(init["app_settings"].is_object());
    EXPECT_EQ(init["token"].get<std::string>().size(), 16u);

    EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
    EXPECT_NE(program.console().find("Talvoro is shutting down"), std::string::npos);
}

bool plantFile(const Program& p, const Entry& e, const std::string& bytes) {
    spit(p.entryPath(e.name), bytes);
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedCache,
    testing::Values(
        Damage{"cut",
               [](const Program& p, const Entry& e) {
                   const std::string whole = record(e.name, e.wrongShape.empty() ? "1" : R"({"a":"bcdefgh"})");
                   return plantFile(p, e, whole.substr(0, whole.size() - 3)) && !e.appended;
               }},
        Damage{"garbage",
               [](const Program& p, const Entry& e) {
                   return plantFile(p, e, std::string("\xff\xff\xff\x7f garbage \x01\x02", 15)) && !e.appended;
               }},
        Damage{"wrongShape",
               [](const Program& p, const Entry& e) {
                   if (e.wrongShape.empty()) return false;
                   return plantFile(p, e, record(e.name, e.wrongShape));
               }},
        Damage{"fifo",
               [](const Program& p, const Entry& e) {
                   return ::mkfifo(p.entryPath(e.name).c_str(), 0600) == 0;
               }},
        Damage{"folder",
               [](const Program& p, const Entry& e) {
                   fs::create_directories(p.entryPath(e.name) + "/inside");
                   return true;
               }}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

// A FIFO and a folder where the log and its rotation would go: the program
// still starts and serves, and stops in order.
TEST(ProgramState, FifoLogDoesNotHoldTheProgram) {
    Program program;
    ASSERT_EQ(::mkfifo((program.cache() + "/log").c_str(), 0600), 0);
    fs::create_directories(program.cache() + "/log.old/inside");
    program.start();
    const bool served = program.servesPage(10000);
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    EXPECT_TRUE(served) << program.console();
    EXPECT_NE(program.console().find("is not a plain file; log lines go to the console only"), std::string::npos);
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
}

TEST(ProgramState, SighupStopsInOrder) {
    Program program;
    program.start();
    const bool served = program.servesPage(10000);
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    ASSERT_TRUE(served) << program.console();
    EXPECT_EQ(program.stop(SIGHUP), 0) << program.console();
    EXPECT_NE(program.console().find("[INF] [talvoro] Talvoro is shutting down"), std::string::npos);
    EXPECT_NE(slurp(program.cache() + "/log").find("Talvoro is shutting down"), std::string::npos);
}

// The "path" of every application in a statistics answer ("<body> <status>").
std::vector<std::string> trackedPaths(const std::string& answer) {
    std::vector<std::string> paths;
    const json stats = json::parse(bodyOf(answer), nullptr, false);
    if (stats.is_array())
        for (const json& app : stats) paths.push_back(app.value("path", std::string()));
    return paths;
}

// The cache folder on a small tmpfs of the program's own mount namespace,
// filled before it starts: a settings save and each change of the tracked
// applications answer 500 with the reason, and what is in use stays what is
// on disk.
TEST(ProgramState, SavesOnAFullFileSystemAreRefusedAndChangeNothing) {
    if (::geteuid() != 0 || std::system("unshare -m true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    Program program;
    const std::string tracked = "/usr/bin/tracked-before";
    spit(program.entryPath("global-history-apps"), record("global-history-apps", "{\"" + tracked + "\":{}}"));
    // The offline settings and the tracked application go with it; the rest of the tmpfs is filled.
    const std::string cache = "'" + program.cache() + "'";
    program.start("mkdir ../kept && cp -a . ../kept/ && cd / && mount -t tmpfs -o size=256k tmpfs " + cache +
                  " && cd " + cache + " && cp -a ../kept/. . && (head -c 1M /dev/zero > filler 2>/dev/null; true)");
    const bool served = program.servesPage(20000);
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    ASSERT_TRUE(served) << program.console();

    const std::string before = bodyOf(curl("-X POST http://127.0.0.1:18180/bridge/doInitCommon/"));
    const std::string answer = curl(
        "-X POST --data-binary '{\"auto_update\":0,\"lang\":0,\"padding\":\"" + std::string(2000, 'x') +
        "\"}' http://127.0.0.1:18180/bridge/doSaveAppSettings/");
    EXPECT_EQ(statusOf(answer), "500") << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
    const std::string after = bodyOf(curl("-X POST http://127.0.0.1:18180/bridge/doInitCommon/"));
    EXPECT_EQ(json::parse(after)["app_settings"], json::parse(before)["app_settings"]) << "nothing changed in memory";
    EXPECT_EQ(json::parse(after)["app_settings"], json::parse(R"({"auto_update":0})"));

    const std::string statsBefore = curl("-X POST http://127.0.0.1:18180/bridge/doLoadApplicationHistory/");
    ASSERT_EQ(statusOf(statsBefore), "200");
    ASSERT_EQ(trackedPaths(statsBefore), std::vector<std::string>{Utilities::String2Hex(tracked)}) << statsBefore;
    for (const std::string& change :
         {std::string("--data-binary /usr/bin/new-one http://127.0.0.1:18180/bridge/doAddApplicationToList/"),
          "--data-binary " + Utilities::String2Hex(tracked) + " http://127.0.0.1:18180/bridge/doRemoveApplication/"}) {
        SCOPED_TRACE(change);
        const std::string changed = curl("-X POST " + change);
        EXPECT_EQ(statusOf(changed), "500") << changed;
        EXPECT_NE(changed.find("No space left on device"), std::string::npos) << changed;
        // The same applications tracked (a cycle may have updated their figures meanwhile).
        const std::string statsAfter = curl("-X POST http://127.0.0.1:18180/bridge/doLoadApplicationHistory/");
        EXPECT_EQ(trackedPaths(statsAfter), trackedPaths(statsBefore)) << "nothing changed in memory: " << statsAfter;
    }
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
}

// A stored port the settings route would refuse leaves the LAN server off at
// start, with the reason in the log ("00080" once bound port 80).
TEST(ProgramState, StoredPortWithLeadingZerosIsRefusedAtStart) {
    for (const char* port : {"00080", "18180"}) {
        SCOPED_TRACE(port);
        Program program;
        spit(program.cache() + "/settings",
             std::string(R"({"app_settings":{"auto_update":0,"web_interface_enable":true,"web_interface_port":")") +
                 port + "\"}}");
        program.start();
        const bool served = program.servesPage(10000);
        if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
        ASSERT_TRUE(served) << program.console();
        EXPECT_NE(program.console().find("Error starting web interface: \"web_interface_port\""), std::string::npos)
            << program.console();
        EXPECT_EQ(talvoro_test::commandOutput("ss -Hltnp | grep 'pid=" + std::to_string(program.pid()) + ",' | grep -vc '127.0.0.1:18180'"),
                  "0\n")
            << "no LAN server";
        EXPECT_EQ(program.stop(SIGTERM), 0);
    }
}

// An entry far over its bound (a zero-filled tail of 64 MiB) is set aside at
// once: the start is not held up, and a SIGTERM during the start ends it.
TEST(ProgramState, AHugeDamagedEntryHoldsUpNeitherTheStartNorAStop) {
    for (bool stopAtOnce : {false, true}) {
        SCOPED_TRACE(stopAtOnce ? "SIGTERM during the start" : "started");
        Program program;
        std::string bytes = record("events", "[]");
        bytes.resize(64u * 1024u * 1024u + 4u, '\0');
        spit(program.entryPath("events"), bytes);
        bytes.clear();
        bytes.shrink_to_fit();
        program.start();
        if (stopAtOnce) {
            ASSERT_TRUE(waitFor([&] { return !program.console().empty(); }, 10000));
            EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
            continue;
        }
        const long ms = program.msToServePage();
        if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
        ASSERT_GE(ms, 0) << program.console();
        // A copy record by record took minutes; a rename takes no time. The
        // bound leaves room for a sanitizer build on a loaded machine.
        EXPECT_LT(ms, 20000) << program.console();
        EXPECT_EQ(fs::file_size(program.entryPath("events-damaged")), 64u * 1024u * 1024u + 4u);
        EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
    }
}

// Run as a root user without the capabilities that pass over file modes (as
// an ordinary user runs it): the entries it may not read are damaged, kept
// aside whole, not taken as missing and replaced.
TEST(ProgramState, UnreadableEntriesAreKeptAsideNotReplaced) {
    if (::geteuid() != 0 || std::system("setpriv --bounding-set=-dac_override true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv";
    Program program;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"events", R"([{"hw_name":"","hw_type":"Kernel","info":{"name":"x","type":1},"timestamp":1,"type_id":2}])"},
        {"global-history-apps", R"({"/usr/bin/foo":{"count":3}})"},
        {"system-event-reader-last-id", "s=abc;i=1"}};
    for (const auto& [name, text] : entries) {
        spit(program.entryPath(name), record(name, text));
        ASSERT_EQ(::chmod(program.entryPath(name).c_str(), 0), 0);
    }
    program.start("", "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search");
    const bool served = program.servesPage(10000);
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    ASSERT_TRUE(served) << program.console();
    for (const auto& [name, text] : entries) {
        EXPECT_EQ(slurp(program.entryPath(name + "-damaged")), record(name, text)) << name;
        EXPECT_NE(program.console().find("Damaged cache entry " + name + " (unreadable: Permission denied) kept as"),
                  std::string::npos)
            << name << "\n" << program.console();
    }
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.console();
}

// With the system call tracer as the oracle: every rename into the cache
// folder (a replaced entry, a set-aside copy) is followed by a flush of the
// folder, so that a save answered as done survives a power loss.
TEST(ProgramState, EveryRenameIntoTheCacheFolderIsFlushedWithTheFolder) {
    if (std::system("strace -V > /dev/null 2>&1") != 0 || std::system("unshare -m true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace and a mount namespace";
    Program program;
    const std::string trace = program.cache() + "/../trace";
    // A damaged entry to be set aside, besides the entries a first start writes.
    spit(program.entryPath("assistant-board-items"), "\x09garbage");
    program.start("", "strace -f -qq -e trace=rename,renameat,renameat2,openat,fsync -o '" + trace + "'");
    const bool served = program.servesPage(20000);
    if (program.heldByOther()) GTEST_SKIP() << "another instance holds the lock file";
    ASSERT_TRUE(served) << program.console();
    // The program is the tracer's child: it gets the signal, the tracer ends with it.
    const std::string children = slurp("/proc/" + std::to_string(program.pid()) + "/task/" +
                                       std::to_string(program.pid()) + "/children");
    ASSERT_FALSE(children.empty());
    ::kill(std::stoi(children), SIGTERM);
    EXPECT_EQ(program.stop(0), 0) << program.console();

    struct Pending {
        bool renamed = false;
        std::string folderFd;
    };
    std::map<std::string, Pending> byThread;
    std::size_t renames = 0, unflushed = 0;
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        const std::string thread = line.substr(0, line.find(' '));
        Pending& p = byThread[thread];
        const bool ok = line.size() > 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
        if (line.find("rename") != std::string::npos && line.find("/cache/") != std::string::npos &&
            line.find(" = 0") != std::string::npos) {
            ++renames;
            if (p.renamed) ++unflushed;
            p = Pending{true, ""};
        } else if (p.renamed && line.find("openat(") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos) {
            const std::size_t eq = line.rfind("= ");
            if (eq != std::string::npos) p.folderFd = line.substr(eq + 2);
        } else if (p.renamed && !p.folderFd.empty() && line.find("fsync(" + p.folderFd + ")") != std::string::npos && ok) {
            p = Pending{};
        }
    }
    for (const auto& [thread, p] : byThread) unflushed += p.renamed ? 1 : 0;
    EXPECT_GE(renames, 3u) << "first-start, the token, the damaged board";
    EXPECT_EQ(unflushed, 0u);
}

}  // namespace
