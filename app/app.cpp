#include "app/app.h"

#include <unistd.h>

#include <wx/filename.h>

#include "app/file_io.h"
#include "app/instance_lock.h"
#include "app/platform.h"
#include "app/utilities.h"

// The Controller builds every other component. Its header arrives with the
// controller itself; until then the application runs an empty main loop.
#if __has_include("app/controller.h")
#include "app/controller.h"
#define TALVORO_HAS_CONTROLLER 1
#endif

App* Main = nullptr;

namespace {

const wxCmdLineEntryDesc g_cmdLineDesc[] = {
    {wxCMD_LINE_SWITCH, "s", "silent", "Start program in silent mode (without main window)", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "d", "debug", "Log debug output", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "S", "srv", "Local debug server", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

constexpr int kStopWatchMs = 100;

}  // namespace

App::App() : stopWatch_(this) { Bind(wxEVT_TIMER, &App::onStopWatch, this, stopWatch_.GetId()); }

App::~App() = default;

bool App::OnInit() {
    Main = this;
    if (!acquireLock()) return false;

    // A stop request from now on ends the main loop in order.
    Platform::doInstallSignalHandlers();

    const std::string cacheFolder = Utilities::AppDir() + "/../cache/";
    wxFileName::Mkdir(wxString::FromUTF8(cacheFolder), 0777, wxPATH_MKDIR_FULL);
    // With the lock held no other instance writes here: a temporary file left by
    // a replacement that a kill cut short is garbage.
    file_io::removeStaleTemporaries(cacheFolder);

    if (!wxAppConsole::OnInit()) return false;  // parses the command line, then OnCmdLineParsed
    stopWatch_.Start(kStopWatchMs);
    return true;
}

bool App::acquireLock() {
    lockFd = instance_lock::acquire(instance_lock::kLockPath);
    return lockFd != -1;
}

void App::OnInitCmdLine(wxCmdLineParser& parser) {
    // No call to the base class: the framework's own help and verbose switches stay undefined.
    parser.SetDesc(g_cmdLineDesc);
    parser.SetSwitchChars("-");
}

bool App::OnCmdLineParsed(wxCmdLineParser& parser) {
    const bool silent = parser.Found("silent");
    const bool debug = parser.Found("debug");
    const bool srv = parser.Found("srv");
#ifdef TALVORO_HAS_CONTROLLER
    // ---- The one Controller of the process is created here. ----
    controller = new Controller(static_cast<wxAppConsole*>(this), silent, debug, srv);
#else
    (void)silent;
    (void)debug;
    (void)srv;
#endif
    return true;
}

void App::Exit() { exitRequested_.store(true); }

void App::onStopWatch(wxTimerEvent& /*event*/) {
    if (!exitRequested_.load() && !Platform::isStopRequested()) return;
    stopWatch_.Stop();
    ExitMainLoop();
}

int App::OnExit() {
    stopWatch_.Stop();
    exitRequested_.store(true);
#ifdef TALVORO_HAS_CONTROLLER
    delete controller;  // joins the processing thread and releases every component
#endif
    controller = nullptr;
    if (lockFd != -1) {
        ::close(lockFd);  // releases the lock; the file stays
        lockFd = -1;
    }
    Utilities::Log("talvoro", {"Talvoro is shutting down"}, Utilities::LogInfo, 2);
    return wxAppConsole::OnExit();
}
