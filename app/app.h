#pragma once
// The application object: takes the single-instance lock, creates the cache
// folder, parses the three switches, creates the Controller, and on the way
// out deletes it, releases the lock and logs the shutdown.
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/timer.h>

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

    // Asks the main loop to end. Safe from any thread and at any time: the loop
    // is ended on the main thread by the stop watch, and a call after the loop
    // has ended does nothing (never exit(-1) in the middle of the shutdown).
    void Exit() override;

    bool acquireLock();

private:
    void onStopWatch(wxTimerEvent& event);

    Controller* controller = nullptr;  // owned; created by OnCmdLineParsed, deleted by OnExit
    int lockFd = -1;                   // descriptor holding the single-instance lock

    // Polls, every 100 ms on the main thread, for a stop request (SIGTERM/SIGINT
    // through Platform, or Exit()) and then ends the main loop, so OnExit runs.
    wxTimer stopWatch_;
    std::atomic<bool> exitRequested_{false};
};

// The application object, set first thing in OnInit.
extern App* Main;

wxDECLARE_APP(App);
