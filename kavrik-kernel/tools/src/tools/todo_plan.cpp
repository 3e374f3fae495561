/*
 * Keeps a to-do plan as a JSON array in the launch folder and carries out the create, update and
 * list actions on it. Each writer holds the folder's lock while it reads the file and writes it
 * back, and the reply text is then rendered from a fresh read, so it shows what is on disk. A file
 * that does not parse as a plan counts as empty for readers, and create_plan and save_todo move it
 * aside before writing.
 */
#include "kavrik_tools/tools/todo_plan.h"

#include <optional>
#include <system_error>

#include <base/files.h>
#include <base/text_walk.h>

#include "kavrik_conversation/sessions/json_file.h"
#include "tools/store_file.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTodoFileName = "todo.json";

fs::path todo_file(const fs::path& launch_dir) { return launch_dir / kTodoFileName; }

std::optional<TodoItem> todo_item_of(const base::Json& element) {
  TodoItem item;
  if (element.is_array()) {
    if (element.size() != 2 || !element[0].is_string() || !element[1].is_boolean()) {
      return std::nullopt;
    }
    item.item = element[0].get<std::string>();
    item.done = element[1].get<bool>();
    return item;
  }
  if (!element.is_object()) {
    return std::nullopt;
  }
  for (const auto& [key, value] : element.items()) {
    if (key == "item") {
      if (!value.is_string()) {
        return std::nullopt;
      }
      item.item = value.get<std::string>();
    } else if (key == "done") {
      if (!value.is_boolean()) {
        return std::nullopt;
      }
      item.done = value.get<bool>();
    } else {
      item.extra[key] = value;
    }
  }
  return item;
}

// What the folder's plan file holds.
struct PlanFile {
  std::vector<TodoItem> plan;
  // The file exists but is not a plan (or cannot be read).
  bool unreadable = false;
};

PlanFile read_plan_file(const fs::path& launch_dir) {
  const detail::StoreArray stored = detail::read_store_array(todo_file(launch_dir));
  if (stored.unreadable) {
    return {{}, true};
  }
  PlanFile file;
  for (const base::Json& element : stored.elements) {
    std::optional<TodoItem> item = todo_item_of(element);
    // One bad element makes the whole file unreadable. Skipping it instead would drop it silently
    // at the next save.
    if (!item) {
      return {{}, true};
    }
    file.plan.push_back(std::move(*item));
  }
  return file;
}

// Writes the object shape for each item, so a plan read from pairs changes to objects when it is
// next saved.
base::Json plan_json(const std::vector<TodoItem>& plan) {
  base::Json array = base::Json::array();
  for (const TodoItem& item : plan) {
    base::Json object = base::Json::object();
    object["item"] = item.item;
    object["done"] = item.done;
    if (item.extra.is_object()) {
      for (const auto& [key, value] : item.extra.items()) {
        // `item` and `done` come from the fields themselves; a stale copy in `extra` must not
        // overwrite them.
        if (key != "item" && key != "done") {
          object[key] = value;
        }
      }
    }
    array.push_back(std::move(object));
  }
  return array;
}

// Writes the plan while the caller holds the folder's lock; a file that
// could not be read as a plan is kept aside first.
tl::expected<void, KernelError> write_plan_locked(const fs::path& launch_dir,
                                                  const std::vector<TodoItem>& plan,
                                                  bool keep_old) {
  // Takes no lock of its own. A second FolderLock on the same folder opens another descriptor, and
  // flock would make it wait for the first one, even within the same thread.
  return detail::replace_store(todo_file(launch_dir), plan_json(plan), keep_old);
}

tl::expected<void, KernelError> make_folder(const fs::path& launch_dir) {
  std::error_code error;
  fs::create_directories(launch_dir, error);
  if (error) {
    return tl::unexpected(KernelError::io(launch_dir.string(), error));
  }
  return {};
}

ToolResult save_error(const KernelError& error) {
  return ToolResult::error("[tool error: " + error.text() + "]");
}

// A plan that cannot be made or ticked as asked fails the call; the text
// tells the model how to call again.
ToolResult create_plan(const fs::path& launch_dir, const prepared::Todo& call) {
  std::vector<TodoItem> plan;
  for (const std::string& text : call.items) {
    // Blank entries are dropped, so ["a", " ", "b"] makes a plan of two items, numbered 1 and 2.
    if (!base::isAllUnicodeSpace(text)) {
      TodoItem item;
      item.item = text;
      plan.push_back(std::move(item));
    }
  }
  if (plan.empty()) {
    return ToolResult::error(
        "[todo create: no items found. Pass items as a list of strings, e.g. "
        "items=[\"step 1\", \"step 2\"]]");
  }
  // The folder has to exist before FolderLock can open it.
  if (auto made = make_folder(launch_dir); !made) {
    return save_error(made.error());
  }
  {
    // The read that decides whether to keep the old file and the write that replaces it share one
    // lock, so no other lock holder can change the file in between.
    const detail::FolderLock lock(launch_dir);
    const bool unreadable = read_plan_file(launch_dir).unreadable;
    if (auto saved = write_plan_locked(launch_dir, plan, unreadable); !saved) {
      return save_error(saved.error());
    }
  }
  return ToolResult::ok(todo_list_text(launch_dir));
}

