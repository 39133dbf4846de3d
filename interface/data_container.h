#pragma once
// The latest texts of a processing cycle, as the front ends receive them.
// A plain value: copied, never shared (the event list's text is shared, but
// never changed).
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interface/json_string_writer.h"

// A text shared by the copies of a container: copying one costs a pointer, so
// the event list (up to several MiB) is held once however many front ends and
// snapshots hold it. The text itself never changes; setting a new one replaces
// the pointer. Its form as a JSON string literal is made once per text, on
// first use, and shared the same way.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::shared_ptr<const std::string> text)
        : held_(text ? std::make_shared<Held>(std::move(text)) : nullptr) {}
    SharedText(std::string text) : SharedText(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const {
        static const std::string empty;
        return held_ ? *held_->text : empty;
    }
    operator const std::string&() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }

    // The text as a JSON string literal (quotes included), as
    // jsonwriter::AppendString writes it; made by the first call for this
    // text, later calls (also on copies) return the same buffer.
    std::shared_ptr<const std::string> jsonString() const {
        static const auto emptyString = std::make_shared<const std::string>("\"\"");
        if (!held_) return emptyString;
        std::call_once(held_->escapedOnce, [this] {
            auto escaped = std::make_shared<std::string>();
            escaped->reserve(held_->text->size() + held_->text->size() / 8 + 2);
            jsonwriter::AppendString(*escaped, *held_->text);
            held_->escaped = std::move(escaped);
        });
        return held_->escaped;
    }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    struct Held {
        explicit Held(std::shared_ptr<const std::string> text_) : text(std::move(text_)) {}
        std::shared_ptr<const std::string> text;
        std::once_flag escapedOnce;
        std::shared_ptr<const std::string> escaped;  // set once, under escapedOnce
    };
    std::shared_ptr<Held> held_;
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
