#include "app/record_codec.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace records {
namespace {

// The entry name laid out repeatedly, a multiple of the name's length long, so
// that XOR-ing a body is a plain element-wise loop the compiler vectorises.
class XorPad {
public:
    explicit XorPad(const std::string& name) {
        if (name.empty()) return;
        const std::size_t repeats = (4096 + name.size() - 1) / name.size();
        pad_.reserve(repeats * name.size());
        for (std::size_t r = 0; r < repeats; ++r) pad_ += name;
    }
    // Length of the pad: a multiple of the name's length.
    std::size_t size() const { return pad_.size(); }
    // XORs the bytes in place, starting at the name's first byte.
    void apply(char* data, std::size_t size) const {
        const std::size_t padLength = pad_.size();
        const char* key = pad_.data();
        for (std::size_t done = 0; done < size; done += padLength) {
            const std::size_t chunk = size - done < padLength ? size - done : padLength;
            char* out = data + done;
            for (std::size_t i = 0; i < chunk; ++i) out[i] = static_cast<char>(out[i] ^ key[i]);
        }
    }

private:
    std::string pad_;
};

}  // namespace

bool encode(const std::string& name, const std::vector<std::string>& texts, bool useXor, std::string& out) {
    if (useXor && name.empty()) return false;
    std::size_t total = 0;
    for (const std::string& text : texts) {
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        total += 4 + text.size();
    }
    const XorPad pad(useXor ? name : std::string());
    std::string bytes;
    bytes.reserve(total);
    for (const std::string& text : texts) {
        const auto n = static_cast<std::uint32_t>(text.size());
        const char length[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                                static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
        bytes.append(length, 4);
        const std::size_t bodyAt = bytes.size();
        bytes.append(text);
        if (useXor) pad.apply(&bytes[bodyAt], text.size());
    }
    out.swap(bytes);
    return true;
}

bool encodeInPieces(const std::string& name, std::string_view text, bool useXor,
                    const std::function<bool(std::string_view)>& sink) {
    if (useXor && name.empty()) return false;
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto n = static_cast<std::uint32_t>(text.size());
    const char length[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    if (!sink(std::string_view(length, 4))) return false;
    if (!useXor) return text.empty() || sink(text);
    const XorPad pad(name);
    // Every chunk but the last is a whole number of pads long, so each chunk
    // starts at the name's first byte again, as the record's body does.
    const std::size_t chunkSize = 16 * pad.size();
    std::string chunk;
    for (std::size_t done = 0; done < text.size(); done += chunkSize) {
        chunk.assign(text.substr(done, chunkSize));
        pad.apply(chunk.data(), chunk.size());
        if (!sink(chunk)) return false;
    }
    return true;
}

namespace {

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t remaining() const override { return bytes_.size() - pos_; }
    bool read(char* into, std::size_t n) override {
        if (n > remaining()) return false;
        std::memcpy(into, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

bool decodeEach(const std::string& name, ByteSource& source, bool useXor,
                const std::function<bool(std::string&)>& visit) {
    if (useXor && name.empty()) return source.remaining() != 0;
    const XorPad pad(useXor ? name : std::string());
    std::string text;
    while (source.remaining() != 0) {
        unsigned char p[4];
        if (source.remaining() < 4 || !source.read(reinterpret_cast<char*>(p), 4)) return true;  // a cut length field
        const std::uint32_t n = records::decodeLength(p);
        // A record that runs past the end (cut short, or a bad length) is never
        // allocated or read.
        if (n > source.remaining()) return true;
        if (n == 0) continue;
        text.assign(n, '\0');
        if (!source.read(&text[0], n)) return true;
        if (useXor) pad.apply(&text[0], text.size());
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        if (!visit(text)) return false;
    }
    return false;
}

Decoded decode(const std::string& name, ByteSource& source, bool useXor) {
    Decoded result;
    result.damaged = decodeEach(name, source, useXor, [&result](std::string& text) {
        result.texts.push_back(std::move(text));
        return true;
    });
    return result;
}

Decoded decode(const std::string& name, std::string_view bytes, bool useXor) {
    MemorySource source(bytes);
    return decode(name, source, useXor);
}

}  // namespace records
