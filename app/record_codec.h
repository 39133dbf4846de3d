#pragma once
// The record file format of cache entries and resources, as pure byte work:
// each record is a 32-bit little-endian length followed by the text's bytes,
// XOR-ed with the entry name from the name's first byte in every record.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// The 32-bit little-endian length field that starts every record.
inline std::uint32_t decodeLength(const unsigned char field[4]) {
    return static_cast<std::uint32_t>(field[0]) | (static_cast<std::uint32_t>(field[1]) << 8) |
           (static_cast<std::uint32_t>(field[2]) << 16) | (static_cast<std::uint32_t>(field[3]) << 24);
}

// Encodes the texts as records. Returns false (out untouched) when a text is
// 4 GiB or longer, or when XOR is asked for with an empty name.
bool encode(const std::string& name, const std::vector<std::string>& texts, bool useXor, std::string& out);

// Encodes the single record of one text, handing its bytes to the sink in
// pieces (the length field, then the body in chunks of at most 64 KiB or so),
// so that a large text is never copied whole. Returns false when the text is
// 4 GiB or longer, XOR is asked for with an empty name, or the sink refuses a
// piece (it returns false).
bool encodeInPieces(const std::string& name, std::string_view text, bool useXor,
                    const std::function<bool(std::string_view)>& sink);

struct Decoded {
    std::vector<std::string> texts;  // zero-length records skipped, each text cut at its first zero byte
    bool damaged = false;            // a record ran past the end of the bytes and was dropped
};

// Where decode() takes its bytes from: a memory block or an open file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes left to read.
    virtual std::size_t remaining() const = 0;
    // Reads exactly n bytes (n <= remaining()); false when they cannot be read.
    virtual bool read(char* into, std::size_t n) = 0;
};

// Decodes records one at a time from the source and hands each text to the
// visitor (zero-length records skipped, each text cut at its first zero byte),
// which may move it away; the visitor returns false to stop early. Returns
// true when the records ran past the end of the bytes (damaged), else false.
bool decodeEach(const std::string& name, ByteSource& source, bool useXor,
                const std::function<bool(std::string&)>& visit);

// Decodes records record by record from the source (no copy of the whole file).
Decoded decode(const std::string& name, ByteSource& source, bool useXor);

// Decodes records; never reads beyond the bytes given. A cut length field or a
// record whose length runs past the end is dropped, the records before it kept.
// With XOR asked for and an empty name nothing can be decoded: damaged, no texts.
Decoded decode(const std::string& name, std::string_view bytes, bool useXor);

}  // namespace records
