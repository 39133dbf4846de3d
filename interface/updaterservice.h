#pragma once
// Asks the maker's server, on a thread of its own, whether a newer version
// exists, and downloads the installer of the latest version.
#include <functional>
#include <string>

// The newer version's text, or "" when asking the server failed.
using LatestVersionCallback = std::function<void(const std::string&)>;
// "" when the installer was downloaded, else "error_" + the result code.
using InstallResultCallback = std::function<void(const std::string&)>;

class UpdaterService {
public:
    static constexpr const char* InstallerPath = "/repository/products/talvoro/TalvoroSetup.exe";
    static constexpr const char* InstallerName = "TalvoroSetup.exe";

    // Returns at once; the callback runs on the check's own thread, and only
    // when the request failed or a newer version exists. A check still running
    // from an earlier call is stopped first.
    static void doCheckUpdatesAsync(const std::string& currentVersion, const LatestVersionCallback& onLatestVersion);

    // Returns at once; downloads the installer into the etc folder on a thread
    // of its own and reports through the callback. An install still running
    // from an earlier call is stopped first.
    static void doInstallLatestVersionAsync(const InstallResultCallback& onInstallResult);

    // Stops the running check and install (their requests end at once, their
    // callbacks are not called) and waits for their threads. Safe to call at
    // any time, also when nothing runs; the program calls it when it ends.
    static void doStop();

    // True when latest is a newer dotted version than current: pieces compare
    // as numbers, index by index, up to the shorter list; a piece that is no
    // number logs "Error checking version:" and counts as equal.
    static bool isNewerVersion(const std::string& current, const std::string& latest);
};
