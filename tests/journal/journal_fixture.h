#pragma once
// Journals for tests: export-format texts (committed under
// tests/fixtures/journal/ or built here) turned into journal files with
// systemd-journal-remote, and journalctl as the oracle on the same files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/temp_stage.h"

namespace talvoro_test {

inline const char* journalRemote() { return "/lib/systemd/systemd-journal-remote"; }

inline std::string fixtureExport(const std::string& name) {
    return slurp(std::string(TALVORO_FIXTURES_DIR) + "/journal/" + name);
}

// Builds journal export text. Fields given as (name, value); values with a
// line feed or bytes below 0x20 are written in the binary form.
class ExportText {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit ExportText(std::uint64_t firstUsec = 1765100000000000ull) : usec_(firstUsec) {}

    ExportText& entry(const Fields& fields) {
        usec_ += 1000;
        monotonic_ += 1000;
        text_ += "__REALTIME_TIMESTAMP=" + std::to_string(usec_) + "\n";
        text_ += "__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic_) + "\n";
        text_ += "_BOOT_ID=6b1f3c2d9a8e4f7b8c5d2e1f0a9b8c7d\n";
        for (const auto& field : fields) add(field.first, field.second);
        text_ += "\n";
        return *this;
    }
    // One entry of a source at a priority.
    ExportText& entry(const std::string& source, int priority, const std::string& message) {
        return entry({{"SYSLOG_IDENTIFIER", source}, {"PRIORITY", std::to_string(priority)}, {"MESSAGE", message}});
    }
    ExportText& raw(const std::string& text) {
        text_ += text;
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    void add(const std::string& name, const std::string& value) {
        bool binary = false;
        for (unsigned char c : value) binary = binary || c < 0x20;
        if (!binary) {
            text_ += name + "=" + value + "\n";
            return;
        }
        text_ += name + "\n";
        std::uint64_t length = value.size();
        for (int i = 0; i < 8; ++i) text_ += static_cast<char>((length >> (8 * i)) & 0xFF);
        text_ += value + "\n";
    }

    std::string text_;
    std::uint64_t usec_;
    std::uint64_t monotonic_ = 1000000;
};

// Writes a journal file from export text (appends when the file exists); true on success.
inline bool writeJournal(const std::string& path, const std::string& exportText) {
    const std::string command = std::string(journalRemote()) + " -o '" + path + "' - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    const bool written = std::fwrite(exportText.data(), 1, exportText.size(), pipe) == exportText.size();
    return ::pclose(pipe) == 0 && written;
}

inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// journalctl -o json over the file, one document per entry, oldest first.
// extra: further journalctl arguments (matches, --after-cursor, -n).
inline std::vector<nlohmann::json> journalctlJson(const std::string& path, const std::string& extra = "") {
    std::vector<nlohmann::json> entries;
    const std::string out =
        runCommand("journalctl --no-pager -q -o json --file '" + path + "' " + extra + " 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) entries.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return entries;
}

// A folder that holds journal files for one test and removes them after.
class JournalDir {
public:
    JournalDir() : dir_(makeTempDir("talvoro-journal-")) {}
    ~JournalDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    JournalDir(const JournalDir&) = delete;
    JournalDir& operator=(const JournalDir&) = delete;
    const std::string& path() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace talvoro_test
