/*
 * Turns a raw request path into an open file of the page folder. Open decodes the escapes with
 * DecodePath and refuses any ".." part before touching the disk. It then maps a trailing "/" to
 * index.html, resolves links with realpath and accepts the result only inside one of the allowed
 * canonical folders. Last, it opens the real path and keeps it only if it is a regular file. The
 * descriptor, its size and the type ContentType picks from the real path's extension go back in a
 * Lookup whose caller closes the descriptor.
 */
#include "interface/bridge/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>

namespace staticfiles {

const char* const SystemScriptFolder = "/usr/share/javascript";

namespace {

// Either letter case counts; -1 marks a non-digit so DecodePath can refuse the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Inside means equal to the folder or continuing with "/" after it: "/srv/ui" holds "/srv/ui/a.js"
// but not "/srv/uix/a.js". An empty folder holds nothing.
bool isInside(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (path == folder) return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Any ".." part could lead out of the folder before the links are resolved.
bool hasParentPart(const std::string& path) {
    std::size_t start = 0;
    // "<=" lets the last part be checked too; for "/a/.." the parts are "", "a" and "..".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool DecodePath(const std::string& raw, std::string& decoded) {
    decoded.clear();
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // An escape needs two more characters: for "/%4" (size 3) at i = 1, 3 >= 3 refuses it.
            if (i + 2 >= raw.size()) return false;
            const int high = hexValue(raw[i + 1]);
            const int low = hexValue(raw[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        // The check runs after decoding, so "%00" or "%0a" is refused like a raw control byte.
        if (byte < 0x20 || byte == 0x7f) return false;
        decoded.push_back(c);
    }
    return true;
}

std::string ContentType(const std::string& fileName) {
    static const std::map<std::string, std::string> types = {
        {"css", "text/css"},         {"csv", "text/csv"},          {"htm", "text/html"},
        {"html", "text/html"},       {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"txt", "text/plain"},       {"json", "application/json"}, {"map", "application/json"},
        {"xml", "application/xml"},  {"pdf", "application/pdf"},   {"wasm", "application/wasm"},
        {"png", "image/png"},        {"gif", "image/gif"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"svg", "image/svg+xml"},     {"webp", "image/webp"},
        {"ico", "image/x-icon"},     {"bmp", "image/bmp"},         {"avif", "image/avif"},
        {"woff", "font/woff"},       {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},
    };
    const std::size_t slash = fileName.rfind('/');
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

Lookup Open(const std::string& root, const std::vector<std::string>& allowed, const std::string& rawPath) {
    Lookup lookup;
    std::string path;
    // Only undecodable or relative paths answer 400; a parent part below stays a 404 with a
    // refusal for the log.
    if (!DecodePath(rawPath, path) || path.empty() || path[0] != '/') {
        lookup.status = 400;
        lookup.refusal = "undecodable file path";
        return lookup;
    }
    if (hasParentPart(path)) {
        lookup.refusal = "file path with a parent folder part";
        return lookup;
    }
    // With no root every request is a plain miss.
    if (root.empty()) return lookup;
    if (path.back() == '/') path += "index.html";

    const std::string full = root + path;
    char resolved[PATH_MAX];
    // A missing file also fails here and stays a plain 404 without a refusal.
    if (::realpath(full.c_str(), resolved) == nullptr) return lookup;
    const std::string real = resolved;
    bool inside = false;
    for (const std::string& folder : allowed) inside = inside || isInside(real, folder);
    if (!inside) {
        lookup.refusal = "file link leading out of the page folder";
        return lookup;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open before the fstat check refuses it.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return lookup;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return lookup;
    }
    lookup.status = 200;
    lookup.fd = fd;
    lookup.size = static_cast<std::size_t>(info.st_size);
    lookup.contentType = ContentType(real);
    return lookup;
}

}  // namespace staticfiles
