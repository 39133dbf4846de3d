#include "hardware/reading_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<float> parseHexInteger(std::string_view digits, bool negative) {
    double value = 0;
    std::size_t count = 0;
    for (; count < digits.size() && hexDigit(digits[count]) >= 0; ++count) {
        value = value * 16 + hexDigit(digits[count]);
    }
    if (count == 0) return 0.0f;  // "0x" alone: the leading 0 is the number
    if (value > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(negative ? -value : value);
}

}  // namespace

std::optional<float> parseReading(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    text.remove_prefix(pos);

    bool negative = false;
    std::string_view unsignedPart = text;
    if (!unsignedPart.empty() && (unsignedPart.front() == '+' || unsignedPart.front() == '-')) {
        negative = unsignedPart.front() == '-';
        unsignedPart.remove_prefix(1);
        if (!unsignedPart.empty() && (unsignedPart.front() == '+' || unsignedPart.front() == '-')) return std::nullopt;
    }
    if (unsignedPart.size() >= 2 && unsignedPart[0] == '0' && (unsignedPart[1] == 'x' || unsignedPart[1] == 'X')) {
        return parseHexInteger(unsignedPart.substr(2), negative);
    }

    // from_chars accepts '-' but not '+', and would take "inf"/"nan"; the
    // finiteness test below drops those.
    float value = 0;
    const auto result = std::from_chars(unsignedPart.data(), unsignedPart.data() + unsignedPart.size(), value,
                                        std::chars_format::general);
    if (result.ec != std::errc()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    // from_chars hands back subnormal results, but they lie below the normal
    // float range (an underflow), which leaves the reading out like overflow.
    if (value != 0.0f && std::fabs(value) < std::numeric_limits<float>::min()) return std::nullopt;
    return negative ? -value : value;
}
