// Hostile system trees: every kind of file of the fixture machines is replaced
// in turn by a FIFO, a folder, an empty file, binary bytes and a 20-digit
// number, and the hardware reader (storage inventory included) runs a full
// cycle over it. It must end (no blocked read), not crash, hand out valid JSON,
// and keep listing every disk: a file one disk cannot read costs that disk
// "unavailable" values, never the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "app/json_text.h"
#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "hardware/temp_tree.h"
#include "storage/inventory_fixture.h"

namespace {

namespace fs = std::filesystem;

// Ends the process when one step takes longer than the limit: a blocked read
// never returns, so there is nothing to unwind.
class Watchdog {
public:
    // Made before the console is captured: it reports on the real one.
    explicit Watchdog(std::chrono::seconds limit)
        : limit_(limit), console_(::dup(2)), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
        ::close(console_);
    }
    void step(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_);
        what_ = what;
        ++steps_;
        cv_.notify_one();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_);
        while (!stop_) {
            const long seen = steps_;
            if (!cv_.wait_for(lock, limit_, [&] { return stop_ || steps_ != seen; })) {
                const std::string text = "no progress within " + std::to_string(limit_.count()) + " s: " + what_ + "\n";
                if (::write(console_, text.data(), text.size()) < 0) {
                }
                std::_Exit(1);
            }
        }
    }
    std::chrono::seconds limit_;
    int console_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    long steps_ = 0;
    std::string what_;
    std::thread thread_;
};

// One file of each kind: files named alike (temp1_input, temp2_input; every
// cache level's "size") are read by the same code, so one of them stands for
// all. Digits are folded, and the parent folder's name counts where a name
// alone says little (block queue files, disk size and stat).
std::vector<fs::path> oneFileOfEachKind(const fs::path& root) {
    std::map<std::string, fs::path> byKind;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::string kind = it->path().parent_path().filename().string() + "/" + it->path().filename().string();
        for (char& c : kind)
            if (c >= '0' && c <= '9') c = 'N';
        byKind.emplace(kind, it->path());
    }
    std::vector<fs::path> files;
    for (const auto& [kind, path] : byKind) files.push_back(path);
    return files;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

enum class Hostile { Fifo, Folder, Empty, Binary, Number };

const char* nameOf(Hostile h) {
    switch (h) {
        case Hostile::Fifo: return "fifo";
        case Hostile::Folder: return "folder";
        case Hostile::Empty: return "empty";
        case Hostile::Binary: return "binary";
        case Hostile::Number: return "number";
    }
    return "";
}

void plant(const fs::path& path, Hostile h) {
    fs::remove_all(path);
    switch (h) {
        case Hostile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Hostile::Folder: fs::create_directory(path); break;
        case Hostile::Empty: writeBytes(path, ""); break;
        case Hostile::Binary: writeBytes(path, std::string("\x00\xff\xfe\x80 7\n\xc3(\x01\x7f{[\"", 14)); break;
        case Hostile::Number: writeBytes(path, "99999999999999999999\n"); break;  // 20 digits, past 64 bits
    }
}

// How many disks the cycle lists (their names are their models, which the
// hostile files change), and whether its list is valid JSON.
struct Cycle {
    int disks = 0;
    bool validJson = false;
};

// One full cycle of the reader: the clock moves on far enough for every tier
// and every storage part to be due again.
Cycle runCycle(HardwareReader& reader, clockseam::FakeClock& clock) {
    storage_test::resetStorageCaches();
    clock.advanceMs(24LL * 3600 * 1000);
    const auto info = reader.getHardwareInfo();
    Cycle cycle;
    const std::string text = jsontext::dump(info.data);
    nlohmann::json back;
    cycle.validJson = info.data.is_array() && jsontext::validUtf8(text) == text && jsontext::parse(text, back);
    for (const auto& device : info.data)
        if (device.value("type", "") == "Storage") ++cycle.disks;
    return cycle;
}

struct SweepCase {
    const char* tree;
    Hostile hostile;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.tree << "/" << nameOf(c.hostile); }

class HostileTree : public testing::TestWithParam<SweepCase> {};

