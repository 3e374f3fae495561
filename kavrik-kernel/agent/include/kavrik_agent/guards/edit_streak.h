#pragma once
// The edit streak: a small model that edits one file again and again
// without finding the cause of a failure gets a warning after the fourth
// successful edit of that file in a row, and a sharper one at the next edit;
// after two warnings the file stays silent for the rest of the run.
//
// Threading: an EditStreak belongs to one run of the turn loop; use from one
// thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavrik {

struct EditStreak {
  // The path key of the last successful edit.
  std::optional<std::string> last_key;
  // Successful edits of last_key in a row.
  std::size_t streak = 0;
  std::size_t threshold = 4;
  // Warnings given at most per path key.
  std::size_t nudge_limit = 2;
  // Warnings given so far per path key, for the whole run.
  std::map<std::string, std::size_t> nudges;
};

// The path as the streak compares it: "\" made "/", leading "." and "/"
// dropped, "." and empty parts dropped, ".." removing the part before it,
// lower-cased. "./Src/App.py", "src/app.py" and "src/lib/../app.py" share
// one key.
std::string edit_path_key(std::string_view path);

// Counts one successful edit_file call of `path` (empty when the call had
// none, which ends the streak) and returns the warning for the model when
// one is due.
std::optional<std::string> edit_streak_nudge(EditStreak& streak, std::string_view path);

}  // namespace kavrik
