/*
 * Gives each test its own empty folder under the system temporary directory, named after the
 * running suite, test and process id. The folder and all its contents are removed when the object
 * is destroyed, and copying is disabled so two objects never delete the same folder.
 */
#pragma once
// A throw-away folder for tests that need a few files of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

class TempTree {
public:
    TempTree() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test the name is "tree"; slashes, as in parameterized test names,
        // become underscores so the name stays one path component.
        std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "tree";
        for (char& c : name)
            if (c == '/') c = '_';
        root_ = std::filesystem::temp_directory_path() / ("talvoro_hw_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& rel) const { return root_ / rel; }

    // Writes the text exactly (no newline added), creating folders on the way.
    std::filesystem::path write(const std::string& rel, const std::string& text) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }
    void symlink(const std::string& target, const std::string& rel) const {
        std::filesystem::create_directories((root_ / rel).parent_path());
        std::filesystem::create_symlink(target, root_ / rel);
    }

private:
    std::filesystem::path root_;
};

}  // namespace testutil
