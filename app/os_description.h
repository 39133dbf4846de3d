#pragma once
// The operating-system description logged at start-up: "Linux", the kernel
// release and the PRETTY_NAME of os-release.
#include <istream>
#include <string>

// From an os-release text (nullptr when the file cannot be opened) and the
// kernel release. The first line beginning with "PRETTY_NAME=" gives the name,
// without its surrounding double quotes; without such a line, or without the
// file, the description is "Linux".
std::string describeOperatingSystem(std::istream* osRelease, const std::string& kernelRelease);

// The same for this machine: rootfs::hostPath("/etc/os-release") and uname.
std::string describeOperatingSystem();
