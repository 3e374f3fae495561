#pragma once
// One item of the agent's plan, stored as a JSON array in "todo.json" of the
// working directory.
//
// Threading: a plain value.
#include <string>

#include <base/json.h>

namespace kavrik {

struct TodoItem {
  std::string item;
  bool done = false;
  // Members of the stored object other than "item" and "done" (notes that
  // other writers add), in file order; written back unchanged.
  base::Json extra = base::Json::object();
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

}  // namespace kavrik
