#include "app/cacheservice.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/file_io.h"
#include "app/record_codec.h"
#include "app/utilities.h"

namespace {

// The store's lines use verbosity 1: its information lines never appear,
// its errors and warnings always do.
constexpr int kVerbosity = 1;

std::string recordFilePath(const std::string& name, const std::string& folder, bool hashName, bool absolute) {
    const std::string fileName = hashName ? Utilities::MD5Compute(name) : name;
    if (absolute) return folder + "/" + fileName;
    return Utilities::AppDir() + "/../" + folder + "/" + fileName;
}

void logError(const std::vector<std::string>& parts) { Utilities::Log("cache", parts, Utilities::LogError, kVerbosity); }

// Reads a record file record by record, bounded by the file's size.
class FileSource : public records::ByteSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {
        struct stat st {};
        if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            remaining_ = static_cast<std::size_t>(st.st_size);
        }
        std::setvbuf(file_, nullptr, _IOFBF, 65536);
    }
    std::size_t remaining() const override { return remaining_; }
    bool read(char* into, std::size_t n) override {
        if (n > remaining_) return false;
        const std::size_t got = std::fread(into, 1, n, file_);
        remaining_ = got == n ? remaining_ - n : 0;
        return got == n;
    }

private:
    std::FILE* file_;
    std::size_t remaining_ = 0;
};

std::vector<std::string> readRecordFile(const std::string& name, const std::string& path, bool useXor) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return {};  // missing entry: no value, nothing to report
    FileSource source(file);
    records::Decoded decoded = records::decode(name, source, useXor);
    std::fclose(file);
    if (decoded.damaged) {
        Utilities::Log("cache", {"Damaged cache file, its cut or overlong record was dropped:", name, path},
                       Utilities::LogWarning, kVerbosity);
    }
    return std::move(decoded.texts);
}

}  // namespace

std::string CacheService::getCacheEntryPath(const std::string& name) {
    return Utilities::ResDir() + Utilities::MD5Compute(name);
}

void CacheService::doWrite(const std::string& name, const std::vector<std::string>& lines, const std::string& folder,
                           bool hashName, bool useXor, bool absolute) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Write", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    std::string bytes;
    if (!records::encode(name, lines, useXor, bytes)) {
        logError({"Error writing cache file:", name, "(empty name or a text of 4 GiB or more)"});
        return;
    }
    std::string error;
    if (!file_io::replace(path, bytes, &error)) logError({"Error writing cache file:", name, error});
}

std::vector<std::string> CacheService::doRead(const std::string& name, const std::string& folder, bool hashName,
                                              bool useXor, bool absolute) {
    const std::string path = recordFilePath(name, folder, hashName, absolute);
    if (hashName) Utilities::Log("cache", {"Read", name, Utilities::MD5Compute(name)}, Utilities::LogInfo, kVerbosity);
    return readRecordFile(name, path, useXor);
}

void CacheService::doCacheWrite(const std::string& name, const std::vector<std::string>& lines) {
    doWrite(name, lines, "cache", true, true, false);
}

std::vector<std::string> CacheService::doCacheRead(const std::string& name) {
    return doRead(name, "cache", true, true, false);
}

void CacheService::doCacheWriteA(const std::string& name, const std::vector<std::string>& lines) {
    std::string bytes;
    if (!records::encode(name, lines, true, bytes)) {
        logError({"Error appending to cache file:", name, "(empty name or a text of 4 GiB or more)"});
        return;
    }
    std::string error;
    if (!file_io::append(getCacheEntryPath(name), bytes, &error)) logError({"Error appending to cache file:", name, error});
}

void CacheService::doCacheDelete(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(getCacheEntryPath(name), ec);  // a missing file is no error
    if (ec) logError({"Error deleting cache file", name, ec.message()});
}

void CacheService::doWriteText(const std::string& path, const std::string& text) {
    std::string error;
    if (file_io::replace(path, text, &error)) {
        Utilities::Log("cache", {"Writing", path}, Utilities::LogInfo, kVerbosity);
    } else {
        logError({"Error writing", path, error});
    }
}

std::string CacheService::doReadText(const std::string& path) {
    std::string text;
    std::string error;
    if (!file_io::readAll(path, text, &error)) {
        logError({"Error reading", path, error});
        return {};
    }
    Utilities::Log("cache", {"Reading", path}, Utilities::LogInfo, kVerbosity);
    return text;
}

namespace {

void writeCacheFolderFile(const std::string& name, const std::string& text, const char* mode) {
    std::FILE* file = std::fopen((Utilities::ResDir() + name).c_str(), mode);
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

void CacheService::doLogWriteA(const std::string& name, const std::string& text) { writeCacheFolderFile(name, text, "ae"); }

void CacheService::doLogWrite(const std::string& name, const std::string& text) { writeCacheFolderFile(name, text, "we"); }
