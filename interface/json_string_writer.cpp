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

// True when the text is valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). ASCII is skipped eight bytes at a time.
bool isValidUtf8(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        p += length;
    }
    return true;
}

void appendValid(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    std::size_t extra = 0;
    for (unsigned char c : text) extra += Extra[c];
    const std::size_t start = out.size();
    out.resize(start + text.size() + extra + 2);
    char* p = &out[start];
    *p++ = '"';
    if (extra == 0) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    } else {
        for (unsigned char c : text) {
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
    }
    *p = '"';
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    if (isValidUtf8(text)) {
        appendValid(out, text);
    } else {
        appendValid(out, jsontext::validUtf8(std::string(text)));
    }
}

}  // namespace jsonwriter
