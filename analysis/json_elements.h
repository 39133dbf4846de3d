#pragma once
// Splits the text of a JSON array into the texts of its elements without
// building the array, so that a stored list of thousands of records can be
// read one record at a time (building the whole tree first would cost many
// times the text's size, and the allocator keeps that memory afterwards).
#include <string_view>
#include <vector>

namespace jsonelements {

// The element texts of a top-level JSON array (white space around the array
// and around each element cut off). False when the text is not one array:
// another value, an empty element, unbalanced brackets, an unterminated string
// or anything after the closing bracket. The elements themselves are not
// checked; parse each of them.
bool splitArray(std::string_view text, std::vector<std::string_view>& elements);

}  // namespace jsonelements
