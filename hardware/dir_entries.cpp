/*
 * Lists folders without throwing and sorts them by name, with digit runs compared by value.
 * listDirectory sorts with namesBefore; pathExists and startsWith are the small checks the
 * collectors use alongside it.
 */
#include "hardware/dir_entries.h"

#include <algorithm>

namespace storage_reader {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool namesBefore(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the digit runs by value: skip leading zeros, then the
            // longer run is larger, then the digits decide.
            std::size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            std::size_t ae = ai, be = bj;
            while (ae < a.size() && isDigit(a[ae])) ++ae;
            while (be < b.size() && isDigit(b[be])) ++be;
            // "hwmon2" and "hwmon10" match up to index 5; the runs "2" and "10" differ in length,
            // so "hwmon2" sorts first.
            if (ae - ai != be - bj) return ae - ai < be - bj;
            const int digits = a.compare(ai, ae - ai, b, bj, be - bj);
            if (digits != 0) return digits < 0;
            // Same value: the run with fewer leading zeros first.
            if (ae - i != be - j) return ae - i < be - j;
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // Once either name runs out, the one with fewer characters left sorts first; equal names give
    // false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

std::vector<DirEntry> listDirectory(const std::filesystem::path& dir) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return entries;
    const std::filesystem::directory_iterator end;
    while (it != end) {
        const std::filesystem::path& p = it->path();
        entries.push_back(DirEntry{p.filename().string(), p});
        // The error_code form of increment is used so that a failure ends the loop instead of
        // throwing.
        it.increment(ec);
        if (ec) break;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& x, const DirEntry& y) { return namesBefore(x.name, y.name); });
    return entries;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    // This overload reports a failure in ec, so an unreadable path counts as missing.
    return std::filesystem::exists(path, ec);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace storage_reader
