/*
 * parse first scans the text with nestingDepth, a byte scan that tracks only string state and
 * bracket depth. It hands the text to the JSON library only when that depth is within maxDepth,
 * and the library's error text is shortened and passed through validUtf8. validUtf8 and
 * cutAtCharacter work on raw bytes without decoding code points. dump relies on the library's
 * replace mode to handle bad bytes.
 */
#include "app/json_text.h"

namespace jsontext {

int nestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        // Outside strings only brackets matter. Malformed text is not rejected here; that is left
        // to the parser.
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // Returns as soon as the limit is passed, so limit 64 returns 65 without
                    // scanning the rest of the text.
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                // A stray closing bracket never takes the depth below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

bool parse(std::string_view text, nlohmann::json& out, std::string* error, int maxDepth) {
    if (nestingDepth(text, maxDepth) > maxDepth) {
        if (error) *error = "nested deeper than " + std::to_string(maxDepth) + " levels";
        return false;
    }
    try {
        // out is assigned only when parsing succeeds, so it stays unchanged when the library
        // throws.
        out = nlohmann::json::parse(text.begin(), text.end());
        return true;
    } catch (const nlohmann::json::exception& e) {
        // The library's text can quote the input around the fault; keep it short.
        if (error) {
            std::string reason = e.what();
            constexpr std::size_t kMaxReason = 200;
            // Example: a 350-byte message becomes its first 200 bytes plus "...". The cut may
            // split a UTF-8 sequence, which validUtf8 then replaces.
            if (reason.size() > kMaxReason) reason = reason.substr(0, kMaxReason) + "...";
            *error = validUtf8(reason);
        }
        return false;
    }
}

std::string validUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Length of the valid sequence at i, or 0 with `skip` set to the length of
    // the invalid run to replace.
    const auto sequenceAt = [&](std::size_t i, std::size_t& skip) -> std::size_t {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) return 1;
        std::size_t length = 0;
        // The second-byte range rules out overlong forms (E0 below A0, F0 below 90), surrogates
        // (ED above 9F) and code points past U+10FFFF (F4 above 8F).
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // C0, C1, F5 to FF and a lone continuation byte never start a sequence, so exactly one
            // byte is replaced.
            skip = 1;
            return 0;
        }
        std::size_t n = 1;
        for (; n < length && i + n < size; ++n) {
            const unsigned char c = bytes[i + n];
            const bool ok = n == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
        }
        if (n == length) return length;
        // skip covers the lead byte and the good continuation bytes, so the faulting byte is
        // examined again as a possible lead. Example: E2 82 41 gives one U+FFFD followed by 41.
        skip = n;
        return 0;
    };

    // The first pass only looks for the first fault, so valid text is returned without building a
    // copy.
    std::size_t i = 0;
    std::size_t skip = 0;
    while (i < size) {
        const std::size_t n = sequenceAt(i, skip);
        if (n == 0) break;
        i += n;
    }
    if (i == size) return text;

    std::string out(text, 0, i);
    while (i < size) {
        const std::size_t n = sequenceAt(i, skip);
        if (n == 0) {
            // U+FFFD in UTF-8 bytes.
            out += "\xEF\xBF\xBD";
            i += skip;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string cutAtCharacter(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    std::size_t end = limit;
    // Example: limit 5 on "abcd" followed by E2 82 AC lands on 82, backs up to index 4 (the E2)
    // and keeps "abcd".
    for (int i = 0; i < 3 && end > 0 && continuation(end); ++i) --end;
    // Still on a continuation byte after three steps means the text is not UTF-8 here, so the
    // plain cut at limit is used.
    if (continuation(end)) end = limit;
    text.resize(end);
    return text;
}

std::string dump(const nlohmann::json& document, int indent) {
    return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace jsontext
