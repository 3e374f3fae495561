/*
 * Builds the HookSet of a session from the hook file in the agent's home folder and four files in
 * the working folder. Each file goes through read_hook_file; its warnings are logged, its unknown
 * event names merged and its hooks appended. Working-folder files are read in either case, but
 * without the project switch they lead at most to a warning.
 */
#include "kavrik_tools/hooks/hook_files.h"

#include <algorithm>

#include <base/log.h>
#include <base/text.h>

#include "hooks/hook_file_reader.h"
#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// No value leaves hooks on, and so does a word other than these three.
bool hooks_switched_off(const EnvLookup& env) {
  std::optional<std::string> value = non_blank_env(env, "AGENT_HOOKS");
  return value && (*value == "0" || *value == "off" || *value == "false");
}

// A missing value or a word that parse_bool_word can't read counts as off, so project hooks need a
// clear yes.
bool project_hooks_allowed(const EnvLookup& env) {
  std::optional<std::string> value = non_blank_env(env, "AGENT_PROJECT_HOOKS");
  return value && parse_bool_word(*value).value_or(false);
}

// Compares without regard to ASCII case but keeps the first spelling met: "Foo" followed by "foo"
// leaves just "Foo".
void note_unknown_events(const std::vector<std::string>& names, HookSet& set) {
  for (const std::string& name : names) {
    std::string lower = base::asciiLower(name);
    bool known =
        std::any_of(set.unknown_events.begin(), set.unknown_events.end(),
                    [&](const std::string& seen) { return base::asciiLower(seen) == lower; });
    if (!known) {
      set.unknown_events.push_back(name);
    }
  }
}

void take_file(const fs::path& path, HookSet& set) {
  detail::HookFileContents contents = detail::read_hook_file(path);
  auto log = base::logger("kavrik.hooks");
  for (const std::string& warning : contents.warnings) {
    log->warn("{}", warning);
  }
  // Done before the early return, so a file with nothing but unknown events still shows up in the
  // summary, though not among the sources.
  note_unknown_events(contents.unknown_events, set);
  if (contents.hooks.empty()) {
    return;
  }
  set.sources.push_back(path.string());
  // Appending keeps file order, which is also the order in which run_hooks runs them.
  std::move(contents.hooks.begin(), contents.hooks.end(), std::back_inserter(set.hooks));
}

// Says so when a working-folder file that was not switched on holds hooks.
void report_skipped(const fs::path& path) {
  if (detail::read_hook_file(path).hooks.empty()) {
    return;
  }
  base::logger("kavrik.hooks")
      ->warn(
          "hooks: {} not loaded: hooks of the working folder run only when "
          "AGENT_PROJECT_HOOKS is on",
          path.string());
}

}  // namespace

bool Hook::applies_to(std::string_view tool_name) const {
  return !matcher || matcher->matches(tool_name);
}

HookSet load_hooks(const EnvLookup& env, const fs::path& agent_home,
                   std::string_view working_folder) {
  HookSet set;
  if (hooks_switched_off(env)) {
    return set;
  }
  // Set after the off switch is checked, so a switched-off set is entirely default.
  set.cwd = std::string(working_folder);
  take_file(agent_home / "hooks.json", set);
  const fs::path folder(working_folder);
  const fs::path project_files[] = {
      folder / ".kavrik" / "hooks.json", folder / ".dovrin" / "hooks.json",
      folder / ".claude" / "settings.json", folder / ".claude" / "settings.local.json"};
  bool allowed = project_hooks_allowed(env);
  for (const fs::path& path : project_files) {
    if (allowed) {
      take_file(path, set);
    } else {
      report_skipped(path);
    }
  }
  return set;
}

}  // namespace kavrik
