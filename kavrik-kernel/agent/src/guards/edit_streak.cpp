#include "kavrik_agent/guards/edit_streak.h"

#include <vector>

#include <base/text.h>

namespace kavrik {

std::string edit_path_key(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = slashed;
  while (!rest.empty() && (rest.front() == '.' || rest.front() == '/')) rest.remove_prefix(1);
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string key;
  for (std::string_view part : parts) {
    if (!key.empty()) key += '/';
    key += part;
  }
  return base::toLower(key);
}

std::optional<std::string> edit_streak_nudge(EditStreak& streak, std::string_view path) {
  std::string key = edit_path_key(path);
  if (key.empty()) {
    streak.streak = 0;
    streak.last_key.reset();
    return std::nullopt;
  }
  if (streak.last_key != key) {
    streak.last_key = key;
    streak.streak = 1;
    if (streak.streak < streak.threshold) return std::nullopt;
  } else {
    ++streak.streak;
    if (streak.streak < streak.threshold) return std::nullopt;
  }
  std::size_t& given = streak.nudges[key];
  if (given >= streak.nudge_limit) return std::nullopt;
  ++given;
  const std::string count = std::to_string(streak.streak);
  if (given == 1) {
    return "\u26a0\ufe0f You have edited " + key + " successfully " + count +
           " times in a row and the goal is still not met. Stop speculative tweaking: read the "
           "full run_bash failure output to find the root cause (add temporary prints for "
           "intermediate values if needed). If the current approach is a dead end, restore the "
           ".bak backup or rewrite that part of the file with create_file.";
  }
  return "\u26a0\ufe0f Still editing the same spot in " + key + " (successful edit number " +
         count +
         "). Rule: before this edit, state your root-cause hypothesis and verify it with one "
         "run_bash; no further edit_file until you have read a new error. If two hypotheses in a "
         "row fail, restore the .bak backup and change approach.";
}

}  // namespace kavrik
