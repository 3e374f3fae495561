#pragma once
// The prompt loop of `kavrik chat`: "you> ", one line, one turn, until an
// exit word or the end of input.
//
// Threading: runs on the calling thread; the stop flag is the one value it
// shares (the Ctrl-C watcher sets it, the loop clears it before each turn).
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include <kavrik_conversation/chat/model_backend.h>
#include <tl/expected.hpp>

#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// True for "exit" and "quit" in any ASCII letter case; the text is already
// trimmed.
bool is_exit_word(std::string_view trimmed);

// The error of a line that is not UTF-8.
inline constexpr std::string_view kInvalidInputText = "stream did not contain valid UTF-8";

// Prompts, reads and hands each non-empty trimmed line to `turn` after
// clearing `stop` (may be null); prints a line break after each turn.
// Success at an exit word or the end of input; the error of a failed
// flush, a line that is not UTF-8 or a failed turn.
tl::expected<void, CommandError> run_chat_loop(
    std::istream& in, std::ostream& out, const CancelFlag& stop,
    const std::function<tl::expected<void, CommandError>(std::string message)>& turn);

}  // namespace kavrik::cli
