// Process entry: registers the application object's factory, quiets the
// framework's assertions and debug messages, then runs the application.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/app.h"

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv) {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
