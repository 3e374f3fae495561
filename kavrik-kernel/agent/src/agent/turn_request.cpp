// One iteration's model request: the checks before it (cancel, forced
// end), the conversation upkeep (structure repair, pruning, pre-flight
// compaction, pending images, the ledger copy, the request digest), the
// streamed call, and the bookkeeping of a successful reply.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "agent/turn_run.h"
#include "kavrik_agent/agent/compaction.h"
#include "kavrik_agent/agent/fact_pruning.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/history/declined_ledger.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/tool_base/tool_face.h"

namespace kavrik::detail {
namespace {

// One call of request_model is one pass of a pipeline: it stops early on a cancel or a wrap-up,
// repairs and shrinks the conversation, picks the messages to send, calls the model and hands on
// the reply or the error. The steps share the TurnRun, so what one changes in the conversation,
// the offer or last_level is what the next one sees. The tool offer has to be settled before the
// size is estimated, and pruning can lower that estimate before compaction judges it.
constexpr std::string_view kWrapUpAnswer = "[TASK_COMPLETE] answered, ending this turn";

// The compaction level a context use calls for after `last`, or 0.
std::uint8_t compaction_level(double estimate, double context, std::uint8_t last) {
  // The highest level is tested first, and each fires only when the last one was lower. With a
  // context of 10000 and an estimate of 8000, last 1 gives 2, but last 2 gives 0, so a size that
  // stays high does not compact again at the same level.
  if (estimate > 0.9 * context && last < 3) return 3;
  if (estimate > 0.75 * context && last < 2) return 2;
  if (estimate > 0.6 * context && last == 0) return 1;
  return 0;
}

// Starts at half the context, below the 60% where compaction begins, and lowers `estimate` in
// place so that the compaction check judges the pruned size. An unset or zero prune_keep turns it
// off.
void prune_before_request(TurnRun& run, std::uint64_t& estimate) {
  const std::uint64_t keep = run.agent.settings.prune_keep.value_or(0);
  if (keep == 0 || static_cast<double>(estimate) <= 0.5 * run.context_size()) return;
  const std::size_t pruned = prune_tool_results(run.conversation, keep);
  if (pruned == 0) return;
  const std::uint64_t before = estimate;
  estimate = estimate_tokens(run.conversation, {}) + run.offer->tokens;
  run.line(fmt::format(
      "[context pruning: {} older tool results \u2192 fact lines, ~{} \u2192 ~{} tokens]", pruned,
      before, estimate));
}

// compact_turn records the level in last_level, so a later request compacts only at a higher one
// until last_level falls again. Levels 2 and 3 carry the plan snapshot and the files ledger along.
void compact_before_request(TurnRun& run, std::uint64_t estimate) {
  const std::uint8_t level =
      compaction_level(static_cast<double>(estimate), run.context_size(), run.last_level);
  if (level == 0) return;
  compact_turn(run, level, level >= 2, level >= 2);
  run.line(fmt::format("{}pre-flight estimate {} tokens over the limit, compacted (L{})", run.tag(),
                       estimate, level));
}

void attach_images(TurnRun& run) {
  const std::size_t attached = attach_pending_images(run.conversation, run.state_dir());
  if (attached == 0) return;
  run.line(
      fmt::format("{}\U0001F5BC attached {} image(s) (multimodal input)", run.tag(), attached));
}

// The copy sent in place of the conversation when an earlier turn's reply
// followed a declined write.
std::optional<std::vector<Message>> ledger_copy(TurnRun& run) {
  if (!run.reattribute) return std::nullopt;
  std::optional<std::vector<Message>> copy = reattribute_declined_writes(run.conversation);
  // The copy is made anew for each request, but the host is told of it once per turn.
  if (copy && !run.ledger_announced) {
    run.ledger_announced = true;
    run.line(run.tag() +
             "ledger: an earlier turn's reply after a declined write is sent as a ledger line");
  }
  return copy;
}

// The first request of a turn is compared with the digest read at set-up, the following ones with
// the request before them; the flag cleared at the end separates the two wordings.
void trace_request_digest(TurnRun& run, const std::vector<Message>& messages) {
  RequestDigest digest = run.agent.request_digests.build(run.offer->definitions, messages);
  if (run.previous_digest) {
    const std::string_view since = run.digest_from_previous_turn ? "since the previous turn: " : "";
    for (const std::string& line : explain_request_change(*run.previous_digest, digest)) {
      run.line(fmt::format("{}[prefix] {}{}", run.tag(), since, line));
    }
  }
  if (run.session) save_request_digest(run.agent.sessions_dir, *run.session, digest);
  // The old digest may be given back only after explain_request_change has read it, and before the
  // new one takes its place.
  if (run.previous_digest) run.agent.request_digests.recycle(std::move(*run.previous_digest));
  run.previous_digest = std::move(digest);
  run.digest_from_previous_turn = false;
}

// The callback holds a pointer to the agent's sink and not to the run, so the agent must outlive
// the streamed call.
OnDelta streaming_sink(const TurnRun& run) {
  const TurnEventSink* sink = &run.sink();
  return [sink](const StreamDelta& delta) {
    if (delta.kind == StreamDeltaKind::Thinking) {
      emit_event(*sink, TurnEvent::Thinking{std::string(delta.text)});
      return;
    }
    emit_event(*sink, TurnEvent::Text{std::string(delta.text)});
  };
}

// The transcript is appended before either check, so a turn that ends here has handed over its
// conversation. Cancel comes first, and a cancelled turn gets no closing message. Both ends leave
// the status empty for finish_turn to settle.
std::optional<TurnEnd> check_before_request(TurnRun& run) {
  append_session_transcript(run.agent.transcript, run.agent.sessions_dir, run.session,
                            run.conversation);
  if (is_cancelled(run.agent.cancel)) {
    run.line("[stopped] cancelled by user");
    return TurnEnd{};
  }
  if (run.wrap_up) {
    run.line(
        "[wrap-up] this turn is sufficient, forcing an end (Q&A repetition / dead-loop guard)");
    run.conversation.push_back(tool_text_message(std::string(kWrapUpAnswer)));
    return TurnEnd{};
  }
  return std::nullopt;
}

}  // namespace

void compact_turn(TurnRun& run, std::uint8_t level, bool with_plan, bool with_ledger) {
  std::optional<std::string> plan;
  std::optional<std::string> ledger;
  if (with_plan) plan = todo_snapshot(run.state_dir());
  if (with_ledger) ledger = files_ledger(run.agent.tools.workdir);
  run.conversation =
      compact_conversation(run.usage, run.agent.settings.model, std::move(run.conversation), level,
                           plan, ledger, run.agent.transcript, run.sink());
  run.last_level = level;
}

RequestOutcome request_model(TurnRun& run) {
  // Set before the call, while iteration is raised after it, so the lines about a request and
  // about its reply carry the same number: [1] for iteration 0.
  run.request_number = run.iteration + 1;
  if (std::optional<TurnEnd> end = check_before_request(run)) return {std::nullopt, end};
  merge_trailing_assistants(run.conversation);
  if (run.question_turn) {
    std::vector<base::Json> definitions = tool_definitions_for_turn(run.agent.tool_face);
    const HostTools& host = run.agent.host_tools;
    if (host.inlined) {
      definitions.insert(definitions.end(), host.definitions.begin(), host.definitions.end());
    }
    set_tool_offer(run, std::move(definitions));
  }
  std::uint64_t estimate = estimate_tokens(run.conversation, {}) + run.offer->tokens;
  prune_before_request(run, estimate);
  compact_before_request(run, estimate);
  attach_images(run);
  // `messages` may refer into this copy, so it has to live until the call is done.
  const std::optional<std::vector<Message>> copy = ledger_copy(run);
  const std::vector<Message>& messages = copy ? *copy : run.conversation;
  trace_request_digest(run, messages);
  run.last_estimate = estimate;
  ChatResult result = chat_logged(run.usage, run.agent.settings.model, messages,
                                  run.tool_definitions(), streaming_sink(run));
  // Raised before the result is looked at, so a failed call counts as an iteration too.
  run.iteration += 1;
  if (!result) return {std::nullopt, handle_failed_request(run, result.error())};
  note_successful_reply(run, *result);
  return {std::move(*result), std::nullopt};
}

void note_successful_reply(TurnRun& run, const ChatReply& reply) {
  run.retry.failures = 0;
  std::vector<ModelCallRecord> records = run.usage.take_records();
  const std::uint64_t context = run.agent.settings.ctx;
  std::optional<ModelCallRecord> own;
  // The last record belongs to the call just made; those before it come from calls logged since
  // the last take, and go out as separate Usage events.
  if (!records.empty()) {
    own = std::move(records.back());
    records.pop_back();
  }
  run.emit_usage(std::move(records));
  if (!own) own = ModelCallRecord{reply_usage(reply), run.agent.settings.model, kPhaseTurn};
  // Without a prompt count there is no context figure, so the call is reported as plain usage and
  // post-reply compaction is skipped.
  if (!reply.prompt_tokens) {
    emit_event(run.sink(), TurnEvent::Usage{std::move(*own), run.iteration, context});
    return;
  }
  const std::uint64_t used = *reply.prompt_tokens;
  // Integer division rounds down: 4500 of 8192 gives 450000 / 8192 = 54%. The max prevents a
  // division by zero when the context is 0.
  run.line(fmt::format("[ctx: {}/{} = {}%]", used, context,
                       used * 100 / std::max<std::uint64_t>(context, 1)));
  if (reply.timings) {
    using Seconds = std::chrono::duration<double>;
    run.line(
        fmt::format("[timing: load {:.1f}s \u00B7 prompt {} tok {:.1f}s \u00B7 gen {} tok {:.1f}s]",
                    Seconds(reply.timings->load_duration).count(), used,
                    Seconds(reply.timings->prompt_eval_duration).count(),
                    reply.reply_tokens.value_or(0), Seconds(reply.timings->eval_duration).count()));
  }
  emit_event(run.sink(), TurnEvent::Context{std::move(*own), used, context});
  compact_after_reply(run, static_cast<double>(used));
}

void compact_after_reply(TurnRun& run, double used) {
  const double context = run.context_size();
  // Below 45% of the context the level history starts again at 0. Between 45% and 60% nothing
  // compacts and the last level stays, so use hovering near a threshold does not repeat a
  // compaction.
  const std::uint8_t start = used < 0.45 * context ? 0 : run.last_level;
  const std::uint8_t level = compaction_level(used, context, start);
  if (level != 0) compact_turn(run, level, level >= 2, false);
  // This matters when nothing was compacted: it stores the reset to 0, which compact_turn would
  // not have done.
  run.last_level = level != 0 ? level : start;
}

}  // namespace kavrik::detail
