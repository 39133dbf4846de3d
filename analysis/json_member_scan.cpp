/*
 * Scans JSON text by hand for members of one object, passing over values by skipping strings and
 * counting brackets instead of parsing them. walkMembers steps through an object's members in
 * order and gives each quoted key and value start to a visitor; findMembers, findMember and
 * findMemberOpen are built on it. findLastStringMember reads only the tail of the text, and
 * isCompactNumberObject checks a stricter compact form. Keys are compared as quoted text, so
 * callers pass quotedKey() results.
 */
#include "analysis/json_member_scan.h"

#include <cstring>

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
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + at + 1;
    while (p < end) {
        // memchr jumps straight to the next candidate quote instead of stepping byte by byte; each
        // candidate is then tested for being escaped.
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (!quote) return npos;
        const char* q = static_cast<const char*>(quote);
        // The quote is escaped when an odd number of backslashes precede it.
        std::size_t backslashes = 0;
        // In "a\\" the quote follows two backslashes, an even count, so it closes the string; in
        // "a\"b" it follows one and is passed over.
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++backslashes;
        if (backslashes % 2 == 0) return static_cast<std::size_t>(q - begin) + 1;
        p = q + 1;
    }
    return npos;
}

// Bytes that matter while passing over an object or array.
struct StructuralBytes {
    // One table lookup per byte; only these five bytes stop the fast loop in skipValue.
    bool table[256] = {};
    StructuralBytes() {
        for (unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
    }
};
const StructuralBytes kStructural;

// Returns the position after the value that starts at `at`.
std::size_t skipValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) return npos;
    const char first = text[at];
    if (first == '"') return skipString(text, at);
    if (first == '{' || first == '[') {
        // Braces and brackets share one depth count; the code does not check that a closer matches
        // its opener.
        int depth = 0;
        const std::size_t size = text.size();
        while (at < size) {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            if (!kStructural.table[c]) {
                ++at;
                continue;
            }
            // Strings are skipped whole, so brackets inside them never change the depth.
            if (c == '"') {
                at = skipString(text, at);
                if (at == npos) return npos;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (--depth == 0) {
                return at + 1;
            }
            ++at;
        }
        return npos;
    }
    // Number, true, false or null: up to the next separator.
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\n' && text[at] != '\r' && text[at] != '\t')
        ++at;
    // A scalar is not checked: its text runs to the next separator or white space, and is empty
    // when at already sits on one.
    return at;
}

// Skips a JSON number starting at `at`; npos when there is none.
std::size_t skipNumber(std::string_view text, std::size_t at) {
    const auto digits = [&text](std::size_t i) {
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return npos;
    // A leading zero ends the integer part: for "012" the number is "0" and the caller then meets
    // '1'.
    std::size_t end = text[at] == '0' ? at + 1 : digits(at);
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = digits(end + 1);
        // A dot or an exponent with no digits after it, as in "1." or "2e+", gives npos.
        if (fraction == end + 1) return npos;
        end = fraction;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        const std::size_t last = digits(exponent);
        if (last == exponent) return npos;
        end = last;
    }
    return end;
}

}  // namespace

bool isPlainText(std::string_view text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
}

bool isCompactNumberObject(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    if (text.size() == 2) return true;
    std::size_t at = 1;
    while (true) {
        // No white space is accepted anywhere, so only compact text passes.
        if (text[at] != '"') return false;
        // A plain key holds no escapes, so the first quote after the opening one closes it.
        const std::size_t close = text.find('"', at + 1);
        if (close == npos || !isPlainText(text.substr(at + 1, close - at - 1))) return false;
        if (close + 1 >= text.size() || text[close + 1] != ':') return false;
        at = skipNumber(text, close + 2);
        if (at == npos || at >= text.size()) return false;
        // The closing brace must be the last byte; anything after it refuses the object.
        if (text[at] == '}') return at + 1 == text.size();
        if (text[at] != ',') return false;
        ++at;
    }
}

std::string quotedKey(const std::string& key) { return jsontext::dump(nlohmann::json(key)); }

