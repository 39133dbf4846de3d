#pragma once
// Runs an external tool without a shell, for its standard output: the program
// is found on PATH, its arguments are passed as they are, its standard input
// and error are /dev/null, it is killed when it outlives the timeout, and its
// output is read up to a bound. Used for the graphics vendor's query tool.
#include <cstddef>
#include <string>
#include <vector>

namespace command_runner {

struct Limits {
    int timeoutMs = 2000;                 // the tool is killed after this
    std::size_t maxOutputBytes = 256 * 1024;  // more output than this counts as a failure
};

// argv[0] is looked up on PATH. True only when the tool ran, exited with
// status 0 within the timeout and wrote no more than the bound; output then
// holds everything it wrote to standard output. Otherwise false, output empty.
bool run(const std::vector<std::string>& argv, std::string& output, const Limits& limits = Limits());

}  // namespace command_runner
