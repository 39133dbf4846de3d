#include "app/record_codec.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace records {

bool encode(const std::string& name, const std::vector<std::string>& texts, bool useXor, std::string& out) {
    if (useXor && name.empty()) return false;
    std::size_t total = 0;
    for (const std::string& text : texts) {
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        total += 4 + text.size();
    }
    std::string bytes;
    bytes.reserve(total);
    for (const std::string& text : texts) {
        const auto n = static_cast<std::uint32_t>(text.size());
        const char length[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                                static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
        bytes.append(length, 4);
        if (!useXor) {
            bytes.append(text);
            continue;
        }
        const std::size_t keyLength = name.size();
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes += static_cast<char>(text[i] ^ name[i % keyLength]);
        }
    }
    out.swap(bytes);
    return true;
}

Decoded decode(const std::string& name, std::string_view bytes, bool useXor) {
    Decoded result;
    if (useXor && name.empty()) {
        result.damaged = !bytes.empty();
        return result;
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 4) {  // a cut length field
            result.damaged = true;
            break;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        const std::uint32_t n = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        pos += 4;
        if (n > bytes.size() - pos) {  // the record runs past the end: cut short or a bad length
            result.damaged = true;
            break;
        }
        if (n == 0) continue;
        std::string text(bytes.substr(pos, n));
        pos += n;
        if (useXor) {
            const std::size_t keyLength = name.size();
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ name[i % keyLength]);
        }
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        result.texts.push_back(std::move(text));
    }
    return result;
}

}  // namespace records
