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

// Random access to the bytes of a record file, for the decoder that passes
// over damage.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at the offset; false when they cannot be read.
    virtual bool readAt(std::uint64_t at, char* into, std::size_t n) = 0;
};

// A memory block as a RandomSource.
class MemoryRandomSource : public RandomSource {
public:
    explicit MemoryRandomSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t at, char* into, std::size_t n) override;

private:
    std::string_view bytes_;
};

struct JsonDecodeResult {
    std::size_t damagedPlaces = 0;  // places where a record could not be read where it should start
    std::uint64_t lostBytes = 0;    // bytes passed over that held no readable record
    std::size_t recovered = 0;      // records whose length field alone was damaged, read all the same
    bool damaged() const { return damagedPlaces > 0; }
};

// Decodes a record file whose every text is one JSON object or array (the
// cache entries), handing each text to the visitor (which may move it away and
// returns false to stop). Unlike decodeEach it does not stop at damage. In an
// entry whose first record opens an object or array, a record is taken when
// its text is an object or array that closes exactly at its last byte; a
// record whose length runs past the end, a zero-length record, or a text that
// does not close at its end is damage. When a record whose text `valid`
// accepts starts inside what such a record claims, or no whole record follows
// it, its length field is damaged: the decoder looks byte by byte past its
// start for the next place where a whole record begins whose text `valid`
// accepts, then goes on from there; when the bytes between are on their own a
// text `valid` accepts (only the length field was hit), that record is kept
// too. Otherwise only its text is bad and it is visited as it is. An
// entry of other texts is read as decodeEach reads it (zero-length records
// skipped), passing over records that run past the end. Texts are cut at their
// first zero byte. An empty name decodes nothing. onDamage, when given, hears
// of every damaged stretch [from, to) before the record found behind it is
// visited, with the text kept from it (or null).
// The visitor hears where each record lies, [from, to) in the file; rewrite
// is true for a record read past a damaged length field, whose bytes cannot
// be copied as they are.
struct RecordSpan {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool rewrite = false;
};
using RecordVisitor = std::function<bool(std::string& text, const RecordSpan& span)>;
using DamageSink = std::function<void(std::uint64_t from, std::uint64_t to, const std::string* recovered)>;
JsonDecodeResult decodeJsonRecords(const std::string& name, RandomSource& source,
                                   const std::function<bool(std::string_view)>& valid, const RecordVisitor& visit,
                                   const DamageSink& onDamage = nullptr);

}  // namespace records
