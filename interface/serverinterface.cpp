/*
 * Sends numbered commands and downloads files over libcurl. Each request takes one copy of the
 * transport options under a mutex, builds a fresh easy handle per attempt, and runs it through
 * perform, which drives a multi handle so that a cancel flag or Platform's stop request can end it
 * between 100 ms polls. Commands collect the answer in memory through a size-capped sink and
 * decode it once a transfer succeeds. Downloads write through a capped file sink into a descriptor
 * that is emptied before every attempt. Whether a failed attempt is followed by another is decided
 * in mayRetry.
 */
#include "interface/serverinterface.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/clock.h"
#include "app/platform.h"
#include "app/utilities.h"
#include "interface/server_protocol.h"

namespace {

const char* const Module = "server-interface";
// Upper bound on attempts per command or download, checked in mayRetry: a failed tenth attempt
// never leads to an eleventh.
const int Attempts = 10;

// Set once at start-up, before any thread that sends requests exists.
std::string UserAgent;
std::string CertPathAPI;
// When the options name no trust file, downloads use the repository path as theirs.
std::string CertPathRepository;

// Guards Options; readers take a full copy, so a request keeps one consistent set even if
// setTransportOptions runs meanwhile.
std::mutex OptionsMutex;
ServerTransportOptions Options;

void logLine(int type, const std::vector<std::string>& parts) { Utilities::Log(Module, parts, type, 1, false, ""); }

// These deleters let unique_ptr release the easy handle and the connect-to list on every return
// path, including the early returns inside the retry loops.
struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Checked by perform between polls and by mayRetry; with a null flag only the program-wide stop
// request counts.
bool isCancelled(const std::atomic<bool>* cancel) {
    return (cancel != nullptr && cancel->load()) || Platform::isStopRequested();
}

// Runs the transfer, looking every 100 ms whether the request was cancelled
// or the program is stopping; either ends it at once.
CURLcode perform(CURL* handle, const std::atomic<bool>* cancel) {
    // A private multi handle lets this loop regain control between polls, so it can look at the
    // cancel flag.
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    // A failure to attach is reported as out of memory; the multi handle is freed before
    // returning.
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    for (;;) {
        int running = 0;
        // A multi-level failure has no per-transfer code, so it is mapped to a receive error,
        // which callers treat like any other connection error.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        // No running transfer means this one has finished; its own result is taken from the DONE
        // message carrying this handle.
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            break;
        }
        // Cancellation is checked only after a perform step, so a transfer that has just finished
        // reports its real result rather than an abort. The abort code also makes mayRetry refuse,
        // because the same flag is still set.
        if (isCancelled(cancel)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits up to 100 ms for socket activity, which bounds how late a cancel is noticed.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The easy handle is detached but not freed, so the caller can still read information such as
    // the response code before freeing it.
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}

// State of one command attempt: the answer text it fills, the byte cap taken from maxAnswerBytes,
// and whether that cap was hit.
struct TextSink {
    std::string* text;
    std::size_t limit;
    bool overflow;
};

// Appends the bytes to the answer text; 0 (a write error that aborts the
// transfer) when the answer would grow beyond its limit or cannot grow.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<TextSink*>(userdata);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    // The test is written as a subtraction so that it cannot overflow. text->size() never exceeds
    // limit, because only chunks that fit are appended. Example: with limit 1048576 and 1048000
    // bytes held, a chunk of 576 bytes is accepted and one of 577 is refused.
    if (n > sink->limit - sink->text->size()) {
        // The flag lets CommandSender tell an oversized answer from a network failure, so it can
        // skip the retries.
        sink->overflow = true;
        return 0;
    }
    try {
        sink->text->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// State of one download attempt: the descriptor, the bytes written so far, the byte cap taken from
// maxDownloadBytes, and whether that cap was hit.
struct FileSink {
    int fd;
    std::uint64_t written;
    std::uint64_t limit;
    bool overflow;
};

// Writes the bytes to the file; a short write aborts the transfer.
std::size_t WriteFileCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<FileSink*>(userdata);
    const std::size_t n = size * count;
    // Same cap test as WriteCallback; written only grows by chunks that passed it, so the
    // subtraction stays non-negative.
    if (n > sink->limit - sink->written) {
        sink->overflow = true;
        return 0;
    }
    std::size_t done = 0;
    // Loops because write may store fewer bytes than asked. A signal interruption retries; any
    // other error, or zero, stops and returns the shorter count, which libcurl turns into a write
    // error.
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    // Counts what actually reached the file, also after a short write.
    sink->written += done;
    return done;
}

// A failed append leaves the list built so far intact, so the result keeps the entries before the
// failing one. Empty options give a null list, and then no CONNECT_TO option is set. Callers build
// this once per request and hold it outside the retry loop, because every attempt's handle points
// at it.
List makeConnectTo(const ServerTransportOptions& options) {
    curl_slist* list = nullptr;
    for (const std::string& entry : options.connectTo) {
        curl_slist* grown = curl_slist_append(list, entry.c_str());
        if (grown == nullptr) break;
        list = grown;
    }
    return List(list);
}

// The options every transfer shares: HTTPS only (no redirect followed, and
// none to another scheme if one ever were), the certificate and host name
// always verified, bounded connect time, total time and speed, and no
// signals (the client runs on worker threads).
void setCommonOptions(CURL* handle, const ServerTransportOptions& options, const std::string& url, int port,
                      const std::string& trustFile, long totalMs, curl_slist* connectTo) {
    curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, "PEM");
    // An empty trust file leaves libcurl's default authority store in place.
    if (!trustFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, trustFile.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, UserAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    // totalMs depends on the caller: commandTimeoutMs for commands, downloadTimeoutMs for
    // downloads.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A transfer ended while its host name is still being looked up leaves the
    // look-up thread to finish on its own instead of waiting for it: a name
    // server that never answers would otherwise hold a cancel, a stop of the
    // program or a connect timeout for the resolver's own timeouts.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    if (connectTo != nullptr) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
}

// Truncates toward zero, so 2999 ms logs as "2s".
std::string seconds(std::int64_t ms) { return std::to_string(ms / 1000) + "s"; }

// After a failed attempt: true when the next one may start at once.
bool mayRetry(int attempt, std::int64_t elapsedMs, const ServerTransportOptions& options,
              const std::atomic<bool>* cancel) {
    // Example with the defaults: a failed attempt that took 3200 ms ends the retries even on
    // attempt 1, while quick failures keep retrying until attempt 10 has failed.
    return attempt < Attempts && elapsedMs <= options.slowAttemptMs && !isCancelled(cancel);
}

}  // namespace

bool ServerInterface::doInitInterface(const std::string& appFolder, const std::string& version) {
    // The version record is only logged; a build without SSL still returns true.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const bool ssl = info && (info->features & CURL_VERSION_SSL);
    Utilities::Log(Module,
                   {"Loaded curl library:", info && info->version ? info->version : "",
                    info && info->host ? info->host : "", info && info->ssl_version ? info->ssl_version : "",
                    ssl ? "SSL OK" : "SSL failed"},
                   2, 4, false, "");
    UserAgent = "Bramblex Group/Talvoro/" + version;
    // Both trust paths lie in an etc folder reached through the parent of the application folder.
    CertPathAPI = appFolder + "/../etc/api-secure";
    CertPathRepository = appFolder + "/../etc/repository-secure";
    // Global set-up once per process; the library is never cleaned up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    return true;
}

std::string ServerInterface::CommandSender(unsigned command, const std::vector<std::string>& params,
                                           const std::string& endpoint, int port, const std::string& path,
                                           bool dropLeadingBytes, const std::atomic<bool>* cancel) {
    // The body, the options copy and the connect-to list are made once and reused by every
    // attempt. libcurl reads POSTFIELDS from body without copying it, so body has to outlive the
    // transfers, which the function scope ensures.
    const std::string body = serverprotocol::buildCommandBody(command, params);
    const ServerTransportOptions options = getTransportOptions();
    const List connectTo = makeConnectTo(options);
    const std::string url = endpoint + path;
    const std::string cmd = std::to_string(command);

    std::string answer;
    for (int attempt = 1;; ++attempt) {
        // Each attempt starts from an empty answer, so bytes of a failed attempt never mix into
        // the next one.
        answer.clear();
        Handle handle(curl_easy_init());
        // The start time is taken before the handle check, so elapsed covers the whole attempt.
        const std::int64_t started = clockseam::realMonotonicMs();
        if (!handle) {
            logLine(Utilities::LogError, {"Net init error on request", serverprotocol::redactBody(body)});
            return "ERR";
        }
        TextSink sink{&answer, options.maxAnswerBytes, false};
        setCommonOptions(handle.get(), options, url, port, options.trustFile, options.commandTimeoutMs,
                         connectTo.get());
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
        // The size is set explicitly so that libcurl does not measure the body with strlen, which
        // would stop at an embedded zero byte.
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
        const CURLcode result = perform(handle.get(), cancel);
        // The handle is freed before the result is handled, so nothing of this attempt is held
        // while logging or retrying.
        handle.reset();
        if (result == CURLE_OK) break;
        if (sink.overflow) {
            // Retrying would only fetch the same oversized answer again.
            logLine(Utilities::LogError, {"Answer too large on command", cmd});
            return "ERR";
        }
        const std::int64_t elapsed = clockseam::realMonotonicMs() - started;
        logLine(Utilities::LogWarning,
                {"Connection error on command", cmd, "status", std::to_string(static_cast<int>(result)),
                 "(" + std::string(curl_easy_strerror(result)) + "),", "time:", seconds(elapsed)});
        // A cancel also ends up here, because mayRetry checks the flag; the log shows only the
        // redacted body.
        if (!mayRetry(attempt, elapsed, options, cancel)) {
            logLine(Utilities::LogError, {"Net error on request", serverprotocol::redactBody(body)});
            return "ERR";
        }
    }

    std::string payload;
    // Decoding runs once, on the answer of the successful attempt; a malformed answer is not
    // retried.
    if (!serverprotocol::decodeAnswer(answer, dropLeadingBytes, payload)) {
        logLine(Utilities::LogError, {"Data download error on request", serverprotocol::redactBody(body)});
        return "ERR";
    }
    return payload;
}

DownloadResult ServerInterface::FileDownloader(int fd, const std::string& endpoint, int port,
                                               const std::string& path, const std::atomic<bool>* cancel) {
    const ServerTransportOptions options = getTransportOptions();
    const List connectTo = makeConnectTo(options);
    const std::string url = endpoint + path;
    // Unlike commands, which fall back to libcurl's default store, downloads fall back to the
    // repository trust file.
    const std::string& trust = options.trustFile.empty() ? CertPathRepository : options.trustFile;
    // The stored download never keeps bytes of a failed or refused attempt.
    auto empty = [fd] { return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0; };

    for (int attempt = 1;; ++attempt) {
        Handle handle(curl_easy_init());
        const std::int64_t started = clockseam::realMonotonicMs();
        if (!handle) {
            logLine(Utilities::LogError, {"Net init error on downloading file", url});
            return {999, 0, {}};
        }
        FileSink sink{fd, 0, options.maxDownloadBytes, false};
        // Preset to a write error with status 0, so an attempt whose descriptor cannot be emptied
        // counts as a failed transfer and goes through the retry rules without contacting the
        // server.
        CURLcode result = CURLE_WRITE_ERROR;
        long status = 0;
        if (empty()) {
            setCommonOptions(handle.get(), options, url, port, trust, options.downloadTimeoutMs, connectTo.get());
            curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteFileCallback);
            curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
            // Lets libcurl refuse a body whose announced size already exceeds the cap; the sink
            // still caps bodies that announce no size.
            curl_easy_setopt(handle.get(), CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(options.maxDownloadBytes));
            curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
            result = perform(handle.get(), cancel);
            // Read before handle.reset(), while perform has detached the handle but not yet freed
            // it.
            curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        }
        handle.reset();

        // Success needs both a complete transfer and status 200. The size that is logged and
        // returned comes from the file itself, or is 0 if fstat fails.
        if (result == CURLE_OK && status == 200) {
            struct stat info {};
            const std::uint64_t bytes = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
            logLine(Utilities::LogWarning, {"Got data from", url, "len", std::to_string(bytes)});
            return {0, bytes, {}};
        }
        // Every other outcome discards the partial body before the caller or the next attempt sees
        // the descriptor.
        empty();
        // A complete transfer with another status, for example 404, is the server's answer and is
        // returned without a retry.
        if (result == CURLE_OK) {
            logLine(Utilities::LogError, {"Server error on downloading file", url});
            return {static_cast<int>(status), 0, {}};
        }
        const std::int64_t elapsed = clockseam::realMonotonicMs() - started;
        logLine(Utilities::LogWarning,
                {"Connection error on downloading file", url, "status", std::to_string(static_cast<int>(result)),
                 "(" + std::string(curl_easy_strerror(result)) + "),", "time:", seconds(elapsed)});
        // An oversized body ends the retries, because the next attempt would fetch the same size
        // again.
        if (sink.overflow || result == CURLE_FILESIZE_EXCEEDED || !mayRetry(attempt, elapsed, options, cancel)) {
            logLine(Utilities::LogError, {"Net error on downloading file", url});
            return {static_cast<int>(result), 0, {}};
        }
    }
}

