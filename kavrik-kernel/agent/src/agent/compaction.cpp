/*
 * Shrinks a conversation that has grown too long. Level 1 clips old tool output and call arguments
 * in place, while levels 2 and 3 ask the model for a summary that replaces the middle and keep the
 * first message and a recent tail. The cut is moved where needed so that tool results stay with
 * the call they answer. A failed request leaves the conversation as it was.
 */
#include "kavrik_agent/agent/compaction.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <base/text.h>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

constexpr std::size_t kLongArgumentChars = 160;
constexpr std::size_t kShortArgumentChars = 80;
constexpr std::size_t kClippedOutputChars = 120;
constexpr std::size_t kTranscriptChars = 400;
constexpr std::size_t kCompactionErrorChars = 120;
constexpr std::size_t kLedgerNames = 30;
constexpr std::size_t kFewestToCompact = 5;

constexpr std::string_view kSummaryInstructionL2 =
    "Compress this into a summary of at most 150 words in English. Keep the goal, key file names, "
    "decisions made, errors and unfinished items; drop old logs and full texts already read.";
constexpr std::string_view kSummaryInstructionL3 =
    "Compress the following agent conversation into a summary of at most 150 words in English. "
    "Keep key file names, code decisions, error messages and unfinished items.";
constexpr std::string_view kPlanHeading = "\n\n[Current plan (todo); continue from this]\n";
constexpr std::string_view kFilesHeading =
    "\n\n[Files already in the working directory (finished artefacts; do not create them "
    "again)]\n";

// Clips old tool output and shortens long call arguments, leaving the first
// message and the last two alone.
void clip_in_place(std::vector<Message>& conversation, const TurnEventSink& sink) {
  const std::uint64_t before = estimate_tokens(conversation, {});
  const std::size_t count = conversation.size();
  // Written as i + 2 < count because count - 2 would wrap for a very short list. With six
  // messages, 1 to 3 are clipped.
  for (std::size_t i = 1; i + 2 < count; ++i) {
    Message& message = conversation[i];
    if (message.role == Role::Assistant) {
      shorten_call_arguments(message.tool_calls);
      continue;
    }
    // The mark shows that an earlier pass has clipped this message. Clipping again would replace
    // the original length in the note with that of the clipped text.
    if (message.role != Role::Tool || message.content.find(kTruncatedMark) != std::string::npos) {
      continue;
    }
    // Counted in code points and before the text is replaced, so the note gives the full length.
    const std::size_t length = base::codePointCount(message.content);
    if (length <= kClippedOutputChars) continue;
    message.content =
        fmt::format("{}{}{} chars)", truncate_chars(message.content, kClippedOutputChars),
                    kTruncatedMark, length);
  }
  emit_line(sink, fmt::format("[context compaction L1: truncated old tool outputs and arguments, "
                              "~{} \u2192 ~{} tokens]",
                              before, estimate_tokens(conversation, {})));
}

// Where the kept tail begins: `cut`, unless it would begin with results of
// a call made before it. Then the tail begins at that call when something
// is left to summarise, else after the results.
std::size_t safe_cut(const std::vector<Message>& conversation, std::size_t cut) {
  // Needs a cut of at least 1 and below the size. Take seven messages with calls at 2 and results
  // at 3 and 4: a cut at 4 moves back to 2, so the call and both results stay together.
  if (conversation[cut].role != Role::Tool) return cut;
  std::size_t caller = cut - 1;
  while (caller >= 1 && conversation[caller].role != Role::Assistant) --caller;
  // Index 1 is not accepted, because then nothing would lie between the first message and the
  // tail.
  if (caller >= 2 && !conversation[caller].tool_calls.empty()) return caller;
  while (cut < conversation.size() && conversation[cut].role == Role::Tool) ++cut;
  // Can equal the size when only results follow; the tail is then empty.
  return cut;
}

std::string summary_text(std::string reply, const std::optional<std::string>& plan_snapshot,
                         const std::optional<std::string>& files) {
  // An empty reply gets a placeholder. The plan and the file list are appended here, not left to
  // the model, so they survive word for word.
  std::string text = reply.empty() ? std::string("(summary failed)") : std::move(reply);
  if (plan_snapshot && !plan_snapshot->empty()) {
    text += kPlanHeading;
    text += *plan_snapshot;
  }
  if (files && !files->empty()) {
    text += kFilesHeading;
    text += *files;
  }
  return text;
}

