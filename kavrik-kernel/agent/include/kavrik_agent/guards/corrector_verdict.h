#pragma once
// Reading the corrector's answer about a call that keeps failing, and the
// message that tells the working model to stop and exit honestly when the
// corrector gives up.
//
// Threading: pure functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

struct CorrectorVerdict {
  enum class Kind {
    // The call cannot be fixed; `reason` says why.
    give_up,
    // The corrector proposed a call; `correction` judges it against the
    // failing call.
    correction,
    // The answer says neither.
    nothing,
  };
  Kind kind = Kind::nothing;
  std::string reason;
  CorrectionVerdict correction;
};

// The verdict of the corrector's reply about `failing`: its first
// structured call, else a "give up" line, else a call written into the
// text, else a give-up when the text names a failure no call can fix.
CorrectorVerdict interpret_corrector_reply(const Message& reply, const FunctionCall& failing);

// The give-up message for the working model: the call (arguments as compact
// JSON cut to 120 characters), how often it failed, the reason, and the
// missing inputs the task names (may be empty).
std::string corrector_verdict_text(std::string_view tool, const base::Json& arguments,
                                   std::size_t failures, std::string_view reason,
                                   const std::vector<std::string>& missing_names);

}  // namespace kavrik
