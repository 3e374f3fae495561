#pragma once
// One item of the agent's plan, stored as a JSON array in "todo.json" of the
// working directory.
//
// Threading: a plain value.
#include <string>

namespace kavrik {

struct TodoItem {
  std::string item;
  bool done = false;
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

}  // namespace kavrik
