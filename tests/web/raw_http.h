#pragma once
// A plain TCP connection for the web tests that speak HTTP byte by byte: a
// chosen source address (any 127.x.y.z is this machine, so several client
// addresses need no network of their own), answers read by their length on a
// kept-alive connection, and time limits on every wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace webtest {

struct RawAnswer {
    int status = -1;  // -1: the connection closed or timed out before a whole answer
    bool closed = false;  // the server closed (or reset) the connection before a whole answer
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n" + name + ":";
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find(key);
        if (at == std::string::npos) return {};
        std::size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ') ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

class RawConnection {
public:
    // Connects to to:port from the source address (empty: the system's choice).
    RawConnection(int port, const std::string& from = "", const std::string& to = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, to.c_str(), &address.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // False when the peer has closed or the bytes could not all be sent.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // True when the server has closed the connection (or reset it) within the wait.
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads one answer: its head, then as many body bytes as its
    // Content-Length names (or up to the close when it names none).
    RawAnswer read(std::chrono::milliseconds wait = std::chrono::seconds(5), bool headRequest = false) {
        RawAnswer answer;
        const auto until = std::chrono::steady_clock::now() + wait;
        std::size_t headEnd;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(until)) {
                answer.closed = closed_;
                return answer;
            }
        answer.head = pending_.substr(0, headEnd + 2);
        pending_.erase(0, headEnd + 4);
        const std::string length = answer.header("Content-Length");
        if (headRequest) {
        } else if (!length.empty()) {
            const std::size_t size = std::stoul(length);
            while (pending_.size() < size)
                if (!fill(until)) {
                    answer.closed = closed_;
                    return answer;
                }
            answer.body = pending_.substr(0, size);
            pending_.erase(0, size);
        } else {
            while (fill(until)) {
            }
            answer.body = std::move(pending_);
            pending_.clear();
        }
        if (answer.head.size() >= 12 && answer.head.compare(0, 5, "HTTP/") == 0)
            answer.status = std::stoi(answer.head.substr(9, 3));
        return answer;
    }

    // Sends part of a request and closes the sending side, as a client that
    // gives up half way does.
    bool sendThenClose(const std::string& bytes) { return send(bytes) && ::shutdown(fd_, SHUT_WR) == 0; }

    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

// A POST of a bridge event as a browser sends it on a kept-alive connection.
inline std::string bridgePost(const std::string& event, const std::string& body, const std::string& extra = "") {
    return "POST /bridge/" + event + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace webtest
