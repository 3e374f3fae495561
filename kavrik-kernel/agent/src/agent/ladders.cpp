/*
 * Tracks two kinds of repetition in a turn and turns them into escalating verdicts. Text replies
 * are compared with the last few replies by their share of matching characters. Tool results feed
 * a per-command count of consecutive failures with the same exit code, next to a count of all tool
 * calls. The state lives in the ReplyLadder and FailureLadder that the caller passes in, so each
 * reply or tool result has to be noted once and in order. A failure verdict carries a rung, and
 * the ladder remembers the highest one reached.
 */
#include "kavrik_agent/agent/ladders.h"

#include <array>
#include <vector>

#include <base/text_walk.h>
#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kSignatureChars = 200;
constexpr std::size_t kRecentReplies = 4;
constexpr double kSimilarRatio = 0.75;
constexpr std::uint64_t kStuckRun = 8;
constexpr std::uint64_t kHopelessRun = 12;
constexpr std::uint64_t kBusyTurnCalls = 60;
constexpr std::uint64_t kRunawayTurnCalls = 80;
constexpr std::size_t kWorstRunLineChars = 120;

// Reduces a reply to its first 200 characters that are not whitespace, so replies that differ only
// in spacing or line breaks compare as equal. Invalid bytes become U+FFFD instead of being
// dropped, and still count towards the limit.
std::u32string reply_signature(std::string_view text) {
  std::u32string signature;
  for (std::size_t pos = 0; pos < text.size() && signature.size() < kSignatureChars;) {
    const base::Utf8Char ch = base::utf8CharAt(text, pos);
    pos += ch.length;
    if (ch.valid && base::isUnicodeSpace(ch.codePoint)) continue;
    signature.push_back(ch.valid ? ch.codePoint : U'\uFFFD');
  }
  return signature;
}

struct CommonRun {
  std::size_t a_start = 0;
  std::size_t b_start = 0;
  std::size_t length = 0;
};

// The longest run of equal characters; the earliest in a, then in b.
CommonRun longest_common_run(std::u32string_view a, std::u32string_view b) {
  CommonRun best;
  // Two rows are enough, because a cell depends only on its upper left neighbour. Index 0 stays
  // zero in both rows and stands for the empty prefix.
  std::vector<std::size_t> previous(b.size() + 1, 0);
  std::vector<std::size_t> current(b.size() + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      // The cell holds the length of the equal run that ends at a[i] and b[j]. For "xab" and "ab"
      // the cells reach 1 at 'a' and 2 at 'b', which gives a_start 1, b_start 0 and length 2.
      current[j + 1] = a[i] == b[j] ? previous[j] + 1 : 0;
      // The strict comparison keeps the first run found among equally long ones.
      if (current[j + 1] > best.length) {
        best = {i + 1 - current[j + 1], j + 1 - current[j + 1], current[j + 1]};
      }
    }
    std::swap(previous, current);
  }
  return best;
}

// Walks backwards from the end, line by line, until a line has content after trimming. For
// "error\n\n" it passes two blank lines and returns "error"; text with no content gives an empty
// string.
std::string last_nonblank_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t newline = text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = trim_space(text.substr(start, end - start));
    if (!line.empty()) return truncate_chars(line, kWorstRunLineChars);
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return {};
}

