#pragma once
// Appends a text as a JSON string literal, byte for byte as nlohmann-json's
// compact dump writes it (invalid UTF-8 replaced by U+FFFD first). The web
// answers carry large documents as strings; writing them directly saves
// building and walking a JSON value for each request.
#include <cstddef>
#include <string>
#include <string_view>

namespace jsonwriter {

void AppendString(std::string& out, std::string_view text);
// The same without the quotes: the escaped bytes of the text.
void AppendEscaped(std::string& out, std::string_view text);
// The number of bytes AppendEscaped adds for the text.
std::size_t EscapedSize(std::string_view text);

}  // namespace jsonwriter