// Levels 2 and 3: the summary request and the new conversation, or the
// unchanged one when the request failed.
std::vector<Message> summarise(ModelCallLog& log, std::string_view model,
                               std::vector<Message> conversation, unsigned shown_level,
                               const std::optional<std::string>& plan_snapshot,
                               const std::optional<std::string>& files,
                               TranscriptCursor& transcript, const TurnEventSink& sink) {
  const std::size_t count = conversation.size();
  // Level 3 is the stronger one and keeps a shorter tail.
  const std::size_t keep = shown_level == 2 ? 5 : 3;
  // Leaves room for the first message, the tail and at least one message to summarise: level 2
  // needs seven messages, level 3 five.
  if (count < keep + 2) return conversation;
  const std::size_t cut = safe_cut(conversation, count - keep);
  // A copy, so the conversation is still whole if the request fails. The first message is left out
  // because it is kept unchanged.
  const std::vector<Message> middle(conversation.begin() + 1,
                                    conversation.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::vector<Message> request = {
      Message::system(
          std::string(shown_level == 2 ? kSummaryInstructionL2 : kSummaryInstructionL3)),
      Message::user(summary_transcript(middle))};
  // The streamed pieces are ignored; only the finished reply counts.
  ChatResult reply = chat_logged(log, model, request, {}, [](const StreamDelta&) {});
  if (!reply) {
    emit_line(sink, fmt::format("[context compaction L{} failed, level skipped: {}]", shown_level,
                                truncate_chars(reply.error().text(), kCompactionErrorChars)));
    return conversation;
  }
  std::vector<Message> compacted;
  // Room for the first message, the summary and the tail. Twelve messages at level 2 with an
  // unmoved cut of 7 become 1 + 1 + 5 = 7.
  compacted.reserve(count - cut + 2);
  compacted.push_back(std::move(conversation.front()));
  compacted.push_back(
      Message::user(std::string(kSummaryPrefix) + " " +
                    summary_text(std::move(reply->message.content), plan_snapshot, files)));
  std::move(conversation.begin() + static_cast<std::ptrdiff_t>(cut), conversation.end(),
            std::back_inserter(compacted));
  emit_line(sink, fmt::format("[context compaction L{}: {} \u2192 {} messages]", shown_level, count,
                              compacted.size()));
  // Set only when messages were replaced by a summary; level 1 and a failed request leave the
  // cursor alone.
  transcript.reset_pending = true;
  return compacted;
}

}  // namespace

std::vector<Message> compact_conversation(ModelCallLog& log, std::string_view model,
                                          std::vector<Message> conversation, std::uint8_t level,
                                          const std::optional<std::string>& plan_snapshot,
                                          const std::optional<std::string>& files_ledger,
                                          TranscriptCursor& transcript, const TurnEventSink& sink) {
  // Attributes the summary request to compaction in the log. There is no return before the phase
  // is set back below, and a new one must not skip that.
  log.set_phase(kPhaseCompaction);
  const std::size_t before = conversation.size();
  if (before >= kFewestToCompact) {
    // Level 0 is treated as 1 and anything above 3 as 3, while the event below reports the level
    // as it was passed.
    const unsigned shown_level = std::clamp<unsigned>(level, 1, 3);
    if (shown_level == 1) {
      clip_in_place(conversation, sink);
    } else {
      conversation = summarise(log, model, std::move(conversation), shown_level, plan_snapshot,
                               files_ledger, transcript, sink);
    }
  }
  log.set_phase(kPhaseTurn);
  // Level 1 and a skipped summary keep the count, so they send no event.
  if (conversation.size() != before) {
    emit_event(sink, TurnEvent::Compacted{before, conversation.size(), level});
  }
  return conversation;
}

std::string files_ledger(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  // Stops at the first error and keeps the names read so far. A folder that cannot be opened gives
  // the same "(empty)" as one without entries.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    names.push_back(base::repairUtf8(entries->path().filename().string()));
  }
  if (names.empty()) return "(empty)";
  const std::size_t kept = std::min(names.size(), kLedgerNames);
  // A directory is listed in no fixed order, so all names are gathered before choosing. Of 100
  // entries, the 30 that sort first are kept, and only those are sorted.
  std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
  names.resize(kept);
  return fmt::format("{}", fmt::join(names, "\n"));
}

std::string summary_transcript(const std::vector<Message>& messages) {
  std::string transcript;
  for (const Message& message : messages) {
    if (!transcript.empty()) transcript += '\n';
    transcript += '[';
    transcript += role_word(message.role);
    transcript += "]: ";
    // Each message is clipped on its own, so one long tool output cannot crowd out the others.
    transcript += truncate_chars(message.content, kTranscriptChars);
  }
  return transcript;
}

void shorten_call_arguments(std::vector<ToolCall>& calls) {
  for (ToolCall& call : calls) {
    // Only strings directly inside an argument object are shortened; nested values and other types
    // stay as they are.
    if (!call.function.arguments.is_object()) continue;
    for (auto& [key, value] : call.function.arguments.items()) {
      if (!value.is_string()) continue;
      std::string& text = value.get_ref<std::string&>();
      // A text of 200 characters becomes its first 80 and a note "(200 chars)". That is well under
      // the limit of 160, so a second pass leaves it alone and the note stays true.
      const std::size_t length = base::codePointCount(text);
      if (length <= kLongArgumentChars) continue;
      text = fmt::format("{}\u2026 ({} chars)", truncate_chars(text, kShortArgumentChars), length);
    }
  }
}

}  // namespace kavrik
