#pragma once
// Who may use a web server. The internal server listens on the loopback only
// and answers only requests addressed to the loopback by name (a page of
// another site reached through a rebound DNS name carries that site's name in
// its Host header), and refuses changes sent from a page of another origin.
// The LAN server demands the access token on every bridge route but
// "doWindowReady": in the body of "doSyncData" and "doInitCommon", as
// "Authorization: Bearer <token>" on the others.
#include <string>

#include "interface/bridge/web_exchange.h"

enum class WebAccess {
    Allow,
    Forbidden,  // 403: not addressed to this server, or sent from another site
    Refused,    // the LAN refusal {"status":"0"}
};

namespace webaccess {

// "localhost" (any case), "127.0.0.1" or "[::1]", each with or without ":port".
bool IsLoopbackHost(const std::string& host);
// "http://" + a loopback name + ":" + port, port being the server's own.
bool IsOwnOrigin(const std::string& origin, int port);
// Equal texts, compared in a time that does not depend on where they differ.
bool TokenEquals(const std::string& given, const std::string& token);
// The token of an "Authorization: Bearer <token>" header; empty when the header has another form.
std::string BearerToken(const std::string& authorization);
// The event name of "/bridge/<name>/", or empty for any other path.
std::string BridgeEventName(const std::string& path);

// The verdict on a request before it is routed. The body tokens of
// "doSyncData" and "doInitCommon" are checked by those routes themselves.
WebAccess CheckAccess(bool internal, int port, const std::string& token, const WebRequestView& request);

}  // namespace webaccess
