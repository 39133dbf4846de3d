// Who may use a web server: loopback Host names, own origins, the LAN token.
#include "interface/web_access.h"

#include <gtest/gtest.h>

namespace {

using namespace webaccess;

TEST(WebAccess, LoopbackHostNames) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},         {"LocalHost:18180", true},   {"127.0.0.1", true},
        {"127.0.0.1:18180", true},   {"[::1]", true},             {"[::1]:18180", true},
        {"", false},                 {"evil.example", false},     {"evil.example:18180", false},
        {"localhost.evil.example", false}, {"127.0.0.1.nip.io", false}, {"127.0.0.2", false},
        {"localhost:", false},       {"localhost:abc", false},    {"localhost:18180:1", false},
        {"[::1", false},             {"[::1]x", false},           {"::1", false},
        {"localhost:123456", false}, {"0.0.0.0", false},          {"127.1", false},
    };
    // Streaming the host into the failure message names the case that broke, since the loop itself
    // reports no index.
    for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

// IsOwnOrigin has to match the whole origin text: scheme http, a loopback name and exactly the
// given port. So a missing port, another port, https, a trailing slash, the literal null origin
// and an empty origin are all refused.
TEST(WebAccess, OwnOriginIsTheServersSchemeLoopbackAndPort) {
    struct Case {
        const char* origin;
        bool own;
    } cases[] = {
        {"http://localhost:18180", true}, {"http://127.0.0.1:18180", true}, {"http://[::1]:18180", true},
        {"http://localhost:18181", false}, {"http://localhost", false},     {"https://localhost:18180", false},
        {"http://evil.example:18180", false}, {"null", false},             {"", false},
        {"http://localhost:18180/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOwnOrigin(c.origin, 18180), c.own) << c.origin;
}

// TokenEquals needs the same length and every byte equal. The last case is 15 token bytes plus a
// NUL, which gives the full 16-byte length with only the final byte differing.
TEST(WebAccess, TokensCompareWholeAndExactly) {
    const std::string token = "0123456789abcdef";
    EXPECT_TRUE(TokenEquals(token, token));
    for (const std::string& wrong : {std::string(), std::string("0123456789abcdeF"), token + "\n", token + "0",
                                     token.substr(0, 15), std::string(token.c_str(), 15) + '\0'})
        EXPECT_FALSE(TokenEquals(wrong, token)) << wrong;
    EXPECT_FALSE(TokenEquals("", ""));  // no token is never a match
}

// The scheme word is matched without regard to case, and any run of spaces before the token is
// skipped. A missing space or a missing token yields an empty result rather than an error.
TEST(WebAccess, BearerHeaderAndEventNames) {
    EXPECT_EQ(BearerToken("Bearer abc"), "abc");
    EXPECT_EQ(BearerToken("bearer  abc"), "abc");
    EXPECT_EQ(BearerToken("Basic abc"), "");
    EXPECT_EQ(BearerToken("Bearerabc"), "");
    EXPECT_EQ(BearerToken("Bearer"), "");
    EXPECT_EQ(BearerToken(""), "");

    // BridgeEventName accepts only /bridge/, one non-empty segment and a closing slash. A missing
    // slash, an empty name, nested segments or another path all give an empty name.
    EXPECT_EQ(BridgeEventName("/bridge/doSyncData/"), "doSyncData");
    EXPECT_EQ(BridgeEventName("/bridge/doSyncData"), "");
    EXPECT_EQ(BridgeEventName("/bridge//"), "");
    EXPECT_EQ(BridgeEventName("/bridge/a/b/"), "");
    EXPECT_EQ(BridgeEventName("/index.html"), "");
}

// CheckAccess takes the server kind (true for internal), the server port, the LAN token and the
// request, and answers with one of three verdicts. Forbidden comes from the internal server's Host
// and Origin checks, and Refused comes from the LAN server's token check.
TEST(WebAccess, VerdictsPerServerRouteAndHeaders) {
    const std::string token = "0123456789abcdef";
    // Passing a null pointer stands for an absent header, so hasHost and hasOrigin can tell a
    // missing header from an empty one.
    auto view = [](const char* method, const char* path, const char* host, const char* origin,
                   const char* authorization) {
        WebRequestView v;
        v.method = method;
        v.path = path;
        v.hasHost = host != nullptr;
        v.host = host ? host : "";
        v.hasOrigin = origin != nullptr;
        v.origin = origin ? origin : "";
        v.authorization = authorization ? authorization : "";
        return v;
    };
    // The origin matches the port 18180 passed to CheckAccess below, so it counts as the server's
    // own.
    const char* own = "http://localhost:18180";
    // On the internal server, a foreign Origin stops a POST but not a GET, while a foreign or
    // missing Host stops every request. On the LAN server, doWindowReady, doSyncData and
    // doInitCommon pass without a token, and every other event needs the exact Bearer token; a
    // token one byte off is refused.
    struct Case {
        bool internal;
        WebRequestView request;
        WebAccess verdict;
    } cases[] = {
        // Internal server: Host names the loopback; a POST from another origin is refused.
        {true, view("POST", "/bridge/doSaveAppSettings/", "127.0.0.1:18180", nullptr, nullptr), WebAccess::Allow},
        {true, view("POST", "/bridge/doSaveAppSettings/", "localhost:18180", own, nullptr), WebAccess::Allow},
        {true, view("POST", "/bridge/doSaveAppSettings/", "localhost:18180", "http://evil.example", nullptr),
         WebAccess::Forbidden},
        {true, view("POST", "/bridge/doSyncData/", "localhost:18180", "null", nullptr), WebAccess::Forbidden},
        {true, view("GET", "/", "localhost:18180", "http://evil.example", nullptr), WebAccess::Allow},
        {true, view("GET", "/", "evil.example:18180", nullptr, nullptr), WebAccess::Forbidden},
        {true, view("POST", "/bridge/doSyncData/", "evil.example", nullptr, nullptr), WebAccess::Forbidden},
        {true, view("POST", "/bridge/doSyncData/", nullptr, nullptr, nullptr), WebAccess::Forbidden},
        // LAN server: any Host; the token in the header for all but three events.
        {false, view("GET", "/", "192.168.1.5:18080", nullptr, nullptr), WebAccess::Allow},
        {false, view("POST", "/bridge/doWindowReady/", "host", nullptr, nullptr), WebAccess::Allow},
        {false, view("POST", "/bridge/doSyncData/", "host", nullptr, nullptr), WebAccess::Allow},
        {false, view("POST", "/bridge/doInitCommon/", "host", nullptr, nullptr), WebAccess::Allow},
        {false, view("POST", "/bridge/doLoadApplicationHistory/", "host", nullptr, nullptr), WebAccess::Refused},
        {false, view("POST", "/bridge/doLoadGlobalHistoryData/", "host", nullptr, "Bearer 0123456789abcdef"),
         WebAccess::Allow},
        {false, view("POST", "/bridge/doLoadParameterDescription/", "host", nullptr, "Bearer 0123456789abcdee"),
         WebAccess::Refused},
        {false, view("POST", "/bridge/doSaveAppSettings/", "host", nullptr, nullptr), WebAccess::Refused},
    };
    // The trace prints every field of the case, so a failing verdict can be matched to its row.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.internal ? "internal " : "lan ") + c.request.method + " " + c.request.path + " " +
                     c.request.host + " " + c.request.origin + " " + c.request.authorization);
        EXPECT_EQ(CheckAccess(c.internal, 18180, token, c.request), c.verdict);
    }
}

}  // namespace
