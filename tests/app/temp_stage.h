#pragma once
// A throw-away installed layout (bin/, cache/, etc/) that the program's folder
// functions point at for the life of a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/utilities.h"

namespace talvoro_test {

inline std::string makeTempDir(const char* prefix = "talvoro-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Polls pred every 10 ms until it holds or timeoutMs have passed; its last answer.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Standard output of a shell command (tests pass only fixed texts of their own).
inline std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Settings that switch the update check off, so that a controller or program
// started by a test never asks the maker's server for the latest version.
inline void writeOfflineSettings(const std::string& cacheDir) {
    std::filesystem::create_directories(cacheDir);
    spit(cacheDir + "/settings", "{\n    \"app_settings\": {\n        \"auto_update\": 0\n    }\n}\n");
}

class TempStage {
public:
    explicit TempStage(bool withCache = true)
        : root_(makeTempDir()), appPath_(root_ + "/bin/talvoro") {
        std::filesystem::create_directories(root_ + "/bin");
        std::filesystem::create_directories(root_ + "/etc");
        if (withCache) std::filesystem::create_directories(root_ + "/cache");
        scoped_ = new Utilities::ScopedAppPath(appPath_);
    }
    ~TempStage() {
        delete scoped_;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempStage(const TempStage&) = delete;
    TempStage& operator=(const TempStage&) = delete;

    const std::string& root() const { return root_; }
    std::string cacheDir() const { return root_ + "/cache"; }
    std::string etcDir() const { return root_ + "/etc"; }
    std::string logText() const { return slurp(cacheDir() + "/log"); }
    // Switches the update check off for controllers started in this layout.
    void writeOfflineSettings() const { talvoro_test::writeOfflineSettings(cacheDir()); }

private:
    std::string root_;
    std::string appPath_;
    Utilities::ScopedAppPath* scoped_;
};

}  // namespace talvoro_test