// The search resumes at the place of the erasure, so a match that begins there once the text has
// closed up is removed too. The pattern must not be empty, or the loop would not end.
std::string erase_every(std::string text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

// Tells whether failures of this command are counted. Commands that write through a redirect, a
// here-document or tee are left out. The harmless redirects are first erased from a copy, so "make
// 2>&1" is still followed while "make > log" is not.
bool command_is_followed(std::string_view command) {
  std::string check(command);
  for (std::string_view noise : {"2>&1", "2>/dev/null", ">/dev/null", "> /dev/null"}) {
    check = erase_every(std::move(check), noise);
  }
  if (check.find("<<") != std::string::npos || check.find('>') != std::string::npos) return false;
  for (std::string_view word : split_space(check)) {
    if (word == "tee") return false;
  }
  return true;
}

// Drops a leading change of directory so that the same command gets the same key with or without
// it: "cd src && make test" becomes "make test". A cd with no separator after it is returned
// unchanged.
std::string_view skip_leading_cd(std::string_view command) {
  if (!command.starts_with("cd ")) return command;
  std::size_t cut = command.find("&&");
  if (cut != std::string_view::npos) {
    cut += 2;
  } else {
    cut = command.find(';');
    if (cut == std::string_view::npos) return command;
    cut += 1;
  }
  std::string_view rest = command.substr(cut);
  while (!rest.empty() && (rest.front() == ';' || rest.front() == '&')) rest.remove_prefix(1);
  return trim_space(rest);
}

FailureVerdict one_command_verdict(int rung, const std::string& key, std::int32_t code,
                                   std::uint64_t length) {
  return {rung, fmt::format("`{}` failed with exit {} {} times in a row", key, code, length)};
}

FailureVerdict busy_turn_verdict(int rung, std::uint64_t calls) {
  return {rung, fmt::format("{} tool calls this turn", calls)};
}

struct CurrentRun {
  std::string key;
  std::int32_t exit_code = 0;
  std::uint64_t length = 0;
};

// Updates the run of the command behind one result and returns it only when the command failed.
// Results without an exit code and commands without a key leave the ladder as it was.
std::optional<CurrentRun> follow_command(FailureLadder& ladder, const ToolResultFacts& facts) {
  if (!facts.shell_with_exit_code) return std::nullopt;
  std::optional<std::string> key = command_key(facts.command);
  if (!key) return std::nullopt;
  FailureLadder::CommandRun& entry = ladder.commands[*key];
  // A success ends the current run, but the key stays in stuck_commands and worst_run keeps its
  // record, so both describe the whole life of the ladder.
  if (facts.exit_code == 0) {
    entry = {0, 0};
    return std::nullopt;
  }
  // Only the same exit code extends a run. Exits 1, 1, 2 give lengths 1, 2, 1.
  if (entry.length > 0 && entry.exit_code == facts.exit_code) {
    ++entry.length;
  } else {
    entry = {facts.exit_code, 1};
  }
  if (entry.length >= kStuckRun) ladder.stuck_commands.insert(*key);
  // With >= a growing run keeps refreshing its own record, including the last output line, and a
  // later run of equal length replaces an earlier one.
  if (!ladder.worst_run || entry.length >= ladder.worst_run->length) {
    ladder.worst_run =
        FailingRun{*key, entry.length, facts.exit_code, last_nonblank_line(facts.result)};
  }
  return CurrentRun{std::move(*key), facts.exit_code, entry.length};
}

}  // namespace

// Sums the longest common run and, by recursion, the matches to its left and right, so matched
// pieces keep their order in both texts. An empty side or no common character ends the recursion.
std::size_t matching_characters(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0;
  const CommonRun run = longest_common_run(a, b);
  if (run.length == 0) return 0;
  return run.length + matching_characters(a.substr(0, run.a_start), b.substr(0, run.b_start)) +
         matching_characters(a.substr(run.a_start + run.length),
                             b.substr(run.b_start + run.length));
}

