#pragma once
// The page's files as the web servers hand them out: request paths decoded
// and checked, the file found under the page folder, and where a symbolic
// link leads, served only when it leads into an allowed folder (the page
// folder itself, Debian's script libraries).
#include <cstddef>
#include <string>
#include <vector>

namespace staticfiles {

// Debian's folder of packaged script libraries, which the page's chart
// library links lead to.
extern const char* const SystemScriptFolder;

// Decodes the percent escapes of a request path. False for a malformed
// escape, and for a zero byte or another control character, which no file of
// the page is named with.
bool DecodePath(const std::string& raw, std::string& decoded);

// The content type for a file name's extension; "application/octet-stream"
// for an extension not known here.
std::string ContentType(const std::string& fileName);

struct Lookup {
    int status = 404;         // 200, 400 or 404
    int fd = -1;              // open file when 200 (the caller closes it)
    std::size_t size = 0;     // its size
    std::string contentType;  // when 200
    std::string refusal;      // why it was refused, for the log; empty for a plain miss
};

// Finds the file for a raw request path under root (a canonical folder): a
// path ending in "/" means its "index.html". Only regular files whose real
// path lies inside one of the allowed canonical folders are opened.
Lookup Open(const std::string& root, const std::vector<std::string>& allowed, const std::string& rawPath);

}  // namespace staticfiles
