#pragma once
// Descriptions of the hardware parameters the page shows, in English and Russian.

#include <string>

class KnowledgeBase {
public:
    // Query {"hwtype","pgroup","pname"}; lang 0 selects Russian, any other English.
    // Returns the description as UTF-16LE hexadecimal text (Utilities::String2Hex),
    // the empty text for a malformed query and "{}" when nothing is found.
    static std::string getParameterDescription(const std::string& query, int lang);
};