// Notes one text reply. It clears the empty-reply state, compares the reply with the remembered
// ones and returns a verdict whose level depends on either the similar streak or the total number
// of text replies.
ReplyVerdict note_text_reply(ReplyLadder& ladder, std::string_view text) {
  ladder.empty_reply_streak = 0;
  ladder.thinking_only = false;
  ++ladder.text_reply_count;
  const std::u32string signature = reply_signature(text);
  bool similar = false;
  for (const std::string& recent : ladder.recent_replies) {
    const std::u32string earlier = reply_signature(recent);
    // Skipping empty signatures avoids dividing zero by zero when both are blank, and keeps blank
    // replies from counting as similar.
    if (signature.empty() || earlier.empty()) continue;
    // The ratio is twice the matches over the combined length. "abcd" and "bcde" share 3
    // characters, giving 6 / 8 = 0.75, which is not above the limit and so not similar.
    const double ratio = 2.0 * static_cast<double>(matching_characters(earlier, signature)) /
                         static_cast<double>(earlier.size() + signature.size());
    if (ratio > kSimilarRatio) {
      similar = true;
      break;
    }
  }
  // Added only after the comparison, or the reply would match itself. The oldest entry goes once
  // more than kRecentReplies are held.
  ladder.recent_replies.emplace_back(text);
  if (ladder.recent_replies.size() > kRecentReplies) ladder.recent_replies.pop_front();
  if (similar) {
    ++ladder.similar_streak;
    // The first similar reply has level 0; from the second in a row on the level is 1.
    return {false, ladder.similar_streak > 1 ? 1 : 0, ladder.similar_streak};
  }
  ladder.similar_streak = 0;
  const std::uint64_t count = ladder.text_reply_count;
  return {true, count > 3 ? 2 : (count == 2 ? 1 : 0), count};
}

// Names a command by its first two significant words, so runs with different options share a
// count. "cd a && X=1 pytest -q tests" gives "pytest tests". Nothing is returned for commands that
// are not followed or have no such word.
std::optional<std::string> command_key(std::string_view command) {
  if (!command_is_followed(command)) return std::nullopt;
  const std::string_view text = skip_leading_cd(trim_space(command));
  std::vector<std::string_view> words;
  for (std::string_view word : split_space(text)) {
    if (word.starts_with(';') || word.starts_with('&')) break;
    // Assignments are skipped only before the first kept word; later, a word with '=' is an
    // ordinary argument.
    if (words.empty() && word.find('=') != std::string_view::npos && !word.starts_with('-')) {
      continue;
    }
    if (word.starts_with('-') || word.find_first_of("|<>") != std::string_view::npos) continue;
    words.push_back(word);
    if (words.size() == 2) break;
  }
  if (words.empty()) return std::nullopt;
  std::string key(words[0]);
  if (words.size() == 2) key += " " + std::string(words[1]);
  return key;
}

// Notes one tool result and returns a verdict only when the rung rises. From rung 0, 8 equal
// failures in a row or 60 calls lead to rung 1. From there, 12 failures, a second stuck command or
// 80 calls lead to rung 2. A scope refusal goes to rung 2 at once.
std::optional<FailureVerdict> note_tool_result(FailureLadder& ladder, const ToolResultFacts& facts,
                                               bool refused_by_scope_gate) {
  ++ladder.tool_calls;
  // Counting comes before the check of the rung, so tool_calls and worst_run stay current for
  // reports even after the last verdict.
  const std::optional<CurrentRun> run = follow_command(ladder, facts);
  if (ladder.rung >= 2) return std::nullopt;
  std::optional<FailureVerdict> verdict;
  if (refused_by_scope_gate) {
    verdict = FailureVerdict{2, "the instruction did not ask for that call"};
  } else if (ladder.tool_calls >= kRunawayTurnCalls) {
    verdict = busy_turn_verdict(2, ladder.tool_calls);
  } else if (ladder.rung == 1) {
    if (run && run->length >= kHopelessRun) {
      verdict = one_command_verdict(2, run->key, run->exit_code, run->length);
    } else if (ladder.stuck_commands.size() > 1) {
      verdict = FailureVerdict{2, fmt::format("{} different commands each failed {} times in a row",
                                              ladder.stuck_commands.size(), kStuckRun)};
    }
  } else if (run && run->length >= kStuckRun) {
    verdict = one_command_verdict(1, run->key, run->exit_code, run->length);
  } else if (ladder.tool_calls >= kBusyTurnCalls) {
    verdict = busy_turn_verdict(1, ladder.tool_calls);
  }
  if (verdict) ladder.rung = verdict->rung;
  return verdict;
}

}  // namespace kavrik
