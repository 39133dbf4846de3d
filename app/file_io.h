#pragma once
// Whole-file reads, crash-safe replacements and appends for the cache store.
#include <string>
#include <string_view>

namespace file_io {

// Reads the whole file. False (out empty) when it cannot be opened or read.
bool readAll(const std::string& path, std::string& out, std::string* error = nullptr);

// Replaces the file's content with the bytes so that a reader, or the file after
// a crash or a full disk, sees either the old content or the new one, never a
// part: writes a temporary file in the same folder, flushes it to disk and
// renames it over the target. The new file gets mode 0666 reduced by the umask.
// False, with the reason in error and the old file untouched, on any failure.
bool replace(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Appends the bytes, creating the file when missing. A write that stops short
// (full disk) is cut back to the old length, so no partial record stays.
bool append(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Removes the temporary files that replace() leaves when the process is killed
// between creating and renaming one. Only safe while no replace() into the
// folder can be running (the program calls it at start, holding its lock).
// Returns how many were removed.
int removeStaleTemporaries(const std::string& folder);

}  // namespace file_io
