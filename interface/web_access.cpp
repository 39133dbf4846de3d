/*
 * Judges each request before it is routed. CheckAccess sends the internal server's requests
 * through the Host and Origin checks, which rest on splitHost and isLoopbackName. It sends the LAN
 * server's POSTs to bridge routes through BearerToken and TokenEquals. The helpers keep no
 * changing state, so their calls need no order.
 */
#include "interface/web_access.h"

#include <cctype>
#include <cstddef>

namespace webaccess {

namespace {

bool isDigits(const std::string& text, std::size_t from) {
    // A port must have one to five digits, so "localhost:" and "localhost:123456" both fail.
    if (from >= text.size() || text.size() - from > 5) return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool equalsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    // Only a is lowered, so b must be lowercase, and both must end at the same index: "localhostx"
    // fails.
    return i == a.size() && b[i] == '\0';
}

// Splits "name[:port]" ("[::1][:port]" for the bracketed IPv6 form); false
// when what follows the name is not ":" and digits.
bool splitHost(const std::string& host, std::string& name, std::string& port) {
    std::size_t end;
    // For "[::1]:8080", close is 4 and end is 5, giving name "[::1]" and port "8080". An
    // unbracketed "::1" splits at index 0 and then fails the digit check.
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        end = close + 1;
    } else {
        end = host.find(':');
        if (end == std::string::npos) end = host.size();
    }
    name = host.substr(0, end);
    port.clear();
    if (end == host.size()) return true;
    if (host[end] != ':' || !isDigits(host, end + 1)) return false;
    port = host.substr(end + 1);
    return true;
}

bool isLoopbackName(const std::string& name) {
    return equalsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    std::string name, port;
    return splitHost(host, name, port) && isLoopbackName(name);
}

bool IsOwnOrigin(const std::string& origin, int port) {
    static const std::string scheme = "http://";
    if (origin.compare(0, scheme.size(), scheme) != 0) return false;
    std::string name, originPort;
    if (!splitHost(origin.substr(scheme.size()), name, originPort)) return false;
    return isLoopbackName(name) && originPort == std::to_string(port);
}

bool TokenEquals(const std::string& given, const std::string& token) {
    // Every byte of the token is looked at whatever the given text holds.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(token[i]));
    }
    // An empty token matches nothing, not even an empty given text.
    return difference == 0 && !token.empty();
}

std::string BearerToken(const std::string& authorization) {
    static const char* const scheme = "bearer";
    // "Bearer  abc" yields "abc" because every space is skipped, while "Bearer " yields empty.
    if (authorization.size() < 7) return {};
    if (!equalsNoCase(authorization.substr(0, 6), scheme)) return {};
    std::size_t at = 6;
    if (authorization[at] != ' ') return {};
    while (at < authorization.size() && authorization[at] == ' ') ++at;
    return authorization.substr(at);
}

std::string BridgeEventName(const std::string& path) {
    static const std::string prefix = "/bridge/";
    // "/bridge/doSyncData/" yields "doSyncData". "/bridge//" is too short, and "/bridge/a/b/" is
    // rejected below.
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 || path.back() != '/')
        return {};
    const std::string name = path.substr(prefix.size(), path.size() - prefix.size() - 1);
    return name.find('/') == std::string::npos ? name : std::string();
}

WebAccess CheckAccess(bool internal, int port, const std::string& token, const WebRequestView& request) {
    if (internal) {
        if (!request.hasHost || !IsLoopbackHost(request.host)) return WebAccess::Forbidden;
        // Only an Origin header that is present is compared, so a POST without one passes.
        if (request.method == "POST" && request.hasOrigin && !IsOwnOrigin(request.origin, port))
            return WebAccess::Forbidden;
        return WebAccess::Allow;
    }
    const std::string event = BridgeEventName(request.path);
    if (request.method != "POST" || event.empty()) return WebAccess::Allow;
    if (event == "doWindowReady" || event == "doSyncData" || event == "doInitCommon") return WebAccess::Allow;
    return TokenEquals(BearerToken(request.authorization), token) ? WebAccess::Allow : WebAccess::Refused;
}

}  // namespace webaccess
