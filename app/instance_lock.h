#pragma once
// The single-instance lock: an exclusive, non-blocking flock on a lock file that
// any user may open. The lock belongs to the open descriptor, so a file left by
// a killed instance does not block the next start.
#include <string>

namespace instance_lock {

// The program's lock file.
inline constexpr const char* kLockPath = "/tmp/talvoro.lock";

// Opens the lock file (read-write and created with mode 0666, else read-only),
// refusing a symbolic link, a non-regular file or a file with other hard links,
// sets its mode to 0666 and takes the lock. Returns the descriptor that holds the
// lock, or -1 after logging the reason (module "main", error lines).
int acquire(const std::string& path);

}  // namespace instance_lock
