#pragma once
// What the HTTP transport shows of a request to the code that decides on it,
// and the answer that code fills in.
#include <string>
#include <utility>
#include <vector>

// The parts of a request that the access rules look at. path is the request
// path as the client sent it (percent escapes not decoded, query cut off).
struct WebRequestView {
    std::string method;
    std::string path;
    bool hasHost = false;
    std::string host;
    bool hasOrigin = false;
    std::string origin;
    std::string authorization;
    std::string clientAddress;  // dotted IPv4 address of the peer
};

// One answer. A handler that sets nothing answers 200 with an empty body.
struct WebAnswer {
    int status = 200;
    std::string body;
    std::string contentType;  // no Content-Type header when empty
    std::vector<std::pair<std::string, std::string>> headers;
    // Set when the answer refuses the request: the kind of refusal for the
    // log (written at most once a minute per kind). A refused request's
    // connection is closed after the answer.
    std::string refusal;

    void setContent(std::string text, std::string type) {
        body = std::move(text);
        contentType = std::move(type);
    }
};
