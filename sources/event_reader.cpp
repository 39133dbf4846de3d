#include "sources/event_reader.h"

#include <algorithm>
#include <stdexcept>

#include "app/cacheservice.h"
#include "app/utilities.h"

const char* const EventListString = R"rows([
{"type":"FS","group":"ext4","parameter":"kernel"},
{"type":"FS","group":"XFS","parameter":"kernel"},
{"type":"FS","group":"Btrfs","parameter":"kernel"},
{"type":"Storage","group":"ATA/SCSI","parameter":"kernel"},
{"type":"Storage","group":"NVMe","parameter":"kernel"},
{"type":"Storage","group":"Device Mapper","parameter":"kernel"},
{"type":"Storage","group":"SMART","parameter":"smartd"},
{"type":"Hardware","group":"Machine Check","parameter":"kernel"},
{"type":"Hardware","group":"EDAC","parameter":"kernel"},
{"type":"Hardware","group":"Thermal","parameter":"kernel"},
{"type":"Hardware","group":"Watchdog","parameter":"kernel"},
{"type":"Memory","group":"OOM Killer","parameter":"kernel"},
{"type":"Memory","group":"systemd-oomd","parameter":"systemd-oomd"},
{"type":"Kernel","group":"Kernel General","parameter":"kernel"},
{"type":"Kernel","group":"systemd","parameter":"systemd"},
{"type":"Drivers","group":"Device Events","parameter":"systemd-udevd"},
{"type":"External Hardware","group":"Intel Graphics","parameter":"kernel"},
{"type":"External Hardware","group":"AMDGPU","parameter":"kernel"},
{"type":"Vendor Hardware","group":"NVIDIA (NVRM)","parameter":"kernel"},
{"type":"External Hardware","group":"USB","parameter":"kernel"},
{"type":"External Hardware","group":"Bluetooth","parameter":"bluetoothd"},
{"type":"Network","group":"NetworkManager","parameter":"NetworkManager"},
{"type":"Network","group":"Wi-Fi","parameter":"wpa_supplicant"},
{"type":"System","group":"Journald","parameter":"systemd-journald"},
{"type":"System","group":"Filesystem Check","parameter":"systemd-fsck"},
{"type":"System","group":"Login Sessions","parameter":"systemd-logind"},
{"type":"System","group":"Module Loading","parameter":"systemd-modules-load"},
{"type":"Applications","group":"Coredumps","parameter":"systemd-coredump"}
])rows";

namespace {

const char* const CursorEntry = "system-event-reader-last-id";
const int LogLevel = 4;

}  // namespace

std::vector<std::string> EventReader::getWatchedSources() {
    return {"kernel", "smartd", "nvme", "mdadm", "edac", "rasdaemon", "mcelog", "fsck", "ext4", "xfs", "btrfs"};
}

ler::ReadEventsRequest EventReader::getRequest(const std::vector<std::string>& sources,
                                               const std::string& afterCursor) {
    ler::ReadEventsRequest request;
    request.priorities = {3, 2, 1, 0};  // err, crit, alert, emerg
    request.identifiers = sources;
    request.limit = ReadLimit;
    request.afterCursor = afterCursor;
    return request;
}

EventReader::EventReader()
    : identifiers(getWatchedSources()),
      eventList(nlohmann::json::parse(EventListString)) {
    for (nlohmann::json& row : eventList) row["history"].push_back(1);
    const std::vector<std::string> stored = CacheService::doCacheRead(CursorEntry);
    if (!stored.empty()) lastCursor = stored.front();
}

SystemEventsInfoResult EventReader::getEvents() {
    ler::ReadEventsRequest request = getRequest(identifiers, lastCursor);
    request.fromHead = lastCursor.empty() && journalWasEmpty;

    ler::ReadEventsResult read;
    try {
        read = ler::read_system_events(request);
    } catch (const std::runtime_error& e) {
        // A cursor the journal cannot seek to at all (damaged, or written by
        // something else) would fail every later read: drop it and start
        // again from the newest entries. Other failures keep the cursor. The
        // stored entry is replaced when this read's position is committed.
        if (lastCursor.empty() || !ler::is_cursor_refused(e)) throw;
        Utilities::Log("journal", {"Stored journal cursor refused, reading from the newest entries:", e.what()}, 1,
                       LogLevel);
        lastCursor.clear();
        request.afterCursor.clear();
        read = ler::read_system_events(request);
    }
    // A read from the head stays one until its position is committed: read
    // again from the newest entries, a burst's middle would be skipped.
    if (!request.fromHead) journalWasEmpty = read.position.empty();

    SystemEventsInfoResult result;
    // A read after a cursor (or from the head) always starts with the same
    // entries, so those an uncommitted read from the same place handed out
    // come first again.
    const bool samePlace = !request.afterCursor.empty() || request.fromHead;
    if (samePlace && request.afterCursor == uncommittedFrom && request.fromHead == uncommittedFromHead)
        result.handedOut = std::min(uncommittedCount, read.events.size());
    uncommittedFrom = request.afterCursor;
    uncommittedFromHead = request.fromHead;
    uncommittedCount = read.events.size();
    result.eventList = &eventList;
    result.count = static_cast<std::uint32_t>(read.events.size());
    result.events = std::move(read.events);
    result.cursor = std::move(read.position);
    return result;
}

bool EventReader::doCommitCursor(const std::string& cursor) {
    uncommittedFrom.clear();
    uncommittedFromHead = false;
    uncommittedCount = 0;
    if (cursor.empty() || cursor == lastCursor) return true;
    journalWasEmpty = false;
    lastCursor = cursor;
    std::string error;
    if (!CacheService::doCacheWriteRecord(CursorEntry, lastCursor, &error)) {
        if (!writeFailureLogged)
            Utilities::Log("journal", {"Error storing the journal cursor:", error}, 0, LogLevel);
        writeFailureLogged = true;
        return false;
    }
    if (writeFailureLogged) Utilities::Log("journal", {"Journal cursor stored again"}, 2, LogLevel);
    writeFailureLogged = false;
    return true;
}

int EventReader::getListSize() const { return static_cast<int>(eventList.size()); }