// Lists the numbers a retry may use: for a count of 3 the text names "1, 2, 3".
std::string invalid_index_text(std::size_t count) {
  std::string numbers;
  for (std::size_t number = 1; number <= count; ++number) {
    if (!numbers.empty()) {
      numbers += ", ";
    }
    numbers += std::to_string(number);
  }
  return "[todo update: invalid index (the plan has " + std::to_string(count) +
         " items; valid index values: " + numbers +
         "). To tick everything use todo(action=update, all=true).]";
}

ToolResult update_plan(const fs::path& launch_dir, const prepared::Todo& call) {
  std::size_t count = 0;
  bool any_valid = call.all;
  {
    const detail::FolderLock lock(launch_dir);
    PlanFile file = read_plan_file(launch_dir);
    if (file.plan.empty()) {
      return ToolResult::error(
          "[todo update: the plan is empty. Call todo(action=create, items=[...]) first to "
          "create one.]");
    }
    // An update that does not say `done` means ticking; an explicit false unticks.
    const bool state = call.done.value_or(true);
    count = file.plan.size();
    for (TodoItem& item : file.plan) {
      item.done = call.all ? state : item.done;
    }
    // Indexes start at 1 and those out of range are skipped. With three items, [2, 9] changes item
    // 2 and still succeeds; [9] alone leaves any_valid false and ends in the invalid-index error.
    for (std::size_t i = 0; i < call.index.size() && !call.all; ++i) {
      const std::int64_t index = call.index[i];
      // The lower bound is tested first, because a negative index cast to unsigned would become a
      // huge number.
      if (index >= 1 && static_cast<std::uint64_t>(index) <= count) {
        file.plan[static_cast<std::size_t>(index - 1)].done = state;
        any_valid = true;
      }
    }
    // No copy is needed here: an unreadable file gives an empty plan, which has already returned
    // above.
    if (auto saved = write_plan_locked(launch_dir, file.plan, false); !saved) {
      return save_error(saved.error());
    }
  }
  if (!any_valid) return ToolResult::error(invalid_index_text(count));
  return ToolResult::ok(todo_list_text(launch_dir));
}

}  // namespace

// Takes no lock, and returns an empty plan for a missing file as well as for an unreadable one.
std::vector<TodoItem> load_todo(const fs::path& launch_dir) {
  return read_plan_file(launch_dir).plan;
}

void remove_todo(const fs::path& launch_dir) {
  std::error_code ignored;
  fs::remove(todo_file(launch_dir), ignored);
}

tl::expected<void, KernelError> save_todo(const fs::path& launch_dir,
                                          const std::vector<TodoItem>& plan) {
  if (auto made = make_folder(launch_dir); !made) {
    return made;
  }
  const detail::FolderLock lock(launch_dir);
  return write_plan_locked(launch_dir, plan, read_plan_file(launch_dir).unreadable);
}

// Gives lines such as "[x] 1. first" and "[ ] 2. second". The numbers start at 1 so that they
// match the indexes update_plan accepts.
std::string render_todo(const std::vector<TodoItem>& plan) {
  std::string text;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += plan[i].done ? "[x] " : "[ ] ";
    text += std::to_string(i + 1) + ". " + plan[i].item;
  }
  return text;
}

std::string todo_list_text(const fs::path& launch_dir) {
  const std::vector<TodoItem> plan = load_todo(launch_dir);
  return plan.empty() ? "(todo list empty)" : render_todo(plan);
}

ToolResult todo_result(const fs::path& launch_dir, const prepared::Todo& call) {
  switch (call.action) {
    case TodoAction::Create:
      return create_plan(launch_dir, call);
    case TodoAction::Update:
      return update_plan(launch_dir, call);
    case TodoAction::List:
      break;
  }
  return ToolResult::ok(todo_list_text(launch_dir));
}

std::string todo_tool(const fs::path& launch_dir, const prepared::Todo& call) {
  return todo_result(launch_dir, call).text;
}

}  // namespace kavrik
