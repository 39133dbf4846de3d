#pragma once
// The program's file store: named cache entries (lists of texts in record files
// named by the MD5 of the entry name in the cache folder), the read-only
// resources of the etc folder in the same format, whole-text files and the log.
//
// Replacements are crash-safe (temporary file flushed, renamed, folder
// flushed), failed writes keep the old entry and are logged once per kind; a
// replacement with the bytes already held writes nothing. Files are opened
// like every other file the program reads: non-blocking, plain files only,
// bounded, and never through a link. A damaged entry is never emptied or
// rewritten without a whole copy "<name>-damaged" (the newest damaged copy
// replaces one of an earlier run; its records keep the key of the entry they
// were written under, which reads of that name use). One that is cut or holds
// stray or unreadable records is repaired (doCacheFilter); one that cannot be
// read at all (too large, unreadable, a FIFO, device, folder or link in its
// place, or a value its owner cannot use) is renamed to the copy and its
// owner starts from its default. While it cannot be set aside, nothing writes
// the entry.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CacheService {
public:
    // Largest entry a whole-entry read takes; owners of small documents pass less.
    static constexpr std::size_t kMaxEntryBytes = 64u * 1024u * 1024u;
    // Largest appended entry (a day of minute records) a record-by-record read takes.
    static constexpr std::size_t kMaxAppendedEntryBytes = 512u * 1024u * 1024u;

    // Replaces a record file. Path: folder + "/" + file name when absolute, else
    // AppDir() + "/../" + folder + "/" + file name; the file name is the MD5 of
    // the name when hashName; bodies are XOR-ed with the name when useXor.
    static void doWrite(const std::string& name, const std::vector<std::string>& lines, const std::string& folder,
                        bool hashName, bool useXor, bool absolute);
    // Reads a record file found by the same rules; empty when missing.
    static std::vector<std::string> doRead(const std::string& name, const std::string& folder, bool hashName,
                                           bool useXor, bool absolute);
    // doWrite that tells whether the file was written, with the reason when not.
    static bool doWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                               const std::string& folder, bool hashName, bool useXor, bool absolute,
                               std::string* why = nullptr);
    // doRead of a file of at most maxBytes: a larger cache entry is set aside.
    static std::vector<std::string> doReadBounded(const std::string& name, const std::string& folder, bool hashName,
                                                  bool useXor, bool absolute, std::size_t maxBytes);

    static void doCacheWrite(const std::string& name, const std::vector<std::string>& lines);
    static bool doCacheWriteChecked(const std::string& name, const std::vector<std::string>& lines,
                                    std::string* why = nullptr);
    // The texts of an entry replaced whole, read and repaired as doCacheReadEach
    // reads them; one that is no plain file or larger than maxBytes is set
    // aside and reads as missing.
    static std::vector<std::string> doCacheRead(const std::string& name, std::size_t maxBytes = kMaxEntryBytes);
    // Sets a damaged entry aside as "<name>-damaged" (replacing an older
    // damaged copy) with one log line giving the reason; the entry is then
    // missing, which its owner reads as its default. For values the owner
    // cannot use; never for a value the program wrote itself.
    static void doCacheSetAside(const std::string& name, const std::string& reason);
    // Replaces a cache entry with the one record text, encoded and written
    // piece by piece (the text is never copied whole), crash-safe like
    // doCacheWrite. Returns false with the reason in error, the old entry left
    // as it was; logs no write failure, so that a caller retrying on a full
    // disk can report it once (damage found in the entry's place is logged).
    static bool doCacheWriteRecord(const std::string& name, std::string_view text, std::string* error = nullptr);
    // What an entry's owner makes of one of its records: keep it, drop it (no
    // longer wanted, such as an expired hour: removed without a copy), or
    // damaged (it cannot be read: kept in the damaged copy, why says why).
    enum class Verdict { Keep, Drop, Damaged };
    using RecordJudge = std::function<Verdict(const std::string& text, std::string& why)>;
    // What a record-by-record read does with damage: repair it (at start, on
    // the processing thread) or only read past it (a web query: never writes).
    enum class Damage { Repair, ReadPast };

    // Reads a cache entry record by record, holding one record at a time: each
    // text is handed to the visitor, which may move it away and returns false
    // to stop. Damage anywhere (a cut last record, a damaged length field, a
    // record that does not close where it ends, zeros) is passed over to the
    // next whole record; with Damage::Repair the entry is then repaired once:
    // rewritten with every record that decodes, the damaged file kept whole as
    // "<name>-damaged" (see doCacheFilter). An entry larger than maxBytes, or a
    // FIFO, device, folder or link in its place, gives nothing and is set aside.
    static void doCacheReadEach(const std::string& name, const std::function<bool(std::string&)>& visit,
                                Damage damage = Damage::Repair, std::size_t maxBytes = kMaxAppendedEntryBytes);
    // Reads a cache entry like doCacheReadEach, asking judge about every record
    // read, and hands the records kept to visit (when given). The entry's damage
    // and the records judged damaged are classified in this one pass and
    // repaired once: the records kept are written to a new file and flushed,
    // the damaged file is kept as "<name>-damaged" (another name of it, its
    // bytes as they were), then the new file takes the entry's place; a kill at
    // any moment leaves the entry or its repair whole. A damaged copy made in
    // this run is never replaced in this run. Records judged Drop, with no
    // damage, are removed without a copy (replaced atomically, one record held
    // at a time). judge may be called twice per record. Returns how many
    // records were dropped; 0 when the rewrite failed (logged, the entry left
    // as it was).
    static std::size_t doCacheFilter(const std::string& name, const RecordJudge& judge,
                                     const std::function<bool(std::string&)>& visit = nullptr,
                                     std::size_t maxBytes = kMaxAppendedEntryBytes);
    // For tests: called between the steps of a repair ("repair written": the
    // new file is flushed; "copy kept": the damaged copy is in place) with the
    // step's name; returning false fails the step. Empty: no hook.
    static void setRepairHook(std::function<bool(const char* step)> hook);
    // Appends records to a cache entry, creating it when missing. False, with
    // the reason, when they were not appended (nothing of them is left behind);
    // with sync they are on disk when it returns true.
    static bool doCacheWriteA(const std::string& name, const std::vector<std::string>& lines,
                              std::string* why = nullptr, bool sync = false);
    // Removes a cache entry; a missing one is no error.
    static void doCacheDelete(const std::string& name);

    // Whole-text files at a full path.
    // False, with the reason, when the file could not be written (the old one stays).
    static bool doWriteText(const std::string& path, const std::string& text, std::string* why = nullptr);
    // A plain file's text, at most maxBytes of it; empty when it cannot be read.
    static std::string doReadText(const std::string& path, std::size_t maxBytes = kMaxEntryBytes);

    // Appends text to (doLogWriteA) or replaces (doLogWrite) a file of the cache
    // folder; silent on failure, since the log itself is what would report it.
    // doLogWriteA never blocks (a FIFO is refused); with ownLine it starts the
    // text on a line of its own when the file ends inside a line (an earlier
    // cut write). False when the text was not written.
    static bool doLogWriteA(const std::string& name, const std::string& text, bool ownLine = false);
    static void doLogWrite(const std::string& name, const std::string& text);

    // Full path of a cache entry's file.
    static std::string getCacheEntryPath(const std::string& name);
};
