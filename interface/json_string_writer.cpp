#include "interface/json_string_writer.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "app/json_text.h"

namespace jsonwriter {

namespace {

// Bytes a character adds when escaped: 1 for \" \\ \b \f \n \r \t, 5 for the
// other control characters (\u00XX), 0 for everything else.
constexpr std::array<std::uint8_t, 256> makeExtra() {
    std::array<std::uint8_t, 256> extra{};
    for (int c = 0; c < 0x20; ++c) extra[c] = 5;
    for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
    return extra;
}
constexpr std::array<std::uint8_t, 256> Extra = makeExtra();

// True when every byte is ASCII, looked at eight bytes at a time.
bool isAscii(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

std::size_t extraOf(std::string_view text) {
    std::size_t extra = 0;
    for (unsigned char c : text) extra += Extra[c];
    return extra;
}

// Appends the escaped bytes through a small staging buffer: nothing of out is
// written twice (a buffer of megabytes is neither zero-filled first nor
// copied again), and a text with many escapes costs no call per escape.
void appendValid(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    char staged[4096];
    char* p = staged;
    char* const full = staged + sizeof staged - 6;  // room for the longest escape
    for (unsigned char c : text) {
        if (p > full) {
            out.append(staged, static_cast<std::size_t>(p - staged));
            p = staged;
        }
        if (Extra[c] == 0) {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0x0F];
        }
    }
    out.append(staged, static_cast<std::size_t>(p - staged));
}

}  // namespace

std::size_t EscapedSize(std::string_view text) {
    if (isAscii(text)) return text.size() + extraOf(text);
    const std::string valid = jsontext::validUtf8(std::string(text));
    return valid.size() + extraOf(valid);
}

namespace {

// The documents are ASCII nearly always; other texts are checked (and
// repaired where needed) by the shared UTF-8 rules. A buffer the caller has
// sized (EscapedSize) is not measured again; otherwise it grows once, to the
// exact size.
void appendChecked(std::string& out, std::string_view text, bool quoted) {
    const auto append = [&out, quoted](std::string_view valid) {
        const std::size_t quotes = quoted ? 2 : 0;
        if (out.capacity() - out.size() < valid.size() + quotes)
            out.reserve(out.size() + valid.size() + extraOf(valid) + quotes);
        if (quoted) out += '"';
        appendValid(out, valid);
        if (quoted) out += '"';
    };
    if (isAscii(text))
        append(text);
    else
        append(jsontext::validUtf8(std::string(text)));
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) { appendChecked(out, text, false); }

void AppendString(std::string& out, std::string_view text) { appendChecked(out, text, true); }

}  // namespace jsonwriter
