#pragma once
// What a web server is told when it starts. A plain value.
#include <string>

struct InitContainer {
    bool firstStart = false;  // true only for the internal server on the program's first start
    std::string systemName;   // host name
    std::string localIP;      // dotted IPv4 address, or ""
    std::string version;      // program version
};