DownloadResult ServerInterface::FileDownloader(std::ostream& stream, const std::string& endpoint, int port,
                                               const std::string& path, const std::atomic<bool>* cancel) {
    // An anonymous temporary file holds each attempt, so the caller's stream
    // sees one complete body or nothing, whatever failed before.
    std::unique_ptr<FILE, int (*)(FILE*)> scratch(std::tmpfile(), &std::fclose);
    if (!scratch) {
        logLine(Utilities::LogError, {"Net init error on downloading file", endpoint + path});
        return {static_cast<int>(CURLE_WRITE_ERROR), 0, {}};
    }
    // Only the descriptor is used: the descriptor overload empties and fills it on each attempt,
    // and the FILE stream is never read or written, so stdio buffering plays no part.
    const int fd = ::fileno(scratch.get());
    DownloadResult result = FileDownloader(fd, endpoint, port, path, cancel);
    if (result.resultCode != 0) return result;

    char buffer[16384];
    off_t offset = 0;
    for (;;) {
        // pread with an explicit offset reads from the start, wherever the writes left the file
        // position.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stream.write(buffer, n);
        offset += n;
    }
    // The copy counts only when the stream took every byte and the count matches the size recorded
    // on success; otherwise the result is a write error with bytes 0.
    if (!stream || static_cast<std::uint64_t>(offset) != result.bytes) return {static_cast<int>(CURLE_WRITE_ERROR), 0, {}};
    return result;
}

