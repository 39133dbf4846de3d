/*
 * Splits kernel text lines into words and reads decimal words as unsigned 64-bit numbers; the two
 * helpers are independent and share no state.
 */
#include "hardware/text_words.h"

#include <charconv>

namespace storage_reader {

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos) break;
        // Space, tab, carriage return and newline all separate words, and a run of them yields no
        // empty word, so "a \t b\n" gives {"a", "b"}.
        std::size_t end = line.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) end = line.size();
        words.emplace_back(line, start, end - start);
        pos = end;
    }
    return words;
}

bool parseUnsigned64(const std::string& word, std::uint64_t& value) {
    if (word.empty() || word[0] < '0' || word[0] > '9') return false;
    const char* first = word.data();
    const char* last = first + word.size();
    const auto result = std::from_chars(first, last, value);
    // Overflow and trailing characters both fail: "12k" is rejected, while "0012" gives 12.
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace storage_reader
