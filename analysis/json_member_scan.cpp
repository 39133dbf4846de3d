#include "analysis/json_member_scan.h"

#include <nlohmann/json.hpp>

#include "app/json_text.h"

namespace jsonscan {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// text[at] is '"'; returns the position after the closing quote.
std::size_t skipString(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return npos;
}

// Returns the position after the value that starts at `at`.
std::size_t skipValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) return npos;
    const char first = text[at];
    if (first == '"') return skipString(text, at);
    if (first == '{' || first == '[') {
        int depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skipString(text, at);
                if (at == npos) return npos;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return at + 1;
            }
            ++at;
        }
        return npos;
    }
    // Number, true, false or null: up to the next separator.
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\n' && text[at] != '\r' && text[at] != '\t')
        ++at;
    return at;
}

}  // namespace

std::string quotedKey(const std::string& key) { return jsontext::dump(nlohmann::json(key)); }

std::string_view findMember(std::string_view object, std::string_view quotedKey) {
    std::size_t at = skipSpace(object, 0);
    if (at >= object.size() || object[at] != '{') return {};
    at = skipSpace(object, at + 1);
    if (at < object.size() && object[at] == '}') return {};
    while (at < object.size()) {
        if (object[at] != '"') return {};
        const std::size_t keyEnd = skipString(object, at);
        if (keyEnd == npos) return {};
        const std::string_view key = object.substr(at, keyEnd - at);
        at = skipSpace(object, keyEnd);
        if (at >= object.size() || object[at] != ':') return {};
        const std::size_t valueStart = skipSpace(object, at + 1);
        const std::size_t valueEnd = skipValue(object, valueStart);
        if (valueEnd == npos || valueEnd == valueStart) return {};
        if (key == quotedKey) return object.substr(valueStart, valueEnd - valueStart);
        at = skipSpace(object, valueEnd);
        if (at >= object.size() || object[at] != ',') return {};
        at = skipSpace(object, at + 1);
    }
    return {};
}

}  // namespace jsonscan
