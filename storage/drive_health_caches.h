#pragma once
// Pruning of the per-device caches of the two drive-health readers.
#include <algorithm>
#include <string>
#include <vector>

namespace storage_reader {

void forgetSmartCacheEntries(const std::vector<std::string>& listedIds);
void forgetNvmeCacheEntries(const std::vector<std::string>& listedIds);

// Erases every entry of a map keyed by device node whose key is not listed.
template <typename Map>
void forgetUnlisted(Map& cache, const std::vector<std::string>& listedIds) {
    for (auto it = cache.begin(); it != cache.end();) {
        if (std::find(listedIds.begin(), listedIds.end(), it->first) == listedIds.end())
            it = cache.erase(it);
        else
            ++it;
    }
}

}  // namespace storage_reader
