#pragma once
// The advice board: a stored set of items, each of which can be marked
// solved; the open items are published through onBoardItems.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

using BoardItemsCallback = std::function<void(const std::string&)>;

class Assistant {
public:
    Assistant(const BoardItemsCallback& onBoardItems, const BoardItemsCallback& onBoardItemUpdate);
    ~Assistant();
    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Publishes the items that are not solved, as a compact JSON array.
    void doLoadBoardItems();

private:
    BoardItemsCallback onBoardItems;
    BoardItemsCallback onBoardItemUpdate;
    nlohmann::json board = nlohmann::json::object();
};
