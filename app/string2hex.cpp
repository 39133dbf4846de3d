// UTF-8 text to the UTF-16LE hexadecimal form the browser page decodes.
#include <iconv.h>

#include <vector>

#include "app/utilities.h"

namespace Utilities {

std::string String2Hex(const std::string& text, unsigned /*unused*/) {
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return {};

    std::vector<char> input(text.begin(), text.end());
    // UTF-16 takes at most two bytes per UTF-8 input byte, so four per byte plus four always
    // leaves room for the whole conversion.
    std::vector<char> output(4 * text.size() + 4, 0);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    std::size_t result = inLeft == 0 ? 0 : iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // Any invalid or incomplete sequence spoils the whole text.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return {};

    std::size_t produced = output.size() - outLeft;
    produced -= produced % 2;
    // A final zero unit (for example from a text ending in a NUL byte) is dropped from the hex
    // output.
    if (produced >= 2 && output[produced - 1] == 0 && output[produced - 2] == 0) produced -= 2;

    static const char hex[] = "0123456789ABCDEF";
    std::string hexText;
    hexText.reserve(produced * 2);
    // Each little-endian pair becomes one unit printed as four uppercase hex digits, high nibble
    // first: "A" gives bytes 41 00, unit 0x0041, text "0041".
    for (std::size_t i = 0; i + 1 < produced; i += 2) {
        unsigned unit = static_cast<unsigned char>(output[i]) | (static_cast<unsigned char>(output[i + 1]) << 8);
        hexText += hex[(unit >> 12) & 0xF];
        hexText += hex[(unit >> 8) & 0xF];
        hexText += hex[(unit >> 4) & 0xF];
        hexText += hex[unit & 0xF];
    }
    return hexText;
}

}  // namespace Utilities
