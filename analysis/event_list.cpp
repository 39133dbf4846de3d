/*
 * Joins shared record texts into a JSON array whose exact size the constructor counts in advance.
 */
#include "analysis/event_list.h"

#include <utility>

EventList::EventList(std::vector<Record> records) : exists_(true), records_(std::move(records)) {
    // Two brackets plus one comma between neighbours: three 5-byte records give 2 + 2 + 15 = 19.
    textSize_ = 2 + (records_.empty() ? 0 : records_.size() - 1);
    for (const Record& record : records_) textSize_ += record->size();
}

std::string EventList::text() const {
    if (!exists_) return "null";
    std::string out;
    out.reserve(textSize_);
    out += '[';
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (i != 0) out += ',';
        out += *records_[i];
    }
    out += ']';
    return out;
}
