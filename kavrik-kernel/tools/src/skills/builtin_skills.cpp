/*
 * Turns the skill documents compiled into the program into skill records, as a coding set, a
 * general set or both joined. A document that can't be parsed is logged and left out, so one bad
 * text doesn't cost the others.
 */
#include "kavrik_tools/skills/builtin_skills.h"

#include "kavrik_tools/skills/skills.h"

#include <base/log.h>

#include <iterator>

namespace kavrik {

std::vector<Skill> parse_builtin_skill_texts(std::span<const std::string_view> texts,
                                             const std::string& log_name) {
  std::vector<Skill> skills;
  skills.reserve(texts.size());
  for (const std::string_view text : texts) {
    auto skill = parse_builtin_skill(text);
    if (!skill) {
      // The result can therefore be shorter than the input.
      base::logger(log_name)->warn("built-in skill unreadable: {}", skill.error().text());
      continue;
    }
    skills.push_back(std::move(*skill));
  }
  return skills;
}

std::vector<Skill> builtin_coding_skills() {
  return parse_builtin_skill_texts(builtin_coding_skill_texts(), "kavrik.coding");
}

std::vector<Skill> builtin_general_skills() {
  return parse_builtin_skill_texts(builtin_general_skill_texts(), "kavrik.general");
}

std::vector<Skill> builtin_skills() {
  // General skills come first. The coding list is a local about to end, so its records are moved,
  // not copied.
  std::vector<Skill> skills = builtin_general_skills();
  std::vector<Skill> coding = builtin_coding_skills();
  skills.insert(skills.end(), std::make_move_iterator(coding.begin()),
                std::make_move_iterator(coding.end()));
  return skills;
}

}  // namespace kavrik
