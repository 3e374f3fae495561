#pragma once
// One skill: a named set of instructions the model can list and load.
//
// Threading: a plain value.

#include <optional>
#include <string>
#include <vector>

namespace kavrik {

struct Skill {
  std::string name;
  std::string description;
  // The file it was read from; "<built-in>/<name>.md" for a built-in skill.
  std::string path;
  // Lower-cased trigger words.
  std::vector<std::string> triggers;
  // The whole document, kept only for built-in skills.
  std::optional<std::string> body;
  bool autoload = false;
};

}  // namespace kavrik
