#pragma once
// HTTPS client of the maker's server (libcurl). Static operations over
// process-wide client settings made once at start-up.
#include <string>

class ServerInterface {
public:
    // Initialises libcurl and the client settings; always true.
    static bool doInitInterface(const std::string& appFolder, const std::string& version);

    static std::string getUserAgent();
    static std::string getCertPathAPI();
    static std::string getCertPathRepository();
};
