/*
 * Keeps a turn that only asks a question from turning into a task or an endless search.
 * before_call may refuse a tool, after_call counts read-only calls in a row and may return a
 * nudge, and on_text_answer decides whether a text reply ends the turn. They share the streak, the
 * refusal and block counters and the wrap-up flag, so before_call relies on after_call having
 * counted the calls that ran. Refusals and nudges apply in question mode only, while a follow-up
 * turn uses just the record that some call changed state.
 */
#include "kavrik_agent/guards/question_guard.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tools/host_tools.h"

namespace kavrik {
namespace {

// The nudge comes when the streak reaches 8. Refusal needs a streak above 11, so the twelfth
// read-only call in a row still runs and the thirteenth is refused.
constexpr std::uint32_t kNudgeStreak = 8;
constexpr std::uint32_t kRefusalStreak = 11;
constexpr std::uint32_t kMaxQuestionBlocks = 3;

constexpr auto kFileChangingTools = tool_words(
    {ToolName::create_file, ToolName::append_file, ToolName::delete_file, ToolName::edit_file});

bool is_file_changing(std::string_view tool) {
  return std::find(kFileChangingTools.begin(), kFileChangingTools.end(), tool) !=
         kFileChangingTools.end();
}

}  // namespace

QuestionGuard::QuestionGuard(TurnMode mode, bool anti_loop, CommandPredicate is_read_only_command)
    : mode_(mode), anti_loop_(anti_loop), is_read_only_command_(std::move(is_read_only_command)) {}

std::optional<BlockedCall> QuestionGuard::before_call(std::string_view tool,
                                                      std::size_t iteration) {
  if (mode_ != TurnMode::question || is_tool(tool, ToolName::finish)) return std::nullopt;
  // Tested before the file-changing check, so once the streak is over the limit each tool but
  // finish is refused, whatever it does. The second refusal also sets the wrap-up flag.
  if (streak_ > kRefusalStreak) {
    ++read_only_refusals_;
    if (read_only_refusals_ >= 2) wrap_up_ = true;
    return BlockedCall{
        fmt::format("[blocked: {} read-only calls on a question; the answer is due. {} will not "
                    "run. Reply in text with what you have.]",
                    streak_, tool),
        fmt::format("[{}] \u26A0\uFE0F idle streak: {} read-only calls on a question, {} refused "
                    "({})",
                    iteration, streak_, read_only_refusals_, tool),
        std::nullopt, false};
  }
  // At most three file-changing calls are blocked. After that they pass, so a user who really
  // wants a file changed is not held up for the whole turn. The wrap-up flag is set from the
  // second block on.
  if (!is_file_changing(tool) || question_blocks_ >= kMaxQuestionBlocks) return std::nullopt;
  ++question_blocks_;
  if (question_blocks_ >= 2) wrap_up_ = true;
  return BlockedCall{
      fmt::format("[blocked: the user is asking a question; {} is not needed. Answer the user "
                  "directly in text.]",
                  tool),
      fmt::format("[{}] \u26A0\uFE0F Q&A guard: blocked {} (question, not a task)", iteration,
                  tool),
      fmt::format("\u26A0\uFE0F Reminder ({}): the user is asking a question or making small "
                  "talk, not setting a task. Your text answer is already sufficient. CALL "
                  "finish(summary=your answer) NOW to end this turn. Do not repeat the same text "
                  "and do not call any tool.",
                  question_blocks_),
      true};
}

std::optional<std::string> QuestionGuard::after_call(std::string_view tool,
                                                     const base::Json& arguments,
                                                     std::span<const std::string> host_tools) {
  bool changes_state = false;
  // A dotted name is not one of the built-in words, so it is judged by whether it looks like a
  // writing tool or is listed in `host_tools`. Names without a dot go to is_read_only_call, which
  // hands shell commands to the predicate.
  if (tool.find('.') != std::string_view::npos) {
    changes_state = is_write_like_tool(tool) ||
                    std::find(host_tools.begin(), host_tools.end(), tool) != host_tools.end();
  } else {
    changes_state = !is_read_only_call(tool, arguments, is_read_only_command_);
  }
  if (changes_state) {
    // A change starts the streak again from zero. `progress_` is not cleared in these methods, so
    // one change is enough for on_text_answer to end a follow-up turn later.
    streak_ = 0;
    progress_ = true;
    return std::nullopt;
  }
  ++streak_;
  // The test is for equality, so the nudge comes once per streak and not again at 9 or 10. The
  // streak is counted in the other modes too, without effect there.
  if (mode_ != TurnMode::question || streak_ != kNudgeStreak || !anti_loop_) return std::nullopt;
  return fmt::format(
      "\u26A0\uFE0F You have made {} read-only calls on this question without answering. Answer "
      "now with what you have. If the answer needs something you could not find or run, say what "
      "it is and which command the user should run.",
      streak_);
}

std::optional<TextAnswerEnding> QuestionGuard::on_text_answer(std::size_t iteration) {
  if (mode_ == TurnMode::question) {
    wrap_up_ = true;
    return TextAnswerEnding{std::nullopt,
                            "Your answer is already sufficient; the user is asking a question, "
                            "not setting a task. Call finish now to end this turn. Do not repeat "
                            "the output."};
  }
  // A follow-up ends on a text answer only if some call changed state before; without that, the
  // text may be no more than an announcement and the turn goes on. Modes other than question and
  // follow-up get nullopt.
  if (mode_ != TurnMode::follow_up || !progress_) return std::nullopt;
  wrap_up_ = true;
  return TextAnswerEnding{
      fmt::format("[{}] follow-up acted on and reported; ending the turn", iteration),
      "Your reply reports the follow-up; the turn ends here. Do not repeat the output."};
}

}  // namespace kavrik