TEST_P(HostileTree, EveryKindOfFileEndsWithValidJsonAndEveryDisk) {
    testutil::TempTree scratch;
    const fs::path root = scratch.path("root");
    fs::copy(fs::path(TALVORO_FIXTURES_DIR) / GetParam().tree, root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    rootfs::ScopedRoot scoped(root.string());
    Watchdog watchdog(std::chrono::seconds(30));
    // The collectors' log lines would bury the result; failures are gathered
    // and reported once the console is back.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<std::string> failures;

    clockseam::FakeClock clock;
    HardwareReader reader;
    const Cycle intact = runCycle(reader, clock);
    if (!intact.validJson || intact.disks == 0) failures.push_back("the intact tree gives no disks or bad JSON");
    const std::vector<fs::path> files = oneFileOfEachKind(root);
    for (const fs::path& file : files) {
        const std::string original = slurp(file);
        const std::string what = file.lexically_relative(root).string() + " as " + nameOf(GetParam().hostile);
        watchdog.step(what);
        plant(file, GetParam().hostile);
        const Cycle cycle = runCycle(reader, clock);
        if (!cycle.validJson) failures.push_back(what + ": invalid JSON");
        if (cycle.disks != intact.disks)
            failures.push_back(what + ": " + std::to_string(cycle.disks) + " disks instead of " +
                               std::to_string(intact.disks));
        fs::remove_all(file);
        writeBytes(file, original);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, HostileTree,
    testing::Values(SweepCase{"reader/machine", Hostile::Fifo}, SweepCase{"reader/machine", Hostile::Folder},
                    SweepCase{"reader/machine", Hostile::Empty}, SweepCase{"reader/machine", Hostile::Binary},
                    SweepCase{"reader/machine", Hostile::Number}, SweepCase{"storage/tree", Hostile::Fifo},
                    SweepCase{"storage/tree", Hostile::Folder}, SweepCase{"storage/tree", Hostile::Empty},
                    SweepCase{"storage/tree", Hostile::Binary}, SweepCase{"storage/tree", Hostile::Number}),
    [](const testing::TestParamInfo<SweepCase>& info) {
        return std::string(info.param.tree[0] == 'r' ? "machine_" : "storage_") + nameOf(info.param.hostile);
    });

}  // namespace

namespace {

// A link loop beside a disk's partitions and a size that is a folder: that
// disk reads "unavailable" where it must, the partitions it has are still
// found, and every other disk is listed as usual.
TEST(HostileDiskFolder, OneDisksOddEntriesCostOnlyThatDisksValues) {
    testutil::TempTree scratch;
    const fs::path root = scratch.path("root");
    fs::copy(fs::path(TALVORO_FIXTURES_DIR) / "storage/tree", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    rootfs::ScopedRoot scoped(root.string());
    storage_test::resetStorageCaches();
    const storage_reader::StorageCollectorOptions options{30000, 10000, 120000, 30000};
    const std::vector<storage_reader::DeviceInfo> intact = storage_reader::collectAllDeviceInfo(options);
    ASSERT_GE(intact.size(), 2u);
    const std::string sda = (fs::canonical(root / "sys/block/sda")).string();
    fs::create_symlink("loop", sda + "/loop");  // a link to itself
    fs::remove(sda + "/size");
    fs::create_directory(sda + "/size");

    storage_test::resetStorageCaches();
    std::vector<storage_reader::DeviceInfo> odd;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(odd = storage_reader::collectAllDeviceInfo(options));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(odd.size(), intact.size());
    for (std::size_t i = 0; i < odd.size(); ++i) {
        const bool changed = odd[i].name == "sda";
        EXPECT_EQ(odd[i].name, intact[i].name);
        EXPECT_EQ(storage_reader::getParameterValue(odd[i], "capacity.total_bytes") == "unavailable",
                  changed || storage_reader::getParameterValue(intact[i], "capacity.total_bytes") == "unavailable")
            << odd[i].name;
        EXPECT_EQ(storage_reader::getParameterValue(odd[i], "device.partitions"),
                  storage_reader::getParameterValue(intact[i], "device.partitions"))
            << odd[i].name;
    }
}

}  // namespace
