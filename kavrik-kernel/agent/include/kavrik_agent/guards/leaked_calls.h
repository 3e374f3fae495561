#pragma once
// Tool calls that a model wrote into the text of its reply instead of
// sending them as structured calls: a JSON object or array, the same inside
// <tool_call> tags or a fenced block, a model's native call syntax
// (call:name{key:<|"|>value<|"|>}), a single-argument form, or call notation
// (read_file(path='a.txt')). The turn loop replaces a call-less reply by the
// calls found here, may rescue a "finish:" line as a finish call, checks the
// call that the corrector proposes, and tells read-only calls from writing
// ones.
//
// Everything here reads text the model wrote: nesting is capped (the JSON
// reader's 512 levels, the same for the native value grammar), so deep input
// yields no call and never exhausts the stack.
//
// Threading: pure functions; the patterns are compiled once and shared
// read-only. Safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/guards/command_record.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// A test on a tool name, such as "is a built-in tool".
using ToolNamePredicate = std::function<bool(std::string_view name)>;

struct LeakedCall {
  // May be empty.
  std::string name;
  // An object; a key given twice keeps its first position and last value.
  base::Json arguments;
  friend bool operator==(const LeakedCall&, const LeakedCall&) = default;
};

struct LeakScan {
  std::vector<LeakedCall> calls;
  // True only when the calls came from the native call syntax.
  bool native = false;
};

// The calls written into `text`, from the first form that yields one;
// nullopt when none does. Native calls and call notation count only for a
// built-in tool name or a name with a dot.
std::optional<LeakScan> scan_leaked_tool_calls(std::string_view text,
                                               const ToolNamePredicate& is_builtin_tool_name);

// Reads the native value grammar from `text` starting at `pos`; on success
// `pos` is past the value. nullopt for anything malformed or nested deeper
// than the JSON reader allows.
std::optional<base::Json> read_native_value(std::string_view text, std::size_t& pos);

struct SalvagedCalls {
  // Without call ids.
  std::vector<ToolCall> calls;
  // True when the list is the one finish call taken from prose.
  bool finish_rescue = false;
  bool native = false;
};

// The calls to run in place of a reply without structured calls: the
// leaked calls, else (with `rescue_allowed`) a finish written as
// "finish(summary=...)" or as a last line "finish: ..." with a summary of at
// least 10 characters.
std::optional<SalvagedCalls> salvage_prose_call(std::string_view text, bool rescue_allowed,
                                                const ToolNamePredicate& is_builtin_tool_name);

// The corrector's proposal judged against the call that failed.
struct CorrectionVerdict {
  enum class Kind { same_call, rejected, corrected };
  Kind kind = Kind::same_call;
  // rejected: why.
  std::string message;
  // corrected: the proposal, handed on unchanged.
  std::string name;
  base::Json arguments;
  std::string reason;
};

CorrectionVerdict corrected_call_verdict(std::string_view proposed_name,
                                         const base::Json& proposed_arguments,
                                         std::string_view reason, std::string_view failing_name,
                                         const base::Json& failing_arguments);

// finish and the four writing file tools are not read-only; run_bash is
// when its command is; every other tool is.
bool is_read_only_call(std::string_view name, const base::Json& arguments,
                       const CommandPredicate& is_read_only_command);

}  // namespace kavrik
