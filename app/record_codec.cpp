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

bool MemoryRandomSource::readAt(std::uint64_t at, char* into, std::size_t n) {
    if (at > bytes_.size() || n > bytes_.size() - at) return false;
    std::memcpy(into, bytes_.data() + at, n);
    return true;
}

namespace {

// Whether a decoded text has the outer shape of one JSON object or array.
bool hasJsonShape(const std::string& text) {
    if (text.size() < 2) return false;
    return (text.front() == '{' && text.back() == '}') || (text.front() == '[' && text.back() == ']');
}

// Whether the object or array that opens the text closes at its last byte, and
// not before (brackets inside strings skipped): a text taken with a damaged
// length field ends inside its record or runs on into the next ones. One pass,
// cheap enough for every record of a large entry; the grammar of the value is
// the owner's to check.
bool closesAtEnd(const std::string& text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return false;
            if (--depth == 0) return i + 1 == text.size();
        }
    }
    return false;
}

// A whole record of the entry's kind: an object or array that closes at its end.
bool isWholeJsonRecord(const std::string& text) { return hasJsonShape(text) && closesAtEnd(text); }

class JsonRecordDecoder {
public:
    JsonRecordDecoder(const std::string& name, RandomSource& source, const std::function<bool(std::string_view)>& valid)
        : name_(name), pad_(name), source_(source), size_(source.size()), valid_(valid) {}

    // The text of the body of n bytes at `at` (XOR undone, cut at a zero
    // byte); false when it cannot be read.
    bool body(std::uint64_t at, std::uint64_t n, std::string& text) {
        if (n > std::numeric_limits<std::uint32_t>::max()) return false;
        text.assign(static_cast<std::size_t>(n), '\0');
        if (n > 0 && !source_.readAt(at, &text[0], text.size())) return false;
        pad_.apply(&text[0], text.size());
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        return true;
    }

    bool length(std::uint64_t at, std::uint64_t& n) {
        unsigned char p[4];
        if (size_ - at < 4 || !source_.readAt(at, reinterpret_cast<char*>(p), 4)) return false;
        n = decodeLength(p);
        return true;
    }

    // The first offset at or after `from` where a whole record of a valid
    // text begins; the size when there is none.
    std::uint64_t nextRecord(std::uint64_t from, std::string& text) {
        const std::size_t keyLength = name_.size();
        for (std::uint64_t q = from; q + 4 < size_; ++q) {
            std::uint64_t n = 0;
            if (!length(q, n) || n < 2 || n > size_ - q - 4) continue;
            // The first byte (near q, in the source's window) before the last.
            char first = 0, last = 0;
            if (!source_.readAt(q + 4, &first, 1)) continue;
            first = static_cast<char>(first ^ name_[0]);
            if (first != '{' && first != '[') continue;
            if (!source_.readAt(q + 4 + n - 1, &last, 1)) continue;
            last = static_cast<char>(last ^ name_[static_cast<std::size_t>((n - 1) % keyLength)]);
            if (!((first == '{' && last == '}') || (first == '[' && last == ']'))) continue;
            if (body(q + 4, n, text) && hasJsonShape(text) && valid_(text)) return q;
        }
        return size_;
    }

    // Whether a record chain can go on at q: the end, or a whole record of a
    // JSON object or array.
    bool chainGoesOnAt(std::uint64_t q) {
        if (q == size_) return true;
        std::uint64_t n = 0;
        if (!length(q, n) || n == 0) return false;
        std::string text;
        return n <= size_ - q - 4 && body(q + 4, n, text) && isWholeJsonRecord(text);
    }

    JsonDecodeResult run(const RecordVisitor& visit, const DamageSink& onDamage) {
        JsonDecodeResult result;
        std::string text;
        std::uint64_t pos = 0;
        // The shape is asked of the records only when the first one opens an
        // object or array: an entry of other texts is read as decodeEach reads
        // it, passing only over records that run past the end.
        int shaped = -1;
        while (pos < size_) {
            std::uint64_t n = 0;
            std::string found;
            std::uint64_t next = size_;
            bool searched = false;
            if (length(pos, n)) {
                // A zero-length record is nothing an entry of JSON records
                // holds: zeros written over records, or padding.
                if (n == 0 && shaped != 1) {
                    pos += 4;
                    continue;
                }
                if (n != 0 && n <= size_ - pos - 4 && body(pos + 4, n, text)) {
                    if (shaped < 0) shaped = !text.empty() && (text.front() == '{' || text.front() == '[') ? 1 : 0;
                    if (shaped == 0 || isWholeJsonRecord(text)) {
                        if (!visit(text, RecordSpan{pos, pos + 4 + n, false})) return result;
                        pos += 4 + n;
                        continue;
                    }
                    // Either the length field is damaged (a record of valid
                    // JSON then starts inside what it claims, or no whole
                    // record follows) or only the text is bad, which is the
                    // owner's to judge: it is handed on as it is.
                    next = nextRecord(pos + 1, found);
                    searched = true;
                    if (next >= pos + 4 + n && chainGoesOnAt(pos + 4 + n)) {
                        if (!visit(text, RecordSpan{pos, pos + 4 + n, false})) return result;
                        pos += 4 + n;
                        continue;
                    }
                }
            }
            // Damage where a record should begin: look for the next record.
            ++result.damagedPlaces;
            if (!searched) next = nextRecord(pos + 1, found);
            const std::uint64_t between = next - pos;
            const bool recovered =
                between > 4 && body(pos + 4, between - 4, text) && hasJsonShape(text) && valid_(text);
            if (onDamage) onDamage(pos, next, recovered ? &text : nullptr);
            if (recovered) {
                ++result.recovered;
                if (!visit(text, RecordSpan{pos, next, true})) return result;
            } else {
                result.lostBytes += between;
            }
            if (next >= size_) break;
            // The found record's length, read before the visitor may take the text.
            std::uint64_t foundLength = 0;
            length(next, foundLength);
            shaped = 1;
            if (!visit(found, RecordSpan{next, next + 4 + foundLength, false})) return result;
            pos = next + 4 + foundLength;
        }
        return result;
    }

private:
    const std::string& name_;
    XorPad pad_;
    RandomSource& source_;
    const std::uint64_t size_;
    const std::function<bool(std::string_view)>& valid_;
};

}  // namespace

JsonDecodeResult decodeJsonRecords(const std::string& name, RandomSource& source,
                                   const std::function<bool(std::string_view)>& valid,
                                   const RecordVisitor& visit, const DamageSink& onDamage) {
    if (name.empty()) {
        JsonDecodeResult result;
        if (source.size() > 0) {
            result.damagedPlaces = 1;
            result.lostBytes = source.size();
        }
        return result;
    }
    JsonRecordDecoder decoder(name, source, valid);
    return decoder.run(visit, onDamage);
}

}  // namespace records
