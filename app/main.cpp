// Process entry: ignores SIGPIPE, installs the stop handlers, registers the application
// object's factory, quiets the framework's assertions and debug messages, then
// runs the application.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/app.h"
#include "app/platform.h"

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv) {
    // First of all: output to a closed pipe (`talvoro | head`) must not kill
    // the program before its web servers would have ignored SIGPIPE; a
    // SIGTERM, SIGINT or SIGHUP that arrives while the framework and the
    // lock are still being set up only records the stop request, which the
    // processing thread answers with an orderly exit as soon as it runs.
    Platform::doIgnoreBrokenPipes();
    Platform::doInstallSignalHandlers();
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
