#pragma once
// The vocabulary every safety decision shares: the run's safety switches
// (SafetyPolicy), why a call was refused (RefusalKind), the recorded outcome
// of a tool call (ToolOutcome), the gate's answer (SafetyVerdict), and the
// interface through which the gate asks a person (PermissionAsker).
//
// Threading: the value types are plain values. A PermissionAsker is owned by
// the agent and called from the thread that runs the agent's turn.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The switches of one run; read once when the agent is built, then fixed.
struct SafetyPolicy {
  // Folders outside the working directory that count as inside.
  std::vector<std::string> allowed_dirs;
  // Nobody answers permission questions; every question is refused.
  bool unattended = false;
  // Package uninstalls and system-environment changes pass unasked.
  bool allow_env_mutation = false;
  // The three safety-net checks of shell commands are skipped.
  bool unsafe = false;

  // AGENT_UNATTENDED, AGENT_ALLOW_ENV_MUTATION and AGENT_UNSAFE are on only
  // for the exact value "1". AGENT_ALLOW_DIRS is split at ";", blank pieces
  // dropped, the others kept untrimmed, in order.
  static SafetyPolicy from_env(const EnvLookup& env = process_env());
};

// Numeric codes 0 to 8 in this order.
enum class RefusalKind : std::uint8_t {
  danger,
  risk,
  boundary,
  sensitive,
  system_dir,
  scope,
  substitute,
  child,
  hook,
};

std::string_view refusal_kind_label(RefusalKind kind);
constexpr int refusal_kind_code(RefusalKind kind) { return static_cast<int>(kind); }

// The outcome of one tool call.
class ToolOutcome {
 public:
  enum class Variant : std::uint8_t { refused, ok, nochange, error };

  static ToolOutcome ok() { return ToolOutcome(Variant::ok); }
  static ToolOutcome nochange() { return ToolOutcome(Variant::nochange); }
  static ToolOutcome error() { return ToolOutcome(Variant::error); }
  static ToolOutcome refused(RefusalKind kind, bool by_user) {
    ToolOutcome outcome(Variant::refused);
    outcome._kind = kind;
    outcome._by_user = by_user;
    return outcome;
  }

  Variant variant() const { return _variant; }
  bool is_refused() const { return _variant == Variant::refused; }
  // Meaningful only for a refusal.
  RefusalKind kind() const { return _kind; }
  bool by_user() const { return _by_user; }

  // "refused:<kind>[:user]", "nochange", "error"; absent for ok.
  std::optional<std::string> label() const;

  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;

 private:
  explicit ToolOutcome(Variant variant) : _variant(variant) {}

  Variant _variant;
  RefusalKind _kind = RefusalKind::danger;
  bool _by_user = false;
};

// The gate's answer on one call: allow, or refuse with the bracketed text
// that goes back to the model in place of the tool's result.
class SafetyVerdict {
 public:
  static SafetyVerdict allow() { return SafetyVerdict(std::nullopt); }
  static SafetyVerdict refuse(std::string text) { return SafetyVerdict(std::move(text)); }

  bool allowed() const { return !_refusal.has_value(); }
  // Empty when allowed.
  const std::string& refusal_text() const {
    static const std::string kNone;
    return _refusal ? *_refusal : kNone;
  }

  friend bool operator==(const SafetyVerdict&, const SafetyVerdict&) = default;

 private:
  explicit SafetyVerdict(std::optional<std::string> refusal) : _refusal(std::move(refusal)) {}
  std::optional<std::string> _refusal;
};

// One question to a person.
struct PermissionRequest {
  std::string path;     // what the call touches, as shown to the person
  std::string tool;     // the tool name, e.g. "run_bash"
  std::string action;   // e.g. "access", "run a command"
  std::string workdir;  // the agent's working directory
};

enum class PermissionAnswer : std::uint8_t { allow, allow_all, deny };

// Implemented by each front end. The gate borrows it for one question.
class PermissionAsker {
 public:
  virtual ~PermissionAsker() = default;
  // Blocks until the person answers.
  virtual PermissionAnswer ask_permission(const PermissionRequest& request) = 0;
  // True when a person is there, so that a deny is their own decision;
  // asked only after a deny.
  virtual bool user_present() = 0;
};

}  // namespace kavrik
