// The process reader on the live machine, against ps and pidstat reading the
// same processes at the same moment.
#include "sources/linux_process_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the command through the shell and collects its standard output until EOF. If popen fails,
// the result is an empty string; the exit status is ignored.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char block[4096];
        while (std::size_t n = std::fread(block, 1, sizeof block, pipe)) out.append(block, n);
        ::pclose(pipe);
    }
    return out;
}

// A child process that sleeps, or burns one core, until it is killed.
class Child {
public:
    // The forked child never returns from the constructor: it either spins on a volatile counter
    // the compiler cannot drop, or waits in pause(). The parent keeps the pid, or -1 if the fork
    // failed.
    explicit Child(bool busy) {
        pid_ = ::fork();
        if (pid_ == 0) {
            volatile unsigned long spin = 0;
            for (;;) {
                if (busy)
                    ++spin;
                else
                    ::pause();
            }
        }
    }
    ~Child() {
        // The check keeps a failed fork (-1) from turning into kill(-1, ...). waitpid reaps the
        // child so no zombie is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Waits until the child sleeps in pause() (state S in its stat file), where
    // its counters no longer move; ten seconds is far beyond what a fork needs.
    bool waitUntilSleeping() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(path);
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The search uses rfind because the name may itself contain ')'. The state letter
            // follows the last ')' and one blank.
            const std::size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid_;
};

// Selects by pid only. If the result is not exactly one record, it returns a default record with
// pid 0, which then fails the pid assertion.
ProcessData collect(LinuxProcessInfo& reader, pid_t pid) {
    std::vector<ProcessData> records;
    reader.doCollectAll(records, ProcessFilter{{static_cast<std::uint32_t>(pid)}, {}});
    return records.size() == 1 ? records[0] : ProcessData{};
}

TEST(ProcessReaderLive, AgreesWithPs) {
    Child child(false);
    ASSERT_GT(child.pid(), 0);
    // The child is waited on so its fault and memory counters stop moving between the reader's
    // sample and the ps run.
    ASSERT_TRUE(child.waitUntilSleeping()) << "the child never settled into pause()";
    LinuxProcessInfo reader;
    const ProcessData record = collect(reader, child.pid());
    // LC_ALL=C fixes the number format. A trailing '=' after each field blanks its header, so only
    // values are printed.
    std::istringstream ps(capture("LC_ALL=C ps -o pid=,ppid=,state=,ruser=,vsz=,rss=,nlwp=,min_flt=,maj_flt=,etimes= -p " +
                                  std::to_string(child.pid())));
    long pid = 0, ppid = 0, vsz = 0, rss = 0, nlwp = 0, minflt = 0, majflt = 0, etimes = 0;
    std::string state, ruser;
    ASSERT_TRUE(ps >> pid >> ppid >> state >> ruser >> vsz >> rss >> nlwp >> minflt >> majflt >> etimes);
    ASSERT_EQ(record.pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(record.ppid, static_cast<std::uint32_t>(ppid));
    EXPECT_EQ(record.state, state);
    if (ruser.find('+') == std::string::npos) {  // ps cuts long names with '+'
        EXPECT_EQ(record.user, ruser);
    }
    EXPECT_EQ(record.vmsizeKB, static_cast<std::uint64_t>(vsz));
    EXPECT_EQ(record.rssKB, static_cast<std::uint64_t>(rss));
    EXPECT_EQ(record.threads, static_cast<std::uint32_t>(nlwp));
    EXPECT_EQ(record.minorFaults, static_cast<std::uint64_t>(minflt));
    EXPECT_EQ(record.majorFaults, static_cast<std::uint64_t>(majflt));
    // etimes is whole seconds and the two reads happen at slightly different moments, hence the 1
    // s tolerance.
    EXPECT_NEAR(static_cast<double>(record.uptimeSec), static_cast<double>(etimes), 1.0);
    char self[4096];
    // The child was forked from this test binary, so its exe link matches this process's own.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(record.exePath, std::string(self, static_cast<std::size_t>(n)));  // a fork keeps the executable
}

TEST(ProcessReaderLive, BusyProcessShowsItsShareOfAllCpusLikePidstat) {
    Child child(true);
    ASSERT_GT(child.pid(), 0);
    LinuxProcessInfo reader;
    // The first collection only sets the base sample; the second one, taken after pidstat's
    // one-second run, yields the rate.
    collect(reader, child.pid());
    // pidstat measures the same second; its %CPU is per one CPU.
    const std::string out = capture("LC_ALL=C pidstat -u -p " + std::to_string(child.pid()) + " 1 1");
    const ProcessData second = collect(reader, child.pid());
    std::istringstream lines(out);
    std::string line;
    // Column is the index of "%CPU" in the header. The Average line puts "Average:" where the time
    // stood, so the same index applies. The repeated Average header (second word "UID") is
    // skipped.
    int column = -1;
    double pidstatCpu = -1;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        for (std::size_t i = 0; i < w.size(); ++i)
            if (w[i] == "%CPU") column = static_cast<int>(i);  // header: the time stands where "Average:" will
        if (!w.empty() && w[0] == "Average:" && column >= 0 && w.size() > static_cast<std::size_t>(column) &&
            w[1] != "UID")
            pidstatCpu = std::stod(w[static_cast<std::size_t>(column)]);
    }
    ASSERT_GE(pidstatCpu, 0) << out;
    const double cpus = static_cast<double>(getOnlineCPUs());
    const double ours = static_cast<double>(second.cpuPercent);
    EXPECT_GT(ours, 0.0);
    // One busy core out of N is 100/N percent of the whole machine; 10% headroom allows for
    // scheduling noise.
    EXPECT_LE(ours, 100.0 / cpus * 1.1);
    // Scaling by the CPU count converts the reader's whole-machine share to pidstat's per-CPU
    // percent. Example: 25% on 4 CPUs is 100.
    EXPECT_NEAR(ours * cpus, pidstatCpu, 20.0) << "pidstat: " << out;
}

}  // namespace
