// talvoro-hwdump: runs the hardware reader's cycles against the real system or
// a folder that holds a copy of /proc and /sys, and prints what each cycle
// would publish. A diagnostic for developers; not installed as a service.
//
//   talvoro-hwdump [--root DIR] [--cycles N] [--storage]
//
// Each cycle prints one line of JSON:
//   {"cycle":1,"hardware":[...],"parameter_count":57,"updated_count":0}
// Cycles start at least one second apart. --storage prints the storage
// inventory's records ("=== /dev/sda ===" and "key: value" lines) first.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "storage/storage_info.h"

namespace {

int usage(const std::string& problem) {
    std::cerr << "talvoro-hwdump: " << problem << "\n"
              << "usage: talvoro-hwdump [--root DIR] [--cycles N] [--storage]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = "/";
    long cycles = 1;
    bool storage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg == "--cycles" && i + 1 < argc) {
            char* end = nullptr;
            cycles = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || cycles < 1 || cycles > 1000000) {
                return usage("--cycles wants a whole number of at least 1");
            }
        } else if (arg == "--storage") {
            storage = true;
        } else if (arg == "--help" || arg == "-h") {
            usage("prints the hardware parameter list of each reader cycle as JSON");
            return 0;
        } else {
            return usage("unknown argument " + arg);
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return usage("no such folder: " + root);
    rootfs::setRoot(root);

    if (storage) {
        try {
            storage_reader::printAllParameters(
                storage_reader::collectAllDeviceInfo(storage_reader::StorageCollectorOptions{}), std::cout);
        } catch (const std::exception& e) {
            std::cerr << "talvoro-hwdump: storage inventory failed: " << e.what() << "\n";
        }
    }

    HardwareReader reader;
    auto nextStart = std::chrono::steady_clock::now();
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        std::this_thread::sleep_until(nextStart);
        nextStart = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        const auto info = reader.getHardwareInfo();
        const nlohmann::json out = {{"cycle", cycle},
                                    {"updated_count", info.updatedCount},
                                    {"parameter_count", info.parameterCount},
                                    {"hardware", info.data}};
        std::cout << out.dump() << std::endl;
    }
    return 0;
}
