#include "hardware/collector_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>

#include "app/text_file.h"

namespace storage_reader {

namespace {

bool readWholeFile(const std::filesystem::path& path, std::string& out) {
    return textfile::readWhole(path.string(), out);
}

}  // namespace

std::string trim(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    const char* ws = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

std::string readTextFile(const std::filesystem::path& path) {
    std::string content;
    if (!readWholeFile(path, content)) return std::string();
    return trim(std::move(content));
}

}  // namespace storage_reader

namespace storage_reader {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal integer from the start of text (leading white space and a sign allowed,
// trailing text ignored), within the 32-bit signed range.
bool parseLeadingInt32(const std::string& text, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 2147483648LL) return false;  // out of range; stop before it can overflow
    }
    if (i == firstDigit) return false;
    if (negative) v = -v;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    value = v;
    return true;
}

}  // namespace

void addFileIfExists(DeviceInfo& device, const std::string& key, const std::filesystem::path& path) {
    std::string text = readTextFile(path);
    device.setParameter(key, text.empty() ? kUnavailable : text);
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::string content;
    if (!readWholeFile(path, content) || content.empty()) return lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.emplace_back(content, start);
            break;
        }
        lines.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return lines;
}

std::map<std::string, std::string> parseKeyValueFile(const std::filesystem::path& path, char separator) {
    std::map<std::string, std::string> values;
    for (const std::string& line : readLines(path)) {
        const std::size_t at = line.find(separator);
        if (at == std::string::npos) continue;
        values.emplace(trim(line.substr(0, at)), trim(line.substr(at + 1)));  // emplace keeps the first
    }
    return values;
}

std::string getMapValue(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

void parsePressureFile(DeviceInfo& device, const std::filesystem::path& path, const std::string& firstPrefix,
                       const std::string& otherPrefix) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    bool first = true;
    for (const std::string& line : readLines(path)) {
        const std::string& prefix = first ? firstPrefix : otherPrefix;
        first = false;
        std::size_t pos = 0;
        bool nameWord = true;
        while (pos < line.size()) {
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            if (pos >= line.size()) break;
            std::size_t end = pos;
            while (end < line.size() && !isBlank(line[end])) ++end;
            if (nameWord) {
                nameWord = false;  // "some" / "full": the line's prefix decides instead
            } else {
                const std::size_t eq = line.find('=', pos);
                if (eq != std::string::npos && eq < end)
                    device.setParameter(prefix + "." + normalizeName(line.substr(pos, eq - pos)),
                                        line.substr(eq + 1, end - eq - 1));
            }
            pos = end;
        }
    }
}

std::vector<std::string> expandCpuRangeList(const std::string& text) {
    // Kernel processor numbers stay far below this; a wider range or a longer
    // list is garbage and must not cost unbounded time or memory.
    constexpr std::int64_t kMaxExpanded = 65536;
    // Every entry counts against the bound, single numbers too; the part of
    // the text that does not fit is kept as it stands, as one last entry.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::size_t pieceStart = start;
        const std::string piece = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        const auto keepTheRest = [&] { out.push_back(trim(text.substr(pieceStart))); };
        if (static_cast<std::int64_t>(out.size()) >= kMaxExpanded) {
            keepTheRest();
            break;
        }
        const std::size_t dash = piece.find('-');
        if (dash == std::string::npos) {
            out.push_back(piece);
            continue;
        }
        std::int64_t a = 0;
        std::int64_t b = 0;
        if (!parseLeadingInt32(piece.substr(0, dash), a) || !parseLeadingInt32(piece.substr(dash + 1), b)) {
            out.push_back(piece);
            continue;
        }
        if (b < a) continue;
        if (b - a + 1 > kMaxExpanded - static_cast<std::int64_t>(out.size())) {
            keepTheRest();  // too wide to be real
            break;
        }
        for (std::int64_t n = a; n <= b; ++n) out.push_back(std::to_string(n));
    }
    return out;
}

std::string formatPercent(double value) {
    if (!(value >= 0.0) || value > 1e15) return kUnavailable;  // negative, NaN or absurd
    if (value == 0.0) value = 0.0;  // a negative zero is zero, not "-0.00"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::uint16_t parseHex16(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        // "0x" only counts as a prefix when a digit follows; "0xg" reads as 0.
        i += 2;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        if (value > (UINT64_MAX >> 4)) return 0;  // does not fit in 64 bits
        value = (value << 4) | static_cast<std::uint64_t>(d);
        ++digits;
    }
    if (digits == 0) return 0;
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

}  // namespace storage_reader
