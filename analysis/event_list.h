#pragma once
// The stored event list as the front ends see it at one moment: the compact
// texts of its records, oldest first. The record texts are shared with the
// event manager and with every other list made from it, so a list costs a
// pointer per record, not the records' text; the list's own text is made only
// where it is needed. Never changed once made, so any thread may read it.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class EventList {
public:
    using Record = std::shared_ptr<const std::string>;

    // The null list: no event has been stored yet.
    EventList() = default;
    // A list (possibly empty) of records, oldest first.
    explicit EventList(std::vector<Record> records);

    bool exists() const { return exists_; }
    const std::vector<Record>& records() const { return records_; }
    // The size of text() in bytes, without making it.
    std::size_t textSize() const { return textSize_; }
    // "null", or the JSON array of the records: "[" record "," record ... "]".
    std::string text() const;

private:
    bool exists_ = false;
    std::vector<Record> records_;
    std::size_t textSize_ = 4;  // "null"
};
