#pragma once
// The advice board: a stored set of items, each of which can be marked
// solved; the open items are published through onBoardItems. The board lives
// in the cache entry "assistant-board-items" as an object from item
// identifier to item object; nothing in the program adds items to it.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

using BoardItemsCallback = std::function<void(const std::string&)>;

class Assistant {
public:
    // Loads the board; a damaged entry is logged, copied to
    // "assistant-board-items-damaged" and the board starts empty.
    Assistant(const BoardItemsCallback& onBoardItems, const BoardItemsCallback& onBoardItemUpdate);
    ~Assistant();
    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Publishes the items that are not solved, in identifier order, as a
    // compact JSON array (also "[]").
    void doLoadBoardItems();
    // Marks the item solved (when the board has it) and stores the board.
    void doMarkSolved(const std::string& id);
    // Reserved for advice derived from the readings; does nothing.
    void doReflect();

private:
    BoardItemsCallback onBoardItems;
    BoardItemsCallback onBoardItemUpdate;
    nlohmann::json board = nlohmann::json::object();
};