std::string ServerInterface::URLEncoder(const std::string& text) {
    std::string out;
    // Each byte can expand to three characters, so one reservation covers the worst case.
    out.reserve(text.size() * 3);
    static const char* const hex = "0123456789ABCDEF";
    // Iterating as unsigned char keeps c >> 4 within 0-15 for bytes above 127. For example, a
    // space (0x20) becomes "%20" and byte 0xE9 becomes "%E9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::vector<std::string> ServerInterface::ResponseParser(std::string text) {
    std::vector<std::string> values;
    if (text.empty()) return values;
    // The kept part starts at "[" and stops just before the first "]" after it, or runs to the end
    // when there is none; without a "[" the whole text is scanned.
    const std::size_t open = text.find('[');
    if (open != std::string::npos) {
        const std::size_t close = text.find(']', open);
        text = text.substr(open, close == std::string::npos ? std::string::npos : close - open);
    }
    int quoted = 0;
    // Each pass moves from one opening quote to the next opening quote after its closing one,
    // counting strings, and keeps only the even-numbered ones. Example: ["id","42","name","x"]
    // yields 42 and x. An unclosed last string runs to the end of the text.
    for (std::size_t at = text.find('"'); at != std::string::npos;) {
        ++quoted;
        const std::size_t end = text.find('"', at + 1);
        if (quoted % 2 == 0) values.push_back(text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        if (end == std::string::npos) break;
        at = text.find('"', end + 1);
    }
    return values;
}

bool ServerInterface::doDownloadCertificate(const std::string&, const std::string&) { return false; }

std::string ServerInterface::getUserAgent() { return UserAgent; }
std::string ServerInterface::getCertPathAPI() { return CertPathAPI; }
std::string ServerInterface::getCertPathRepository() { return CertPathRepository; }

ServerTransportOptions ServerInterface::getTransportOptions() {
    std::lock_guard<std::mutex> lock(OptionsMutex);
    return Options;
}

void ServerInterface::setTransportOptions(const ServerTransportOptions& options) {
    std::lock_guard<std::mutex> lock(OptionsMutex);
    Options = options;
}

// Reads the current options before replacing them, so the destructor restores exactly what was in
// place; nested scopes unwind in reverse order.
ScopedServerTransport::ScopedServerTransport(const ServerTransportOptions& options)
    : previous_(ServerInterface::getTransportOptions()) {
    ServerInterface::setTransportOptions(options);
}

ScopedServerTransport::~ScopedServerTransport() { ServerInterface::setTransportOptions(previous_); }
