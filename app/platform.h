#pragma once
// Small helpers over POSIX: running a shell command for its output, a
// process-wide stop request set by SIGINT/SIGTERM/SIGHUP, an interruptible sleep and
// two terminal queries.
#include <string>

#include "app/wakeup.h"

class Platform {
public:
    // Runs the command line through the shell and captures its standard output
    // (raw bytes). False, with output empty, only when the command cannot be started;
    // the command's exit status is not looked at.
    static bool doPopenRead(const std::string& command, std::string& output);

    // Installs the stop handler for SIGINT, SIGTERM and SIGHUP (no SA_RESTART, so a
    // blocking call the signal interrupts returns early). A SIGHUP that was
    // ignored when the process started stays ignored.
    static void doInstallSignalHandlers();
    // Ignores SIGPIPE for the whole process.
    static void doIgnoreBrokenPipes();
    static bool isStopRequested();
    static void doRequestStop();
    // Notified, after the stop request is recorded, by the stop handler and by
    // doRequestStop: a thread that waits for a stop waits on it.
    static const Wakeup& stopWakeup();

    // Sleeps up to seconds; false when a stop was requested before or during it.
    static bool doSleepInterruptible(double seconds);

    // Rows and columns of the terminal on standard output; both 0 when it is none.
    static void getTerminalSize(int& rows, int& columns);
    static bool isStdoutTty();
    static void doInitTerminal();
};
