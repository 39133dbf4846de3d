#include "analysis/assistant.h"

#include "app/cacheservice.h"
#include "app/utilities.h"

Assistant::Assistant(const BoardItemsCallback& onBoardItems_, const BoardItemsCallback& onBoardItemUpdate_)
    : onBoardItems(onBoardItems_), onBoardItemUpdate(onBoardItemUpdate_) {
    const std::vector<std::string> records = CacheService::doCacheRead("assistant-board-items");
    if (records.empty()) return;
    nlohmann::json parsed = nlohmann::json::parse(records.front(), nullptr, false);
    if (parsed.is_discarded()) {
        Utilities::Log("assistant", {"Error loading assistant board"}, 0, 4);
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
    if (onBoardItems) onBoardItems(open.dump());
}
