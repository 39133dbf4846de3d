#include "interface/updaterservice.h"

void UpdaterService::doCheckUpdatesAsync(const std::string& /*currentVersion*/,
                                         const LatestVersionCallback& /*onLatestVersion*/) {
    // The version request to the maker's server is not written yet; no check
    // runs and the callback is not raised.
}
