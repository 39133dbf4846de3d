#pragma once
// Bounded, non-blocking reads of small /proc files into a caller's buffer, so
// that reading a thousand processes allocates nothing per file and a FIFO or
// device node planted in a tree can never hang the reader.
#include <cstddef>

namespace proc_file {

// Reads at most capacity - 1 bytes of the file at path (already mapped through
// the root seam) into buffer and terminates it with a zero byte. Returns the
// number of bytes read; 0 when the file cannot be opened or read, or is empty.
// A read that returns less than asked ends the file, as it does for the
// one-record /proc files these helpers are for (they are rendered whole).
std::size_t readInto(const char* path, char* buffer, std::size_t capacity);

// The same, for the file name relative to an open folder (a process's folder
// opened once for all its files).
std::size_t readAtInto(int folder, const char* name, char* buffer, std::size_t capacity);

// Target of the symbolic link at path into buffer (at most capacity - 1 bytes,
// zero-terminated). Returns its length; 0 when it cannot be read.
std::size_t readLinkInto(const char* path, char* buffer, std::size_t capacity);
std::size_t readLinkAtInto(int folder, const char* name, char* buffer, std::size_t capacity);

// Opens a folder for the *At reads above; -1 when it cannot be opened.
int openFolder(const char* path);

}  // namespace proc_file
