#pragma once
// The plan file as the dispatcher reads it: "todo.json" of the plan folder,
// read tolerantly (an array of items, or one under "items" or "todo";
// items as strings or objects with "item", "text" or "title"), and the only
// three members the dispatcher ever writes into it: "done", "note" and
// "complexity". A missing, unreadable or unparsable file has no items and is
// never an error.
//
// Threading: functions of the file; two writers of one file at once are
// the caller's concern.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

// One item of the plan.
struct PlanItem {
  // The item's own "id" as text, else its 1-based position in the array.
  std::string id;
  // Trimmed; never empty for an item that was read.
  std::string text;
  // Empty when the item has none.
  std::string complexity;
  bool done = false;

  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

// Every item of the file, in file order. Positions count every element,
// skipped ones included. A "done" that is a non-empty string (even
// "false"), array or object counts as done.
std::vector<PlanItem> read_plan_items(const std::filesystem::path& todo_path);

// The items whose `done` is false, in file order.
std::vector<PlanItem> pending_plan_items(const std::filesystem::path& todo_path);

// Sets "done" to true (and "note" to `note` when it is not empty) on the
// object elements of a top-level array whose id is `id`: an element's own
// "id" when it has one, its 1-based position only when it has none. A plan
// under "items" or "todo" is never changed. True when the file was written
// back (pretty, through a temporary file moved into place).
bool mark_plan_item_done(const std::filesystem::path& todo_path, std::string_view id,
                         std::string_view note);

// The same, setting "complexity" to `complexity`.
bool set_plan_item_complexity(const std::filesystem::path& todo_path, std::string_view id,
                              std::string_view complexity);

}  // namespace kavrik
