#pragma once
// One entry of the system journal as the journal reader hands it on. The
// processing loop passes these through to the monitor without reading them.
#include <map>
#include <string>

struct SystemEventInfo {
    std::string source;     // SYSLOG_IDENTIFIER, else _COMM, else _SYSTEMD_UNIT; may be empty
    std::string messageId;  // MESSAGE_ID; may be empty
    std::string priority;   // "emerg" ... "debug"
    std::string timestamp;  // realtime microseconds since the epoch, decimal; empty when unknown
    std::map<std::string, std::string> data;  // further non-empty journal fields by journal name
    std::string message;    // MESSAGE
};