namespace {

// Walks the members of the object that `object` begins with, calling
// visit(key, valueStart) for each; visit returns true to stop before the value
// is passed over. Returns false when the text is malformed before stopping.
template <typename Visit>
bool walkMembers(std::string_view object, Visit visit) {
    std::size_t at = skipSpace(object, 0);
    if (at >= object.size() || object[at] != '{') return false;
    at = skipSpace(object, at + 1);
    if (at < object.size() && object[at] == '}') return true;
    while (at < object.size()) {
        if (object[at] != '"') return false;
        const std::size_t keyEnd = skipString(object, at);
        if (keyEnd == npos) return false;
        // The key keeps its quotes and escapes as written, so it can be compared with quotedKey()
        // text without unescaping.
        const std::string_view key = object.substr(at, keyEnd - at);
        at = skipSpace(object, keyEnd);
        if (at >= object.size() || object[at] != ':') return false;
        const std::size_t valueStart = skipSpace(object, at + 1);
        // The visitor sees the value's start before skipValue runs, so stopping here never passes
        // over that value.
        if (visit(key, valueStart)) return true;
        const std::size_t valueEnd = skipValue(object, valueStart);
        // An empty span means no value stood after the colon, as in {"a":,}.
        if (valueEnd == npos || valueEnd == valueStart) return false;
        at = skipSpace(object, valueEnd);
        if (at < object.size() && object[at] == '}') return true;
        if (at >= object.size() || object[at] != ',') return false;
        at = skipSpace(object, at + 1);
    }
    // The text ended before the object's closing brace.
    return false;
}

}  // namespace

void findMembers(std::string_view object, const std::string_view* quotedKeys, std::string_view* values,
                 std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values[i] = {};
    std::size_t missing = count;
    walkMembers(object, [&](std::string_view key, std::size_t valueStart) {
        for (std::size_t i = 0; i < count; ++i) {
            // Only the first occurrence of a repeated key is kept, because a filled value is never
            // overwritten.
            if (values[i].empty() && key == quotedKeys[i]) {
                const std::size_t valueEnd = skipValue(object, valueStart);
                // A found value that cannot be passed over stops the walk and leaves that key
                // empty.
                if (valueEnd == npos || valueEnd == valueStart) return true;
                values[i] = object.substr(valueStart, valueEnd - valueStart);
                --missing;
            }
        }
        // The walk stops once every key is found, so the members after them are never scanned.
        return missing == 0;
    });
}

std::string_view findMember(std::string_view object, std::string_view quotedKey) {
    std::string_view value;
    findMembers(object, &quotedKey, &value, 1);
    return value;
}

std::string_view findMemberOpen(std::string_view object, std::string_view quotedKey) {
    std::string_view rest;
    walkMembers(object, [&](std::string_view key, std::size_t valueStart) {
        if (key != quotedKey) return false;
        // The value's end is never looked for, so a value cut off by the end of the text still
        // yields its start.
        if (valueStart < object.size()) rest = object.substr(valueStart);
        return true;
    });
    return rest;
}

std::string_view findLastStringMember(std::string_view object, std::string_view quotedKey) {
    std::size_t end = object.size();
    while (end > 0 && (object[end - 1] == ' ' || object[end - 1] == '\n' || object[end - 1] == '\r' ||
                       object[end - 1] == '\t'))
        --end;
    // ... <prefix> "key" ':' '"' value '"' '}'   where <prefix> is ',' or '{'
    if (end < 2 || object[end - 1] != '}' || object[end - 2] != '"') return {};
    const std::size_t close = end - 2;
    const std::size_t open = object.rfind('"', close - 1);
    if (open == npos || open == 0 || object[open - 1] != ':') return {};
    // The value keeps its quotes: for {"v":1,"time":"12:05"} it is the text "12:05" with both
    // quote marks.
    const std::string_view value = object.substr(open, close + 1 - open);
    // A backslash could mean the quote that rfind found was an escaped one, so such a value is
    // refused rather than decoded.
    if (value.find('\\') != npos) return {};
    const std::size_t colon = open - 1;
    if (colon < quotedKey.size() + 1 || object.substr(colon - quotedKey.size(), quotedKey.size()) != quotedKey)
        return {};
    // The key must begin a member, right after '{' or ',' with no white space between, as in
    // compact text.
    const char before = object[colon - quotedKey.size() - 1];
    if (before != ',' && before != '{') return {};
    return value;
}

}  // namespace jsonscan
