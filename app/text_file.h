#pragma once
// The one whole-file reader of every collector and reader of /proc, /sys and
// the other system files: bounded, and never blocked by a special file. A FIFO,
// a device node, a socket or a folder found where a text file should be costs
// one failed look, never a hang; a file that keeps growing stops at the bound.
#include <cstddef>
#include <string>

namespace textfile {

// Larger than any /proc or /sys text the program reads.
constexpr std::size_t kMaxBytes = 16u * 1024u * 1024u;

// Opens the file at path for reading when it is a plain file: non-blocking (a
// FIFO without a writer answers at once), no controlling terminal, closed on
// exec. -1 when it cannot be opened or is anything else (FIFO, device, folder).
// For readers that stream a large file instead of holding it whole. With
// followLinks false a symbolic link in the path's last place is not followed
// (the cache folder's own files): -1 with errno ELOOP. Otherwise errno tells
// why (ENOENT missing, EACCES unreadable, EINVAL no plain file).
int openPlainFile(const std::string& path, bool followLinks = true);

// Reads the regular file at path with plain read(2) (sysfs attributes answer
// EIO/ENODATA, which is just "unreadable" here; /proc files report size 0, so
// no size hint is used), at most maxBytes of it. False, with out empty, when
// the path is not a regular file or cannot be opened or read. With
// followLinks false a symbolic link in the path's last place is not followed.
bool readWhole(const std::string& path, std::string& out, std::size_t maxBytes = kMaxBytes, bool followLinks = true);

}  // namespace textfile
