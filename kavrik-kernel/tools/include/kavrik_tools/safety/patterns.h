#pragma once
// The fixed regular expressions with which the safety gate and the guards
// recognise shell commands, paths and fragments of model replies. Each is
// compiled once per process on first use and then shared read-only; a
// pattern that does not compile is a bug and stops the process.
//
// The pattern texts are part of the gate's behaviour: change one only
// together with the table test that pins what it matches and refuses.
//
// Threading: every function is safe from any thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <base/regex.h>

#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik {

// A drive-letter path such as "C:\" or "d:/".
const base::Regex& drive_path_pattern();
// A drive-letter, absolute or home path in a command; group 1 is the path.
const base::Regex& command_path_pattern();
// One shell word: a double-quoted run, a single-quoted run or a bare run.
const base::Regex& shell_word_pattern();
// A home or absolute path inside an interpreter's inline code; group 1.
const base::Regex& inline_code_path_pattern();
// A redirection (">", ">>", ">|", optionally after a digit or "&"); group 1
// is the target, quotes kept.
const base::Regex& redirect_target_pattern();
// A find with -delete; group 1 is the start path.
const base::Regex& find_delete_pattern();
const base::Regex& recursive_delete_pattern();
// setx, scheduled tasks, service removal, registry writes, crontab -r, ...
const base::Regex& env_change_pattern();
const base::Regex& package_uninstall_pattern();

// The 33 patterns of commands (and requests) that reach outside the working
// directory, in the order they are tried. They expect lower-case text.
std::span<const base::Regex> outside_reach_patterns();
// The text of the first outside-reach match in `lower_text`, trying the
// patterns in order; nullopt when none matches.
std::optional<std::string> outside_reach_match(std::string_view lower_text);

// The parameter size in billions in a model tag ("qwen3:8b"); group 1.
const base::Regex& model_size_pattern();
// A reasoning block or a stray opening or closing reasoning tag.
const base::Regex& think_block_pattern();
// A closing reasoning tag, any case.
const base::Regex& think_close_pattern();
// file_name_token_pattern() is with the text helpers.

// Commands that are not run without consent.
enum class EnvMutationKind { package_uninstall, env_change };

// The refusal text given in unattended mode for each kind.
std::string_view env_mutation_refusal(EnvMutationKind kind);

// Which consent-needing change a shell command makes, or nullopt when it
// makes none or the policy lets it pass: the unsafe switch skips both
// tests and AGENT_ALLOW_ENV_MUTATION (allow_env_mutation) lets both pass.
// A package uninstall is reported before an environment change.
std::optional<EnvMutationKind> env_mutation_kind(std::string_view command,
                                                 const SafetyPolicy& policy);

}  // namespace kavrik
