#pragma once
// Shared helpers of the whole program: logging, the program's own folders,
// MD5 names, UTF-16 hexadecimal text, the local IPv4 address and the access token.
// Every function here is stateless and safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Utilities {

// ---- Logging -------------------------------------------------------------
// Message types: 0 error (standard error), 1 warning, 2 information, 3 debug;
// any other value is tagged as an error but printed on standard output.
enum LogType : int { LogError = 0, LogWarning = 1, LogInfo = 2, LogDebug = 3 };

// Writes one line when type <= verbosity: on the console and, unless consoleOnly,
// appended to the cache folder's "log" file (lines cut at kMaxLogLineBytes; the
// file moves to "log.old" when it would pass 16 MiB). Concurrent calls never interleave.
// The integer n of older callers is the verbosity. Never throws.
void Log(const std::string& module, const std::vector<std::string>& parts, int type, int verbosity,
         bool consoleOnly = false, std::string tag = "");

// Longest log line (without its line feed); a longer one is cut and marked.
constexpr std::size_t kMaxLogLineBytes = 4096;
// The line itself when it fits, else its first bytes (never a part of a UTF-8
// sequence) followed by " [... cut, N bytes in all]", kMaxLogLineBytes in all.
std::string CutLogLine(std::string line);

// Console-only form of Log: nothing is written to the log file.
void LogC(const std::string& module, const std::vector<std::string>& parts, int type, int verbosity,
          std::string tag = "");

// Builds the text of one log line (without line feed) for the given local time:
// "[dd.mm.YYYY HH:MM:SS] [TYP] [module] [tag] part1 part2 ".
std::string FormatLogLine(const std::string& module, const std::vector<std::string>& parts, int type,
                          const std::string& tag, std::time_t when);

// ---- Paths ---------------------------------------------------------------
// Canonical path of the running executable ("/proc/self/exe" resolved). When it
// cannot be resolved (no /proc, executable replaced) it falls back to the link's
// unresolved target, then to the working directory; it never throws.
std::string AppPath();
// AppPath() up to its last "/" (no trailing "/").
std::string AppDir();
// The cache folder: AppDir() + "/../cache/".
std::string ResDir();

// Makes AppPath() answer the given path for the life of a scope, so that tests
// can give the cache and resource folders a place of their own.
class ScopedAppPath {
public:
    explicit ScopedAppPath(const std::string& executablePath);
    ~ScopedAppPath();
    ScopedAppPath(const ScopedAppPath&) = delete;
    ScopedAppPath& operator=(const ScopedAppPath&) = delete;

private:
    std::string previous_;
    bool hadPrevious_;
};

// ---- Digests and text ------------------------------------------------------
// MD5 digest of the text's bytes (up to a first zero byte), 32 lower-case hex digits.
std::string MD5Compute(const std::string& text);

// UTF-8 text to UTF-16LE code units, each written as four upper-case hex digits.
// One trailing zero unit is left out. Invalid UTF-8 gives the empty text.
// The unsigned argument has no effect.
std::string String2Hex(const std::string& text, unsigned unused = 0);

// ---- Network address -------------------------------------------------------
// One entry of the system's interface address list, as the address chooser sees it.
struct InterfaceAddress {
    std::string name;
    bool hasAddress = false;   // the entry carries an address at all
    bool up = false;           // IFF_UP
    bool running = false;      // IFF_RUNNING
    bool loopback = false;     // IFF_LOOPBACK
    bool ipv4 = false;         // address family AF_INET
    std::uint32_t addressHostOrder = 0;  // the IPv4 address, host byte order
};

// Picks the first address of an up, running, non-loopback interface that is IPv4
// and not link-local (169.254.x.x), in list order; the empty text when none.
std::string ChooseLocalIPv4(const std::vector<InterfaceAddress>& addresses);

// The system's interface address list (getifaddrs); empty when it cannot be read.
std::vector<InterfaceAddress> ListInterfaceAddresses();

// ChooseLocalIPv4 over the system's list.
std::string getLocalIP();

// ---- Token ----------------------------------------------------------------
// count random bytes from std::random_device("default"), as 2*count lower-case hex digits.
std::string doGenerateToken(int count);

}  // namespace Utilities
