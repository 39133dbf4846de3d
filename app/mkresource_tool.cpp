// Build tool: writes a resource of the etc folder (such as "version") in the
// program's record format, with the program's own cache store code.
//   talvoro-mkresource <folder> <name> <text>...
#include <cstdio>
#include <string>
#include <vector>

#include "app/cacheservice.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <folder> <name> <text>...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string name = argv[2];
    const std::vector<std::string> texts(argv + 3, argv + argc);
    CacheService::doWrite(name, texts, folder, false, true, true);
    // Read it back the way the program will, so a bad resource fails the build.
    if (CacheService::doRead(name, folder, false, true, true) != texts) {
        std::fprintf(stderr, "%s: could not write %s/%s\n", argv[0], folder.c_str(), name.c_str());
        return 1;
    }
    return 0;
}
