#pragma once
// Finds one member of a JSON object in its text without building the document:
// a history query reads one parameter out of up to 1,440 minute records, each
// holding every parameter of the machine, so parsing them whole would dominate
// the query. Values that are passed over are only bracket-matched.
#include <string>
#include <string_view>

namespace jsonscan {

// The key as it appears in a compact document: quoted and escaped the way the
// JSON library writes it (invalid UTF-8 replaced), so raw keys compare equal.
std::string quotedKey(const std::string& key);

// The text of the value stored under quotedKey (a quotedKey() result) in the
// object that `object` begins with. Empty when `object` is not an object, has
// no such member, or is cut or malformed before the member is found.
std::string_view findMember(std::string_view object, std::string_view quotedKey);

// The value of quotedKey when it is the object's last member and holds a
// string without escapes (the form of a record's "time" and "date"); empty
// otherwise. Looks only at the end of the text, so it never passes over the
// members before it.
std::string_view findLastStringMember(std::string_view object, std::string_view quotedKey);

// The text from the value of quotedKey to the end of `object`, without
// finding where that value ends: enough to look up a member inside it.
std::string_view findMemberOpen(std::string_view object, std::string_view quotedKey);

// Printable ASCII without quote or backslash: a text that JSON writes as it is.
bool isPlainText(std::string_view text);

// True for a compact object of plain keys and JSON numbers only ({"a":1,"b":-2.5e3}),
// the form in which the history stores every parameter: such a text is valid
// JSON and reads as the library would write it, so it can be passed on unparsed.
bool isCompactNumberObject(std::string_view text);

// findMember for several keys in one pass over the object: values[i] receives
// the value of quotedKeys[i] (empty when absent).
void findMembers(std::string_view object, const std::string_view* quotedKeys, std::string_view* values,
                 std::size_t count);

}  // namespace jsonscan
