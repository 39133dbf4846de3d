#pragma once
// The program's file store: named cache entries (lists of texts in record files
// named by the MD5 of the entry name in the cache folder), the read-only
// resources of the etc folder in the same format, whole-text files and the log.
//
// Replacements are crash-safe (temporary file + rename), failed writes are
// logged, and damaged record files give their good records and a log line.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CacheService {
public:
    // Replaces a record file. Path: folder + "/" + file name when absolute, else
    // AppDir() + "/../" + folder + "/" + file name; the file name is the MD5 of
    // the name when hashName; bodies are XOR-ed with the name when useXor.
    static void doWrite(const std::string& name, const std::vector<std::string>& lines, const std::string& folder,
                        bool hashName, bool useXor, bool absolute);
    // Reads a record file found by the same rules; empty when missing.
    static std::vector<std::string> doRead(const std::string& name, const std::string& folder, bool hashName,
                                           bool useXor, bool absolute);

    static void doCacheWrite(const std::string& name, const std::vector<std::string>& lines);
    static std::vector<std::string> doCacheRead(const std::string& name);
    // Replaces a cache entry with the one record text, encoded and written
    // piece by piece (the text is never copied whole), crash-safe like
    // doCacheWrite. Returns false with the reason in error, the old entry left
    // as it was; logs nothing, so that a caller retrying on a full disk can
    // report the failure once.
    static bool doCacheWriteRecord(const std::string& name, std::string_view text, std::string* error = nullptr);
    // Reads a cache entry record by record, holding one record at a time: each
    // text is handed to the visitor, which may move it away and returns false
    // to stop. A damaged entry is handled as by doCacheRead (its good records,
    // a log line and a repair).
    static void doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit);
    // Keeps the records of a cache entry that keep() accepts: when any is
    // dropped the entry is replaced atomically, written record by record (one
    // record held at a time). Returns how many records were dropped (a damaged
    // tail is dropped too but not counted); 0 when the replacement failed.
    static std::size_t doCacheFilter(const std::string& name, const std::function<bool(const std::string&)>& keep);
    // Appends records to a cache entry, creating it when missing.
    static void doCacheWriteA(const std::string& name, const std::vector<std::string>& lines);
    // Removes a cache entry; a missing one is no error.
    static void doCacheDelete(const std::string& name);

    // Whole-text files at a full path.
    static void doWriteText(const std::string& path, const std::string& text);
    static std::string doReadText(const std::string& path);

    // Appends text to (doLogWriteA) or replaces (doLogWrite) a file of the cache
    // folder; silent on failure, since the log itself is what would report it.
    static void doLogWriteA(const std::string& name, const std::string& text);
    static void doLogWrite(const std::string& name, const std::string& text);

    // Full path of a cache entry's file.
    static std::string getCacheEntryPath(const std::string& name);
};
