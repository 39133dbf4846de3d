#pragma once
// Asks the maker's server, on a thread of its own, whether a newer version exists.
#include <functional>
#include <string>

// The newer version's text, or "" when asking the server failed.
using LatestVersionCallback = std::function<void(const std::string&)>;

class UpdaterService {
public:
    // Returns at once; the callback runs on the check's own thread, and only
    // when the request failed or a newer version exists.
    static void doCheckUpdatesAsync(const std::string& currentVersion, const LatestVersionCallback& onLatestVersion);
};
