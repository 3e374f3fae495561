#include "kavrik_tools/safety/safety_policy.h"

#include <array>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 9> kRefusalLabels = {"danger",     "risk",       "boundary",
                                                            "sensitive",  "system_dir", "scope",
                                                            "substitute", "child",      "hook"};

bool switch_is_on(const EnvLookup& env, const char* name) { return env(name) == "1"; }

std::vector<std::string> split_allowed_dirs(std::string_view value) {
  std::vector<std::string> dirs;
  while (true) {
    const std::size_t semicolon = value.find(';');
    const std::string_view piece = value.substr(0, semicolon);
    if (!is_blank(piece)) dirs.emplace_back(piece);
    if (semicolon == std::string_view::npos) return dirs;
    value.remove_prefix(semicolon + 1);
  }
}

}  // namespace

SafetyPolicy SafetyPolicy::from_env(const EnvLookup& env) {
  SafetyPolicy policy;
  policy.unattended = switch_is_on(env, "AGENT_UNATTENDED");
  policy.allow_env_mutation = switch_is_on(env, "AGENT_ALLOW_ENV_MUTATION");
  policy.unsafe = switch_is_on(env, "AGENT_UNSAFE");
  if (const auto dirs = env("AGENT_ALLOW_DIRS")) policy.allowed_dirs = split_allowed_dirs(*dirs);
  return policy;
}

std::string_view refusal_kind_label(RefusalKind kind) {
  return kRefusalLabels.at(static_cast<std::size_t>(kind));
}

std::optional<std::string> ToolOutcome::label() const {
  switch (_variant) {
    case Variant::ok:
      return std::nullopt;
    case Variant::nochange:
      return "nochange";
    case Variant::error:
      return "error";
    case Variant::refused:
      break;
  }
  std::string text = "refused:" + std::string(refusal_kind_label(_kind));
  if (_by_user) text += ":user";
  return text;
}

}  // namespace kavrik
