#include "analysis/assistant.h"

#include "app/cacheservice.h"
#include "app/json_text.h"
#include "app/utilities.h"

namespace {

const char* const BoardEntry = "assistant-board-items";
// Largest board taken from its entry. Nothing in the program adds items, so a
// larger one was not written by it; parsing it whole would cost many times
// its size in memory.
constexpr std::size_t MaxBoardBytes = 4u * 1024u * 1024u;

}  // namespace

Assistant::Assistant(const BoardItemsCallback& onBoardItems_, const BoardItemsCallback& onBoardItemUpdate_)
    : onBoardItems(onBoardItems_), onBoardItemUpdate(onBoardItemUpdate_) {
    const std::vector<std::string> records = CacheService::doCacheRead(BoardEntry, MaxBoardBytes);
    if (records.empty()) return;
    nlohmann::json parsed;
    std::string error;
    if (!jsontext::parse(records.front(), parsed, &error) || !parsed.is_object()) {
        // Keep the damaged text aside, so that marking an item solved later
        // does not overwrite the only copy.
        if (error.empty()) error = "not an object";
        Utilities::Log("assistant", {"Error loading assistant board:", error}, 0, 4);
        CacheService::doCacheSetAside(BoardEntry, error);
        return;
    }
    board = std::move(parsed);
}

Assistant::~Assistant() = default;

void Assistant::doLoadBoardItems() {
    nlohmann::json open = nlohmann::json::array();
    if (board.is_object()) {
        for (const nlohmann::json& item : board) {
            // An item without a boolean "solved" cannot be judged; it is left out.
            if (!item.is_object()) continue;
            auto solved = item.find("solved");
            if (solved == item.end() || !solved->is_boolean()) continue;
            if (!solved->get<bool>()) open.push_back(item);
        }
    }
    if (onBoardItems) onBoardItems(jsontext::dump(open));
}

void Assistant::doMarkSolved(const std::string& id) {
    if (board.is_object()) {
        auto item = board.find(id);
        if (item != board.end() && item->is_object()) (*item)["solved"] = true;
    }
    CacheService::doCacheWrite(BoardEntry, {jsontext::dump(board)});
}

void Assistant::doReflect() {}
