#pragma once
// JSON text as the program reads it from its own files and hands it on:
// bounded parsing (a stored document nested thousands deep would otherwise
// overflow the stack in every later copy of it) and UTF-8 repair for texts
// that come from drives, firmware, the journal or process names.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsontext {

// Deepest nesting of arrays and objects accepted in any stored document.
constexpr int kMaxDepth = 64;

// Parses text into out. False, with a short reason in error (never a quote of
// the input beyond a few bytes), when the text is not one JSON value or nests
// arrays and objects deeper than maxDepth. out is left unchanged on failure.
bool parse(std::string_view text, nlohmann::json& out, std::string* error = nullptr,
           int maxDepth = kMaxDepth);

// Nesting depth of the arrays and objects in a JSON text, counted without
// building it (brackets inside strings are skipped). Stops counting at limit + 1.
int nestingDepth(std::string_view text, int limit = kMaxDepth);

// The text with every maximal invalid UTF-8 byte run (a stray byte, a cut or
// overlong sequence, a surrogate) replaced by one U+FFFD; valid text is kept.
std::string validUtf8(const std::string& text);

// The text cut to at most limit bytes, ending before a UTF-8 character that
// the cut would split (it backs off over at most three continuation bytes; a
// text that is not UTF-8 there is simply cut at limit).
std::string cutAtCharacter(std::string text, std::size_t limit);

// Compact (indent -1) or indented text of a document; invalid UTF-8 in its
// strings is replaced by U+FFFD, so this never throws for bad bytes.
std::string dump(const nlohmann::json& document, int indent = -1);

}  // namespace jsontext
