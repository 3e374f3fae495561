/*
 * Reads a JSON plan into a flat list of items and writes changes to single elements back to the
 * same file. Reading takes a bare array or an object that holds one, and skips elements without
 * usable text; changing takes only a bare array. Both sides derive an object element's id in the
 * same way, so an id from a read names the same element in a later change while the array keeps
 * its order. Nothing is cached: each call loads the file anew.
 */
#include "kavrik_agent/parallel/plan_file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <base/json.h>

#include "kavrik_conversation/sessions/json_file.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

namespace {

using base::Json;

std::optional<Json> plan_file_json(const std::filesystem::path& path) {
  const auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return base::tryParseJson(*text);
}

// The element list of a plan: a top-level array, else the array under
// "items" (when present) or "todo".
const Json* plan_file_elements(const Json& plan) {
  if (plan.is_array()) return &plan;
  if (!plan.is_object()) return nullptr;
  auto member = plan.find("items");
  if (member == plan.end()) member = plan.find("todo");
  if (member == plan.end() || !member->is_array()) return nullptr;
  // Points into `plan`, so the caller has to keep that document alive while it walks the elements.
  return &*member;
}

// "id" and "complexity" as text: a string unchanged, a number in its
// decimal form, a boolean as a word; empty for anything else.
std::string plan_file_word(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  if (it->is_number()) return base::dumpCompact(*it);
  return "";
}

// Absent, null, false, 0, "", [] and {} mean not done. A non-empty string counts as done whatever
// it says.
bool plan_file_done(const Json& object) {
  const auto it = object.find("done");
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// The first key holding a string with more than white space wins, so a blank "item" falls through
// to "text" and then "title". An empty result makes read_plan_items drop the element.
std::string plan_file_text(const Json& object) {
  for (const char* key : {"item", "text", "title"}) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    const std::string_view text = trim_space(it->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return "";
}

// An object element's id: its own "id" as text, else its position.
std::string plan_file_id(const Json& object, std::size_t position) {
  std::string id = plan_file_word(object, "id");
  return id.empty() ? std::to_string(position) : id;
}

// Applies `change` to every object element whose id matches, so elements that share an id all
// change. Gives false when the file cannot be read or parsed, the root is not an array, nothing
// matches or the write fails.
template <typename Change>
bool plan_file_change(const std::filesystem::path& path, std::string_view id, Change change) {
  std::optional<Json> plan = plan_file_json(path);
  if (!plan || !plan->is_array()) return false;
  bool changed = false;
  std::size_t position = 0;
  for (Json& element : *plan) {
    ++position;
    if (!element.is_object() || plan_file_id(element, position) != id) continue;
    change(element);
    changed = true;
  }
  // Without a match the write is skipped and the file stays untouched.
  return changed && write_json_atomic(path, *plan).has_value();
}

}  // namespace

std::vector<PlanItem> read_plan_items(const std::filesystem::path& todo_path) {
  std::vector<PlanItem> items;
  const std::optional<Json> plan = plan_file_json(todo_path);
  const Json* elements = plan ? plan_file_elements(*plan) : nullptr;
  if (elements == nullptr) return items;
  std::size_t position = 0;
  for (const Json& element : *elements) {
    // Counted before any element is skipped, as in plan_file_change, so that ids follow the place
    // in the file: ["a", "", "b"] gives the ids "1" and "3".
    ++position;
    if (element.is_string()) {
      const std::string_view text = trim_space(element.get_ref<const std::string&>());
      if (!text.empty())
        items.push_back(PlanItem{std::to_string(position), std::string(text), "", false});
      continue;
    }
    if (!element.is_object()) continue;
    std::string text = plan_file_text(element);
    if (text.empty()) continue;
    items.push_back(PlanItem{plan_file_id(element, position), std::move(text),
                             plan_file_word(element, "complexity"), plan_file_done(element)});
  }
  return items;
}

std::vector<PlanItem> pending_plan_items(const std::filesystem::path& todo_path) {
  std::vector<PlanItem> items = read_plan_items(todo_path);
  // Filtering comes after the ids are given, so a pending third element keeps its position id "3"
  // when the first two are done.
  std::erase_if(items, [](const PlanItem& item) { return item.done; });
  return items;
}

bool mark_plan_item_done(const std::filesystem::path& todo_path, std::string_view id,
                         std::string_view note) {
  return plan_file_change(todo_path, id, [&](Json& element) {
    element["done"] = true;
    // An empty note leaves a note from an earlier call in place.
    if (!note.empty()) element["note"] = std::string(note);
  });
}

bool set_plan_item_complexity(const std::filesystem::path& todo_path, std::string_view id,
                              std::string_view complexity) {
  return plan_file_change(todo_path, id,
                          [&](Json& element) { element["complexity"] = std::string(complexity); });
}

}  // namespace kavrik
