// Utilities::Log: the program's one log line format, printed on the console and
// appended to the cache folder's "log" file. Lines are cut at 4 KiB and the file
// is rotated to "log.old" past 16 MiB, so that a program that runs for months
// (or a damaged input quoted in a message) cannot fill the disk.
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_rate.h"
#include "app/utilities.h"

namespace Utilities {
namespace {

const char* typeTag(int type) {
    switch (type) {
        case LogWarning: return "[WRN] ";
        case LogInfo: return "[INF] ";
        case LogDebug: return "[DBG] ";
        default: return "[ERR] ";
    }
}

// One line at a time: lines of different threads never interleave on the
// console or in the file.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Past this size the log file is renamed to "log.old" (replacing an older one)
// and a new "log" is begun.
constexpr off_t kMaxLogFileBytes = 16 * 1024 * 1024;

// A log file found unusable (a FIFO, device or folder in its place) and a
// log that could not be rotated are each reported once on the console.
LogRate& consoleNotices() {
    static LogRate notices(LogRate::Once);
    return notices;
}

void consoleNotice(const std::string& text) {
    const std::string line = FormatLogLine("log", {text}, LogError, std::string(), clockseam::wallSeconds());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Renames a full log to "log.old" (replacing an older one) so that a new "log"
// is begun. When "log.old" cannot take it (a folder of that name in the way),
// the log is begun anew in place instead, once reported, so that it still
// never passes its bound.
void rotateWhenFull(std::size_t adding) {
    const std::string path = ResDir() + "log";
    struct stat info {};
    // Never through a link: the truncation below would empty its target.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_size + static_cast<off_t>(adding) <= kMaxLogFileBytes) return;
    if (std::rename(path.c_str(), (ResDir() + "log.old").c_str()) == 0) return;
    const std::string reason = std::strerror(errno);
    if (::truncate(path.c_str(), 0) != 0) return;
    const std::string notice = "The full log could not be renamed to log.old (" + reason + "); it was begun anew";
    if (consoleNotices().first("rotation failed")) consoleNotice(notice);
    CacheService::doLogWriteA("log", FormatLogLine("log", {notice}, LogError, std::string(), clockseam::wallSeconds()) + "\n",
                              true);
}

}  // namespace

std::string CutLogLine(std::string line) {
    if (line.size() <= kMaxLogLineBytes) return line;
    const std::string mark = " [... cut, " + std::to_string(line.size()) + " bytes in all]";
    // Never end inside a UTF-8 sequence.
    return jsontext::cutAtCharacter(std::move(line), kMaxLogLineBytes - mark.size()) + mark;
}

std::string FormatLogLine(const std::string& module, const std::vector<std::string>& parts, int type,
                          const std::string& tag, std::time_t when) {
    char stamp[32] = {0};
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &local) == 0) {
        stamp[0] = '\0';
    }
    std::string line;
    line.reserve(64 + module.size() + tag.size());
    line += '[';
    line += stamp;
    line += "] ";
    // A debug line of the module "DBG" carries only the module's bracket.
    if (!(type == LogDebug && module == "DBG")) line += typeTag(type);
    if (!module.empty()) {
        line += '[';
        line += module;
        line += "] ";
    }
    if (!tag.empty()) {
        line += '[';
        line += tag;
        line += "] ";
    }
    for (const std::string& part : parts) {
        line += part;
        line += ' ';
    }
    return line;
}

void Log(const std::string& module, const std::vector<std::string>& parts, int type, int verbosity,
         bool consoleOnly, std::string tag) {
    if (type > verbosity) return;
    try {
        std::string line = CutLogLine(FormatLogLine(module, parts, type, tag, clockseam::wallSeconds()));
        std::lock_guard<std::mutex> lock(logMutex());
        if (!consoleOnly) {
            for (char& c : line) {
                if (c == '\\') c = '/';
            }
            rotateWhenFull(line.size() + 1);
            if (!CacheService::doLogWriteA("log", line + "\n", true)) {
                struct stat info {};
                const std::string path = ResDir() + "log";
                // A FIFO, device or folder named "log": lines go to the console only.
                if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                    consoleNotices().first("not a plain file"))
                    consoleNotice("The log file " + path + " is not a plain file; log lines go to the console only");
            }
        }
        std::FILE* stream = (type == LogError) ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    } catch (...) {
        // Logging must never take its caller down; a line that cannot be
        // built (out of memory) is lost.
    }
}

void LogC(const std::string& module, const std::vector<std::string>& parts, int type, int verbosity,
          std::string tag) {
    Log(module, parts, type, verbosity, true, std::move(tag));
}

}  // namespace Utilities
