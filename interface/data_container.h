#pragma once
// The latest texts of a processing cycle, as the front ends receive them.
// A plain value: copied, never shared (the event list's text is shared, but
// never changed).
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A text shared by the copies of a container: copying one costs a pointer, so
// the event list (up to several MiB) is held once however many front ends and
// snapshots hold it. The text itself never changes; setting a new one replaces
// the pointer.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const {
        static const std::string empty;
        return text_ ? *text_ : empty;
    }
    operator const std::string&() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    std::shared_ptr<const std::string> text_;
};

struct DataContainer {
    std::string monitorData;             // annotated hardware list (compact JSON array)
    std::string systemEventData;         // event-source table with its counts
    std::string processData;             // process data
    std::string applicationStats;        // tracked applications' statistics
    std::vector<std::string> eventData;  // event records created since the last pushes, oldest first
    std::string systemStatus;            // {"cpu_usage","mem_usage","parameter_count","updated_count"}
    std::string latestVersion;           // newer version from the update check; "" otherwise
    SharedText eventList;                // the whole stored event list
};
