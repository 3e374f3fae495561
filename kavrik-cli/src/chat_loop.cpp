/*
 * Reads messages line by line and hands each to the caller's turn function, one at a time. Blank
 * lines prompt again; an exit word or the end of input finishes normally, while invalid UTF-8, a
 * stream failure or a failed turn ends the loop with an error.
 */
#include "kavrik_cli/chat_loop.h"

#include <base/text.h>

#include <kavrik_conversation/text/unicode_space.h>

namespace kavrik::cli {

bool is_exit_word(std::string_view trimmed) {
  if (trimmed.size() != 4) return false;
  const std::string lower = base::asciiLower(trimmed);
  return lower == "exit" || lower == "quit";
}

tl::expected<void, CommandError> run_chat_loop(
    std::istream& in, std::ostream& out, const CancelFlag& stop,
    const std::function<tl::expected<void, CommandError>(std::string message)>& turn) {
  std::string line;
  while (true) {
    out << "you> ";
    out.flush();
    if (!out) return tl::unexpected(CommandError{"writing the prompt failed", {}});
    if (!std::getline(in, line)) {
      if (in.bad()) return tl::unexpected(CommandError{"reading standard input failed", {}});
      return {};
    }
    if (!base::isValidUtf8(line)) {
      return tl::unexpected(CommandError{std::string(kInvalidInputText), {}});
    }
    const std::string_view message = trim_space(line);
    if (message.empty()) continue;
    if (is_exit_word(message)) return {};
    // Clears a stop left from earlier, which would otherwise cancel the new turn.
    if (stop) stop->store(false, std::memory_order_release);
    auto done = turn(std::string(message));
    if (!done) return done;
    out << '\n';
  }
}

}  // namespace kavrik::cli
