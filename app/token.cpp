// The LAN web server's access token: random bytes as lower-case hexadecimal.
#include <random>

#include "app/utilities.h"

namespace Utilities {

std::string doGenerateToken(int count) {
    std::random_device source("default");
    std::uniform_int_distribution<int> byte(0, 255);
    static const char hex[] = "0123456789abcdef";
    std::string token;
    if (count > 0) token.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        int value = byte(source);
        token += hex[value >> 4];
        token += hex[value & 0xF];
    }
    return token;
}

}  // namespace Utilities
