#pragma once
// The fixture machine of the reader's tests, and a writable copy of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "hardware/temp_tree.h"

namespace readertest {

inline std::string machineRoot() { return TALVORO_FIXTURES_DIR "/reader/machine"; }

// A copy of the fixture machine (symbolic links kept as links) that a test may change.
class MachineCopy {
public:
    MachineCopy() {
        std::filesystem::copy(machineRoot(), tree_.path("machine"),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    std::string root() const { return tree_.path("machine").string(); }
    void write(const std::string& systemPath, const std::string& text) const { tree_.write("machine" + systemPath, text); }
    void remove(const std::string& systemPath) const { std::filesystem::remove_all(tree_.path("machine" + systemPath)); }

private:
    testutil::TempTree tree_;
};

// Output of a shell command; empty when it cannot be run.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

inline bool haveLspci() { return std::system("command -v lspci >/dev/null 2>&1") == 0; }

// lspci pointed at the sysfs tree under root (the real one for "/").
inline std::string lspci(const std::string& root, const std::string& options) {
    std::string cmd = "lspci -A linux-sysfs -O hwdb.disable=1";
    if (root != "/") cmd += " -O sysfs.path=" + root + "/sys/bus/pci";
    return commandOutput(cmd + " " + options + " 2>/dev/null");
}

}  // namespace readertest
