#pragma once
// Writes fake /proc trees for the process reader's tests and benchmarks: one
// folder per process with stat, status, io and an exe link, as the kernel
// lays them out. Large trees are made at run time instead of committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace proc_tree {

struct FakeProcess {
    std::uint32_t pid = 0;
    std::string name = "proc";
    char state = 'S';
    std::uint32_t ppid = 1;
    std::uint64_t utime = 0;  // clock ticks
    std::uint64_t stime = 0;
    std::uint64_t startTicks = 0;
    std::uint32_t uid = 1000;
    std::uint64_t rssKB = 1000;
    std::uint64_t rchar = 0, wchar = 0, syscr = 0, syscw = 0;
    std::string exe;  // no link when empty
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void writeUptime(const std::string& root, const std::string& text) {
    std::filesystem::create_directories(root + "/proc");
    writeFile(root + "/proc/uptime", text);
}

// Writes (or rewrites) one process's files.
inline void writeProcess(const std::string& root, const FakeProcess& p) {
    const std::filesystem::path dir = root + "/proc/" + std::to_string(p.pid);
    std::filesystem::create_directories(dir);
    char stat[512];
    std::snprintf(stat, sizeof stat,
                  "%u (%s) %c %u %u %u 0 -1 4194560 %llu 0 %llu 0 %llu %llu 0 0 20 0 1 0 %llu 10000 250 "
                  "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0\n",
                  p.pid, p.name.c_str(), p.state, p.ppid, p.pid, p.pid, 100ULL + p.pid, 1ULL,
                  static_cast<unsigned long long>(p.utime), static_cast<unsigned long long>(p.stime),
                  static_cast<unsigned long long>(p.startTicks));
    writeFile(dir / "stat", stat);
    writeFile(dir / "status", "Name:\t" + p.name + "\nState:\tS (sleeping)\nUid:\t" + std::to_string(p.uid) + "\t" +
                                  std::to_string(p.uid) + "\t0\t0\nVmSize:\t  20000 kB\nVmRSS:\t " +
                                  std::to_string(p.rssKB) + " kB\nVmSwap:\t       0 kB\nThreads:\t1\n"
                                  "voluntary_ctxt_switches:\t5\nnonvoluntary_ctxt_switches:\t1\n");
    writeFile(dir / "io", "rchar: " + std::to_string(p.rchar) + "\nwchar: " + std::to_string(p.wchar) +
                              "\nsyscr: " + std::to_string(p.syscr) + "\nsyscw: " + std::to_string(p.syscw) +
                              "\nread_bytes: 0\nwrite_bytes: 0\ncancelled_write_bytes: 0\n");
    std::error_code ec;
    std::filesystem::remove(dir / "exe", ec);
    if (!p.exe.empty()) std::filesystem::create_symlink(p.exe, dir / "exe", ec);
}

inline void removeProcess(const std::string& root, std::uint32_t pid) {
    std::error_code ec;
    std::filesystem::remove_all(root + "/proc/" + std::to_string(pid), ec);
}

// Gives a process a few open descriptors (a device, a socket, a pipe) and,
// when drm is set, one DRM render node with its usage statistics.
inline void writeDescriptors(const std::string& root, std::uint32_t pid, bool drm) {
    const std::filesystem::path dir = root + "/proc/" + std::to_string(pid);
    std::filesystem::create_directories(dir / "fd");
    std::filesystem::create_directories(dir / "fdinfo");
    const char* targets[] = {"/dev/null", "socket:[4242]", "pipe:[777]"};
    std::error_code ec;
    for (int fd = 0; fd < 3; ++fd) {
        std::filesystem::create_symlink(targets[fd], dir / "fd" / std::to_string(fd), ec);
        writeFile(dir / "fdinfo" / std::to_string(fd), "pos:\t0\nflags:\t02\nmnt_id:\t15\n");
    }
    if (!drm) return;
    std::filesystem::create_symlink("/dev/dri/renderD128", dir / "fd" / "7", ec);
    writeFile(dir / "fdinfo" / "7",
              "pos:\t0\nflags:\t02100002\nmnt_id:\t24\ndrm-driver:\tamdgpu\ndrm-client-id:\t" + std::to_string(pid) +
                  "\ndrm-memory-vram:\t" + std::to_string(pid % 500) + " MiB\ndrm-memory-gtt:\t12 MiB\n"
                  "drm-engine-gfx:\t" + std::to_string(1000000ULL * pid) + " ns\ndrm-engine-compute:\t0 ns\n");
}

// count processes with pids firstPid.., a few executables shared between them;
// with descriptors, every process gets some and every tenth a DRM node.
inline void writeTree(const std::string& root, std::uint32_t firstPid, std::uint32_t count,
                      bool descriptors = false) {
    writeUptime(root, "50000.00 100000.00\n");
    if (descriptors) std::filesystem::create_directories(root + "/dev/dri");
    for (std::uint32_t i = 0; i < count; ++i) {
        FakeProcess p;
        p.pid = firstPid + i;
        p.name = "app" + std::to_string(i % 40);
        p.exe = "/usr/bin/" + p.name;
        p.utime = 1000 + i;
        p.startTicks = 100 * i;
        p.uid = 1000 + i % 3;
        writeProcess(root, p);
        if (descriptors) writeDescriptors(root, p.pid, i % 10 == 0);
    }
}

}  // namespace proc_tree
