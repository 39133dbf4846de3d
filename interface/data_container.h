#pragma once
// The latest texts of a processing cycle, as the front ends receive them.
// A plain value: copied, never shared (the event list's text is shared, but
// never changed).
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/event_list.h"
#include "interface/json_string_writer.h"

// A text shared by the copies of a container: copying one costs a pointer, so
// the event list (up to several MiB) is held once however many front ends and
// snapshots hold it. The text itself never changes; setting a new one replaces
// the pointer. It is given either as a text or as the event list itself, whose
// text is only made where it is asked for. Its form as a JSON string literal is
// made once per text, on first use (a page asking for the list), and shared
// the same way.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::shared_ptr<const std::string> text)
        : held_(text ? std::make_shared<Held>(std::move(text)) : nullptr) {}
    SharedText(std::shared_ptr<const EventList> list)
        : held_(list ? std::make_shared<Held>(std::move(list)) : nullptr) {}
    SharedText(std::string text) : SharedText(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    // The text; for an event list made by the first call (tests, tools: the
    // program itself only sends jsonString()).
    const std::string& str() const {
        static const std::string empty;
        if (!held_) return empty;
        std::call_once(held_->textOnce, [this] {
            if (!held_->text) held_->text = std::make_shared<const std::string>(held_->list->text());
        });
        return *held_->text;
    }
    operator const std::string&() const { return str(); }
    std::size_t size() const {
        if (!held_) return 0;
        return held_->list ? held_->list->textSize() : held_->text->size();
    }
    bool empty() const { return size() == 0; }

    // The text as a JSON string literal (quotes included), as
    // jsonwriter::AppendString writes it; made by the first call for this
    // text, later calls (also on copies) return the same buffer.
    std::shared_ptr<const std::string> jsonString() const {
        static const auto emptyString = std::make_shared<const std::string>("\"\"");
        if (!held_) return emptyString;
        std::call_once(held_->escapedOnce, [this] {
            auto escaped = std::make_shared<std::string>();
            if (held_->list)
                appendList(*escaped, *held_->list);
            else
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
        explicit Held(std::shared_ptr<const EventList> list_) : list(std::move(list_)) {}
        std::shared_ptr<const std::string> text;  // for a list: set once, under textOnce
        std::shared_ptr<const EventList> list;
        std::once_flag textOnce;
        std::once_flag escapedOnce;
        std::shared_ptr<const std::string> escaped;  // set once, under escapedOnce
    };

    // The list's text as a JSON string literal, escaped record by record into
    // a buffer of its exact size ("[", "," and "]" need no escaping).
    static void appendList(std::string& out, const EventList& list) {
        if (!list.exists()) {
            jsonwriter::AppendString(out, "null");
            return;
        }
        std::size_t size = 4 + (list.records().empty() ? 0 : list.records().size() - 1);
        for (const EventList::Record& record : list.records()) size += jsonwriter::EscapedSize(*record);
        out.reserve(size);
        out += "\"[";
        for (std::size_t i = 0; i < list.records().size(); ++i) {
            if (i != 0) out += ',';
            jsonwriter::AppendEscaped(out, *list.records()[i]);
        }
        out += "]\"";
    }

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
    // A web server's snapshot only: the number of the newest event record the
    // server has been pushed (records are numbered from 1 in push order) and
    // the text naming the server's run of numbers (new at every program start).
    std::uint64_t eventSeq = 0;
    std::string eventRun;
};
