#pragma once
// Crash-safe replacements and non-blocking appends for the cache store and the log.
#include <string>
#include <string_view>
#include <utility>

namespace file_io {

// Replaces the file's content with the bytes so that a reader, or the file after
// a crash or a full disk, sees either the old content or the new one, never a
// part: writes a temporary file in the same folder, flushes it to disk and
// renames it over the target, then flushes the folder so that the rename
// itself survives a power loss. The new file gets mode 0666 reduced by the umask.
// False, with the reason in error and the old file untouched, on any failure.
bool replace(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// The same crash-safe replacement, written piece by piece: open() creates the
// temporary file, write() adds bytes, commit() flushes it and renames it over
// the target. Dropped without commit() (or after a failure) it removes the
// temporary file and leaves the target untouched.
class Replacement {
public:
    explicit Replacement(std::string path) : path_(std::move(path)) {}
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool open(std::string* error = nullptr);
    bool write(std::string_view bytes, std::string* error = nullptr);
    // Flushes what was written to disk without putting it in place yet (a
    // repair is on disk before the damaged file is touched). False, with the
    // temporary file removed, when the flush failed.
    bool flush(std::string* error = nullptr);
    bool commit(std::string* error = nullptr);

private:
    void abandon();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

// Gives the file at path the second name copy, replacing what copy names
// (not a folder): a hard link made under a temporary name and renamed over
// copy, so that it needs no space and no time whatever the size, and copy
// never names a part of anything. The folder is not flushed. False, with the
// reason, when it could not be done (copy is then as it was).
bool linkOver(const std::string& path, const std::string& copy, std::string* error = nullptr);

// True when the plain file at path (a link there is not followed) holds
// exactly these bytes. A replacement that failed only in flushing its folder
// has already put its new content in place: this tells the two failures apart.
bool holds(const std::string& path, std::string_view bytes);

// Flushes the folder that holds path to disk (after a rename or a removal in
// it). File systems that cannot flush a folder count as done. False, with the
// reason, when the flush failed.
bool syncFolderOf(const std::string& path, std::string* error = nullptr);

// Appends the bytes, creating the file when missing. A symbolic link in the
// file's place is not followed (the append fails with ELOOP). A write that stops short
// (full disk) is cut back to the old length, so no partial record stays.
// Never blocks: anything but a plain file (a FIFO, a device) is refused.
// With sync the bytes are flushed to disk before it returns true.
bool append(const std::string& path, std::string_view bytes, std::string* error = nullptr, bool sync = false);

// Appends a text (a log line) the same way, never through a link; with ownLine, a line that an
// earlier write left cut (the file not ending in a line feed) is ended first.
// False when the file is no plain file or the write failed (the file is then
// cut back).
bool appendText(const std::string& path, std::string_view text, bool ownLine);

// Removes the temporary files that replace() leaves when the process is killed
// between creating and renaming one. Only safe while no replace() into the
// folder can be running (the program calls it at start, holding its lock).
// Returns how many were removed.
int removeStaleTemporaries(const std::string& folder);

}  // namespace file_io
