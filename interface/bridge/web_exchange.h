#pragma once
// What the HTTP transport shows of a request to the code that decides on it,
// and the answer that code fills in.
#include <memory>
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
    // Set instead of body: the content is these texts one after the other.
    // They are shared and never changed, so a large text (the event list)
    // goes out to every client without a copy per answer.
    std::vector<std::shared_ptr<const std::string>> pieces;
    std::string contentType;  // no Content-Type header when empty
    std::vector<std::pair<std::string, std::string>> headers;
    // Set when the answer refuses the request: the kind of refusal for the
    // log (written at most once a minute per kind). A refused request's
    // connection is closed after the answer.
    std::string refusal;

    void setContent(std::string text, std::string type) {
        pieces.clear();
        body = std::move(text);
        contentType = std::move(type);
    }
    void setContent(std::vector<std::shared_ptr<const std::string>> parts, std::string type) {
        body.clear();
        pieces = std::move(parts);
        contentType = std::move(type);
    }
};
