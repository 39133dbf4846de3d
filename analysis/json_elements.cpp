#include "analysis/json_elements.h"

namespace jsonelements {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool splitArray(std::string_view text, std::vector<std::string_view>& elements) {
    elements.clear();
    text = trimmed(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    const std::string_view body = trimmed(text.substr(1, text.size() - 2));
    if (body.empty()) return true;

    std::size_t start = 0;
    long depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || (!inString && depth == 0 && body[i] == ',')) {
            if (inString || depth != 0) return false;
            const std::string_view element = trimmed(body.substr(start, i - start));
            if (element.empty()) return false;
            elements.push_back(element);
            start = i + 1;
            continue;
        }
        const char c = body[i];
        if (inString) {
            if (c == '\\') {
                // The escaped character cannot end the string; a backslash
                // that is the body's last byte leaves the string unterminated.
                if (++i == body.size()) return false;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // The array's own closing bracket was cut off, so this one belongs
            // to an element; one too many closes the array early.
            if (--depth < 0) return false;
        }
    }
    return true;
}

}  // namespace jsonelements
