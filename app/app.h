#pragma once
// The application object: takes the single-instance lock, creates the cache
// folder, parses the three switches, creates the Controller, and on the way
// out deletes it, releases the lock and logs the shutdown.
#include <wx/app.h>
#include <wx/cmdline.h>

#include <atomic>

class Controller;

class App : public wxAppConsole {
public:
    App();
    ~App() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Asks the main loop to end. Safe from any thread and at any time: the
    // request is queued to the main thread, which wakes and ends its loop; a
    // call after the loop has ended does nothing (never exit(-1) in the middle
    // of the shutdown).
    void Exit() override;

    bool acquireLock();

private:
    Controller* controller = nullptr;  // owned; created by OnCmdLineParsed, deleted by OnExit
    int lockFd = -1;                   // descriptor holding the single-instance lock

    // Set by the first Exit(); later calls queue nothing more. A SIGTERM/SIGINT
    // only sets Platform's stop request, which the processing thread notices
    // within one tick and answers with Exit(), so the idle main thread never
    // has to wake up to poll.
    std::atomic<bool> exitRequested_{false};
};

// The application object, set first thing in OnInit.
extern App* Main;

wxDECLARE_APP(App);
