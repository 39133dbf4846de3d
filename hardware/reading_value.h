#pragma once
// Turning a collected reading text into the number the parameter list holds.
#include <optional>
#include <string_view>

// Reads a 32-bit number from the start of the text; the rest is ignored
// ("12.5 kB" gives 12.5, "12abc" gives 12). Leading white space and a sign are
// allowed. Texts beginning "0x" or "0X" (after the sign) are hexadecimal
// integers, since sysfs writes flag words and ids that way ("0x12" gives 18);
// every other text is decimal ("1e3" gives 1000). Nothing is returned when no
// digit can be read, the number is beyond the 32-bit float range (overflow, or
// underflow to zero or to a subnormal), or it is NaN or infinite: such a reading is left out rather
// than published as null.
std::optional<float> parseReading(std::string_view text);
