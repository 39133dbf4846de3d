#include "app/app.h"

#include <unistd.h>

#include <wx/filename.h>

#include "app/controller.h"
#include "app/file_io.h"
#include "app/instance_lock.h"
#include "app/utilities.h"


App* Main = nullptr;

namespace {

const wxCmdLineEntryDesc g_cmdLineDesc[] = {
    {wxCMD_LINE_SWITCH, "s", "silent", "Start program in silent mode (without main window)", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "d", "debug", "Log debug output", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "S", "srv", "Local debug server", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

}  // namespace

App::App() = default;

App::~App() = default;

bool App::OnInit() {
    Main = this;
    if (!acquireLock()) return false;

    const std::string cacheFolder = Utilities::AppDir() + "/../cache/";
    wxFileName::Mkdir(wxString::FromUTF8(cacheFolder), 0777, wxPATH_MKDIR_FULL);
    // With the lock held no other instance writes here: a temporary file left by
    // a replacement that a kill cut short is garbage.
    file_io::removeStaleTemporaries(cacheFolder);

    return wxAppConsole::OnInit();  // parses the command line, then OnCmdLineParsed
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
    controller = new Controller(static_cast<wxAppConsole*>(this), silent, debug, srv);
    return true;
}

void App::Exit() {
    if (exitRequested_.exchange(true)) return;
    // QueueEvent (behind CallAfter) is thread-safe and wakes the main loop.
    CallAfter([this] { ExitMainLoop(); });
}

int App::OnExit() {
    exitRequested_.store(true);
    delete controller;  // joins the processing thread and releases every component
    controller = nullptr;
    if (lockFd != -1) {
        ::close(lockFd);  // releases the lock; the file stays
        lockFd = -1;
    }
    Utilities::Log("talvoro", {"Talvoro is shutting down"}, Utilities::LogInfo, 2);
    return wxAppConsole::OnExit();
}
