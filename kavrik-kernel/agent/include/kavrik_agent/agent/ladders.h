#pragma once
// Two escalation ladders that watch a turn for the ways a small model goes
// in circles. The reply ladder looks at each reply that has text and no tool
// call: a text that nearly repeats one of the last replies, and text-only
// replies in a row. The failure ladder looks at each tool result: a shell
// command that keeps failing with the same exit code, the number of tool
// calls in the turn, and calls the scope gate refused. Each returns a
// verdict with a rung; the turn loop turns rungs into nudges, a checkpoint
// and the end of the turn.
//
// Threading: plain values; use from the turn's thread.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kavrik {

struct ReplyLadder {
  // The last (up to 4) reply texts, oldest first.
  std::deque<std::string> recent_replies;
  // Kept by the turn loop; every text reply resets them.
  std::uint64_t empty_reply_streak = 0;
  bool thinking_only = false;
  // Replies in a row that nearly repeated a recent one.
  std::uint64_t similar_streak = 0;
  // Text-only replies since the last tool call (the loop resets it).
  std::uint64_t text_reply_count = 0;
};

struct ReplyVerdict {
  // The text was not similar to a recent reply.
  bool is_new = true;
  int rung = 0;
  std::uint64_t count = 0;
  friend bool operator==(const ReplyVerdict&, const ReplyVerdict&) = default;
};

// The longest run of failures of one command seen in the turn.
struct FailingRun {
  std::string key;
  std::uint64_t length = 0;
  std::int32_t exit_code = 0;
  // The result's last non-blank line, trimmed, at most 120 characters.
  std::string last_line;
  friend bool operator==(const FailingRun&, const FailingRun&) = default;
};

struct FailureLadder {
  std::optional<FailingRun> worst_run;
  struct CommandRun {
    std::int32_t exit_code = 0;
    std::uint64_t length = 0;
  };
  // Command key to its current run.
  std::map<std::string, CommandRun> commands;
  // Keys whose run reached 8.
  std::set<std::string> stuck_commands;
  // Tool results seen this turn.
  std::uint64_t tool_calls = 0;
  // The highest rung given this turn; it only rises.
  int rung = 0;
};

// What the loop passes for one tool result.
struct ToolResultFacts {
  // A shell call whose exit code is known.
  bool shell_with_exit_code = false;
  std::int32_t exit_code = 0;
  std::string_view command;
  std::string_view result;
};

struct FailureVerdict {
  int rung = 0;
  std::string reason;
  friend bool operator==(const FailureVerdict&, const FailureVerdict&) = default;
};

// Notes one text-only reply: similar when 2·M / (|a| + |b|) > 0.75 for the
// non-blank signatures (first 200 non-white-space characters) of the reply
// and a recent one.
ReplyVerdict note_text_reply(ReplyLadder& ladder, std::string_view text);

// Matching characters of two sequences after Ratcliff and Obershelp.
std::size_t matching_characters(std::u32string_view a, std::u32string_view b);

// The key under which a shell command's failures are followed: its first
// two words after a leading "cd …" part, settings, options and redirections;
// nullopt for commands with a here-document, an output redirection or tee.
std::optional<std::string> command_key(std::string_view command);

// Notes one tool result; nullopt when no new rung is due.
std::optional<FailureVerdict> note_tool_result(FailureLadder& ladder, const ToolResultFacts& facts,
                                               bool refused_by_scope_gate);

}  // namespace kavrik
