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
    // The documents are ASCII nearly always; other texts are checked (and
    // repaired where needed) by the shared UTF-8 rules.
    if (isAscii(text)) {
        appendValid(out, text);
    } else {
        appendValid(out, jsontext::validUtf8(std::string(text)));
    }
}

}  // namespace jsonwriter
