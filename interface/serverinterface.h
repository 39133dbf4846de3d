#pragma once
// HTTPS client of the maker's server (libcurl). Static operations over
// process-wide client settings made once at start-up: numbered commands sent
// as POST requests whose text answers carry their own length, and file
// downloads. Every transfer is HTTPS only, verifies the server's certificate,
// and is bounded in connect time, total time, speed and answer size.
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Outcome of a download.
struct DownloadResult {
    // 0: HTTP status 200; another HTTP status: the server's; otherwise the
    // libcurl error code of the last attempt; 999: no transfer handle.
    int resultCode = 0;
    std::uint64_t bytes = 0;  // size of the stored download after success, else 0
    std::string message;      // never filled
};

// How transfers reach the server. The program runs with the defaults; tests
// send the endpoints' host names to a local stand-in, trust its throw-away
// authority and shorten the limits. Set through code only.
struct ServerTransportOptions {
    // libcurl connect-to entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
    std::vector<std::string> connectTo;
    // File of trusted authorities (PEM) used by every transfer in place of the
    // usual ones; empty: commands use the system's store, downloads the
    // repository trust file.
    std::string trustFile;
    long connectTimeoutMs = 5000;
    long commandTimeoutMs = 30000;       // whole transfer of one command attempt
    long downloadTimeoutMs = 1800000;    // whole transfer of one download attempt
    long lowSpeedBytesPerSecond = 16;    // slower than this ...
    long lowSpeedSeconds = 30;           // ... for this long aborts the attempt
    long slowAttemptMs = 3000;           // a failed attempt longer than this ends the retries
    std::size_t maxAnswerBytes = 1 << 20;                  // a command answer beyond this fails
    std::uint64_t maxDownloadBytes = 1024ull << 20;        // a download beyond this fails
};

class ServerInterface {
public:
    // Initialises libcurl and the client settings; always true.
    static bool doInitInterface(const std::string& appFolder, const std::string& version);

    // Sends one command (up to 10 attempts) and returns its payload, or "ERR".
    // A set cancel flag ends the request at once with "ERR".
    static std::string CommandSender(unsigned command, const std::vector<std::string>& params,
                                     const std::string& endpoint, int port, const std::string& path,
                                     bool dropLeadingBytes, const std::atomic<bool>* cancel = nullptr);

    // Downloads endpoint + path (GET, up to 10 attempts) into the stream. Each
    // attempt goes to a temporary file first; the stream receives exactly the
    // body of one complete transfer answered with status 200, or nothing.
    static DownloadResult FileDownloader(std::ostream& stream, const std::string& endpoint, int port,
                                         const std::string& path, const std::atomic<bool>* cancel = nullptr);
    // The same into an open file descriptor, which each attempt empties first.
    // On success the descriptor holds the body and bytes is its length.
    static DownloadResult FileDownloader(int fd, const std::string& endpoint, int port, const std::string& path,
                                         const std::atomic<bool>* cancel = nullptr);

    // Percent-encoding of every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex).
    static std::string URLEncoder(const std::string& text);
    // Values of an answer made of quoted strings: the 2nd, 4th, ... quoted
    // string of the part between the first "[" and the next "]".
    static std::vector<std::string> ResponseParser(std::string text);
    // Not supported: does nothing and returns false.
    static bool doDownloadCertificate(const std::string& name, const std::string& target);

    static std::string getUserAgent();
    static std::string getCertPathAPI();
    static std::string getCertPathRepository();

    static ServerTransportOptions getTransportOptions();
    static void setTransportOptions(const ServerTransportOptions& options);
};

// Puts transport options in place for the life of a scope (tests).
class ScopedServerTransport {
public:
    explicit ScopedServerTransport(const ServerTransportOptions& options);
    ~ScopedServerTransport();
    ScopedServerTransport(const ScopedServerTransport&) = delete;
    ScopedServerTransport& operator=(const ScopedServerTransport&) = delete;

private:
    ServerTransportOptions previous_;
};
