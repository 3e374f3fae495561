// The finish gates: what a `finish` call must pass before the turn ends,
// in their order, each with its limit of rejections; then the Stop hook,
// the wrap-up request and the completion.
#include <algorithm>
#include <array>
#include <functional>

#include <base/text.h>
#include <fmt/format.h>

#include "agent/reply_steps.h"
#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/agent/harness_reports.h"
#include "kavrik_agent/agent/test_guard.h"
#include "kavrik_agent/guards/claim_checks.h"
#include "kavrik_agent/guards/command_classifiers.h"
#include "kavrik_agent/guards/file_checks.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

// The limits are compared with counters in state_.gates, which outlive the FinishGates object
// built for a single finish call. With a limit of 2, counts 0 and 1 still reject, and from count 2
// on the gate no longer holds the finish back.
constexpr std::uint32_t kDeliveryLimit = 2;
// The trace lines and messages in tests() spell this limit out as a literal 3, so a change here
// has to be made there too.
constexpr std::uint32_t kTestsLimit = 3;
constexpr std::uint32_t kClaimsLimit = 2;
constexpr std::uint32_t kClaimedFilesLimit = 2;
// With a limit of 1, the first finish with missing task files is rejected and the second goes
// through with the missing files noted as undelivered.
constexpr std::uint32_t kNamedFilesLimit = 1;
// This gate has no branch for a spent limit: after its one rejection a later finish passes it
// without adding to undelivered_.
constexpr std::uint32_t kNamedWritesLimit = 1;
constexpr std::uint32_t kPlanFilesLimit = 2;
constexpr std::uint32_t kPlanSyncLimit = 2;

// Added as a user message to a copy of the conversation in complete(), when neither the summary
// nor the reply holds any text.
constexpr std::string_view kWrapUpRequest =
    "The task is wrapped up. Summarise for the user in plain text (do not call any tool): what "
    "was done and what the key artefacts or conclusions are. Five sentences at most.";

// Plain case-sensitive substring search. It decides no rejection, just whether tests() may add the
// hint about restoring a backup.
bool names_syntax_error(std::string_view output) {
  return output.find("SyntaxError") != std::string_view::npos ||
         output.find("IndentationError") != std::string_view::npos;
}

// Placed in front of the reasons from the file gates when complete() finds that the final text is
// still blank.
constexpr std::string_view kNothingDelivered =
    "nothing was delivered (no file, no command, no answer text)";

// Handles one finish call. A gate returns nullopt to pass the call on, or a step that ends the
// handling at once. What must survive a rejection (counters, records, flags) is written to state_;
// undelivered_, noted_ and nothing_delivered_ start afresh with each finish call and are gathered
// by spent gates for complete() to settle.
class FinishGates {
 public:
  // reply_text_ becomes a trimmed view into the caller's text, so that text must outlive this
  // object. summary_ is an owned string and is not trimmed, which is why the blank checks below
  // trim it themselves.
  FinishGates(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
              const ToolCall& call, std::string_view reply_text)
      : env_(env),
        state_(state),
        conversation_(conversation),
        call_(call),
        reply_text_(base::trim(reply_text)),
        summary_(detail::text_argument(call.function.arguments, "summary")),
        gates_(env.settings.profile.finish_gates) {}

  TurnStep run();

 private:
  // Iteration 7 gives the tag "[7]" in front of a trace line.
  std::string prefix() const { return fmt::format("[{}]", state_.iteration); }
  void line(const std::string& text) const { emit_line(env_.sink, text); }
  // Answers the finish call with a gate's text and adds the explanation.
  TurnStep reject(std::string answer, std::optional<std::string> explanation) {
    // The tool answer goes in before the explanatory user note, so that the finish call is
    // answered directly. The string is still needed by the event below, which moves it; swapping
    // the two statements would store a moved-from answer.
    conversation_.push_back(Message::tool(std::string(tool_name_word(ToolName::finish)), answer));
    // The last field is true for a finish that was held back; complete() passes false after the
    // tool has really run.
    emit_event(env_.sink,
               TurnEvent::ToolCallDone{std::string(tool_name_word(ToolName::finish)),
                                       std::move(answer), call_.function.arguments, true});
    // Without an explanation the tool answer stands alone, as in the tests_not_run case of
    // tests().
    if (explanation) detail::append_user_note(conversation_, std::move(*explanation));
    return TurnStep::next();
  }
  // For a gate the profile lacks, both open() and spent() are false. The gates that check
  // !is_spent && !open(...) therefore leave early just when they are absent from the profile; a
  // spent one goes on to look for what is missing.
  bool open(FinishGateSet::Gate gate, std::uint32_t count, std::uint32_t limit) const {
    return gates_.has(gate) && count < limit;
  }
  // A gate whose rejections ran out still lets the finish through, but
  // when its deliverable is still missing the turn did not deliver; the
  // first such gate names the reason.
  bool spent(FinishGateSet::Gate gate, std::uint32_t count, std::uint32_t limit) const {
    return gates_.has(gate) && count >= limit;
  }
  // Every such gate adds its reason, so that the note names each missing
  // file, the task's own among them; a file an earlier reason named is not
  // named again.
  void note_missing(const std::vector<std::string>& missing, std::string_view source,
                    std::string_view state) {
    // If the summary gate notes a.txt and b.txt and the task gate then finds b.txt and c.txt, the
    // second reason names c.txt alone.
    std::vector<std::string> fresh;
    for (const std::string& file : missing) {
      // noted_ grows inside the loop, so a name that occurs twice in the same list is also dropped
      // the second time.
      if (std::find(noted_.begin(), noted_.end(), file) != noted_.end()) continue;
      noted_.push_back(file);
      fresh.push_back(file);
    }
    // With no new name there is nothing to report, and going on would add a sentence with an empty
    // list.
    if (fresh.empty()) return;
    std::string reason =
        fmt::format("the {} names {} but they {}", source, detail::join_names(fresh), state);
    // Reasons are joined with "; " in the order in which the gates ran.
    undelivered_ = undelivered_ ? *undelivered_ + "; " + reason : std::move(reason);
  }

  std::optional<TurnStep> delivery();
  std::optional<TurnStep> tests();
  std::optional<TurnStep> claims();
  std::optional<TurnStep> claimed_files();
  std::optional<TurnStep> named_files();
  std::optional<TurnStep> named_writes();
  std::optional<TurnStep> plan_files();
  std::optional<TurnStep> plan_sync();
  std::optional<TurnStep> re_read();
  std::optional<TurnStep> stop_hook();
  TurnStep complete();

  ReplyEnv& env_;
  ReplyTurnState& state_;
  std::vector<Message>& conversation_;
  const ToolCall& call_;
  // A view, not a copy: valid as long as the reply text given to the constructor.
  std::string_view reply_text_;
  std::string summary_;
  FinishGateSet gates_;
  // Stays unset while no spent gate finds anything missing. complete() may put the
  // nothing-delivered reason in front and then moves it to state_.undelivered.
  std::optional<std::string> undelivered_;
  // The files named by undelivered_.
  std::vector<std::string> noted_;
  // The delivery gate let a finish through with nothing delivered.
  bool nothing_delivered_ = false;
};

// Walks the gates in order and stops at the first that returns a step, so one finish call gets at
// most one rejection; the next finish starts again at the first gate. With the finish_gate setting
// off, all of them are skipped, the Stop hook included.
TurnStep FinishGates::run() {
  if (env_.settings.finish_gate) {
    using Gate = std::optional<TurnStep> (FinishGates::*)();
    // The order matters: tests() may append a fresh record that claims(), plan_sync() and
    // re_read() then read, and the Stop hook runs after the others have passed. The size must
    // match the entries: too large a number leaves null member pointers at the end, and calling
    // one is undefined behaviour.
    constexpr std::array<Gate, 10> kGates = {&FinishGates::delivery,    &FinishGates::tests,
                                             &FinishGates::claims,      &FinishGates::claimed_files,
                                             &FinishGates::named_files, &FinishGates::named_writes,
                                             &FinishGates::plan_files,  &FinishGates::plan_sync,
                                             &FinishGates::re_read,     &FinishGates::stop_hook};
    for (Gate gate : kGates) {
      if (auto step = (this->*gate)()) return *step;
    }
  }
  return complete();
}

// Turns back a finish that comes with no text and no recorded work. Once its limit is reached it
// makes the same check but merely remembers the result for complete().
std::optional<TurnStep> FinishGates::delivery() {
  const bool is_spent = spent(FinishGateSet::delivery, state_.gates.delivery, kDeliveryLimit);
  if (!is_spent && !open(FinishGateSet::delivery, state_.gates.delivery, kDeliveryLimit)) {
    return std::nullopt;
  }
  // Any text that is not whitespace, in the reply or in the summary, counts as a delivery.
  if (!reply_text_.empty() || !base::trim(summary_).empty()) return std::nullopt;
  const bool delivered =
      std::any_of(state_.records.begin(), state_.records.end(), [](const CommandRecord& record) {
        // A write has to succeed, while another command just needs an exit code. A search that
        // ended with exit 1 counts as work done; a failed write does not.
        return record.is_write ? record.succeeded() : record.exit_code.has_value();
      });
  if (delivered) return std::nullopt;
  if (is_spent) {
    // Noted at the end: the wrap-up may still bring an answer.
    nothing_delivered_ = true;
    return std::nullopt;
  }
  // Counted here, after the checks, so a finish that passes the gate uses up none of its
  // rejections.
  ++state_.gates.delivery;
  line(
      fmt::format("{} \u26A0\uFE0F rejected a hollow finish: nothing delivered (no file, no "
                  "command, no answer text)",
                  prefix()));
  return reject(
      "[finish rejected: no deliverable detected. Take one of the three actions above, then "
      "finish.]",
      "\u26A0\uFE0F Your finish was rejected: nothing has been delivered yet (no file created or "
      "changed, no command run, no answer in the text). Pick one of three next steps:\n1. If the "
      "deliverable is a file: write it with create_file first (when the task asks for answer.txt "
      "that is: create_file(path=\"answer.txt\", content=\"<your final answer>\")), then finish "
      "again.\n2. If the work is not done: keep going with tools (read, search, compute, write) "
      "and call finish when it is complete.\n3. If this is an answer, analysis or explanation "
      "task that should not produce files: give the conclusion to the user as body text (not "
      "inside summary), then finish again." +
          workdir_note(env_.settings.workdir));
}

// Asks for a passing check after the last changes and may run the earlier check again itself. It
// has no branch for a spent limit, so after three rejections it passes without running anything or
// noting a reason.
std::optional<TurnStep> FinishGates::tests() {
  if (!open(FinishGateSet::tests, state_.gates.tests, kTestsLimit)) return std::nullopt;
  // A summary that already reports a failure is let through before any command is looked up or
  // run.
  if (text_reports_failure(summary_, "")) return std::nullopt;
  const TestGuardVerdict verdict = last_test_command(env_.settings.workdir, state_.records);
  switch (verdict.kind) {
    case TestGuardVerdict::Kind::none:
      return std::nullopt;
    case TestGuardVerdict::Kind::tests_not_run:
      // No command is known to run again in this case, so the rejection just asks for one; it
      // shares the counter with a failing re-run.
      ++state_.gates.tests;
      line(
          fmt::format("{} \u26A0\uFE0F files changed in a tested workdir and no check ran; finish "
                      "rejected ({}/3; let through after 3)",
                      prefix(), state_.gates.tests));
      return reject(
          "[finish rejected: no check ran after the changes. Run the tests, then finish.]",
          std::nullopt);
    // The command is neither run nor held against the finish, and no rejection is counted. The
    // claims gate comes next in the order and judges the summary.
    case TestGuardVerdict::Kind::cannot_rerun:
      line(
          fmt::format("{} test guard: `{}` passed before later changes but is not safe to re-run "
                      "(compound or writing command); the claims gate decides",
                      prefix(), verdict.command));
      return std::nullopt;
    case TestGuardVerdict::Kind::rerun:
      break;
  }
  const base::Json arguments = {{"command", verdict.command}};
  // This really executes the command again, with whatever time and side effects that brings.
  const ToolRun ran = env_.services.run_tool(tool_name_word(ToolName::run_bash), arguments);
  // Recorded before the result is judged, so the later gates see the re-run whether it passed,
  // failed or could not run. As the newest record it is also the one re_read() looks at when it
  // decides whether to skip its self-check.
  state_.records.push_back(check_failure_line(verdict.command, ran.result));
  const TestRunResult result = test_failure_lines(ran.result);
  if (result.kind == TestRunResult::Kind::passed) {
    line(fmt::format("{} test guard: re-ran `{}` after later changes: still passes", prefix(),
                     verdict.command));
    return std::nullopt;
  }
  // A re-run that could not take place proves nothing either way, so it costs no rejection.
  if (result.kind == TestRunResult::Kind::not_applicable) {
    line(
        fmt::format("{} test guard: re-ran `{}` after later changes but it could not run here; "
                    "the claims gate decides",
                    prefix(), verdict.command));
    return std::nullopt;
  }
  // Incremented first, so the messages count from 1 and the last possible rejection reads 3/3.
  const std::uint32_t n = ++state_.gates.tests;
  line(
      fmt::format("{} \u26A0\uFE0F re-ran `{}` after later changes: exit {}; finish rejected "
                  "({}/3; let through after 3)",
                  prefix(), verdict.command, result.exit_code, n));
  std::string hint;
  // The hint needs the setting, a syntax error in the output and a backup name. If one is lacking
  // it stays empty and the {3} in the message below leaves no trace.
  if (env_.settings.verify_feedback && names_syntax_error(ran.result)) {
    if (auto backup = first_backup_name(env_.settings.workdir)) {
      hint = fmt::format(
          "Syntax error detected. A backup is available to roll back: restore the "
          "matching .bak (e.g. copy {} over the original), or rebuild the file.\n",
          *backup);
    }
  }
  // The numbered placeholders let the command appear twice while it is passed once; reordering the
  // arguments means renumbering them.
  return reject(
      "[finish rejected: the check that passed earlier fails after the later changes. Fix, "
      "re-run it, then finish.]",
      fmt::format("\u26A0\uFE0F Your finish was rejected: your own check `{0}` passed earlier, but "
                  "after the later changes it fails now (exit {1}).\nExact failure: {2}\n{3}Make "
                  "the implementation and the tests agree, run `{0}` again, and finish once it "
                  "passes; if it cannot pass, say so in the summary (rejection {4}/3; after 3 "
                  "rejections finish will be let through).",
                  verdict.command, result.exit_code, result.summary, hint, n));
}

// Checks the summary in two stages that share one counter: one contradiction and one unbacked
// claim together use up both rejections. After that neither stage runs.
std::optional<TurnStep> FinishGates::claims() {
  if (!open(FinishGateSet::claims, state_.gates.claims, kClaimsLimit)) return std::nullopt;
  // The first stage compares the summary with the command records, including a re-run that tests()
  // has just added.
  if (auto rejection = check_verification_claims(summary_, state_.records)) {
    ++state_.gates.claims;
    line(fmt::format("{} \u26A0\uFE0F {}", prefix(), rejection->trace));
    return reject(
        "[finish rejected: the summary contradicts this turn's command results. Verify for real "
        "or report the failure, then finish.]",
        std::move(rejection->message));
  }
  // The second stage is optional. Without the claims_hold setting, a summary that passed the first
  // stage goes on to the next gate.
  if (!env_.settings.claims_hold) return std::nullopt;
  // state_.claims_held is the same field that a text reply passes when it tries to end the turn,
  // so both ways of ending share it.
  std::optional<std::string> hold = check_claims_after_write(
      state_.iteration, summary_, state_.records, last_user_text(conversation_), state_.claims_held,
      [this](const std::string& text) { line(text); });
  if (!hold) return std::nullopt;
  ++state_.gates.claims;
  return reject(
      "[finish held: the summary claims an outcome nothing shown this turn backs. Run something "
      "that shows it, or say it is not yet run, then finish.]",
      std::move(*hold));
}

// Checks that files named in the summary exist. While open it rejects; once spent it does the same
// check and records what is missing as undelivered.
std::optional<TurnStep> FinishGates::claimed_files() {
  const bool is_spent =
      spent(FinishGateSet::claimed_files, state_.gates.claimed_files, kClaimedFilesLimit);
  if (!is_spent &&
      !open(FinishGateSet::claimed_files, state_.gates.claimed_files, kClaimedFilesLimit)) {
    return std::nullopt;
  }
  std::vector<std::string> missing = named_files_missing(summary_, env_.settings.workdir);
  // A file whose failure the summary itself reports is taken off the list, so an honest report is
  // neither rejected nor noted.
  std::erase_if(missing,
                [this](const std::string& file) { return text_reports_failure(summary_, file); });
  if (missing.empty()) return std::nullopt;
  if (is_spent) {
    // This is the first of the gates that note files, so names shared with the task or the plan
    // are reported under the summary.
    note_missing(missing, "summary", "are missing");
    return std::nullopt;
  }
  ++state_.gates.claimed_files;
  line(
      fmt::format("{} \u26A0\uFE0F artefact check: summary claims {} but they are missing, finish "
                  "rejected",
                  prefix(), detail::join_names(missing)));
  return reject(
      "[finish rejected: files named in the summary are missing. Produce them or correct the "
      "summary, then finish.]",
      "\u26A0\uFE0F Your finish was rejected: the summary names files that do not exist:\n" +
          format_file_list(missing) + workdir_note(env_.settings.workdir));
}

// Like claimed_files(), but the names come from the task instruction. The summary is passed along
// as well, and the gate rejects just once.
std::optional<TurnStep> FinishGates::named_files() {
  const bool is_spent =
      spent(FinishGateSet::named_files, state_.gates.named_files, kNamedFilesLimit);
  if (!is_spent && !open(FinishGateSet::named_files, state_.gates.named_files, kNamedFilesLimit)) {
    return std::nullopt;
  }
  const std::vector<std::string> missing =
      task_files_missing(state_.instruction, summary_, env_.settings.workdir);
  if (missing.empty()) return std::nullopt;
  if (is_spent) {
    // Files already noted by claimed_files() are left out of this reason.
    note_missing(missing, "task", "do not exist");
    return std::nullopt;
  }
  ++state_.gates.named_files;
  line(
      fmt::format("{} \u26A0\uFE0F deliverable check: the task names {} but they do not exist, "
                  "finish rejected",
                  prefix(), detail::join_names(missing)));
  return reject(
      "[finish rejected: deliverables named in the task are missing. Produce them or report why "
      "not, then finish.]",
      "\u26A0\uFE0F Your finish was rejected: the task names files that do not exist yet:\n" +
          format_file_list(missing) + workdir_note(env_.settings.workdir));
}

// named_files() asks whether a file exists; this gate asks whether it was written this turn, going
// by the command records. A file that was there before the turn can therefore pass the former and
// still be held here.
std::optional<TurnStep> FinishGates::named_writes() {
  if (!open(FinishGateSet::named_writes, state_.gates.named_writes, kNamedWritesLimit)) {
    return std::nullopt;
  }
  const std::vector<MisplacedWrite> findings = unwritten_instruction_files(
      state_.instruction, summary_, state_.records, env_.settings.workdir);
  if (findings.empty()) return std::nullopt;
  ++state_.gates.named_writes;
  // Supplies the names and a remark for the trace line; the message to the model is built from the
  // findings themselves.
  const NamedFileTargets targets = named_file_targets_note(findings);
  line(
      fmt::format("{} \u26A0\uFE0F named-write check: the instruction names {} but nothing was "
                  "written to them this turn{}, finish rejected",
                  prefix(), detail::join_names(targets.names), targets.note));
  return reject(
      "[finish rejected: a file the instruction names was not written. Write it or report why "
      "not, then finish.]",
      unwritten_files_message("Your finish was rejected", findings, env_.settings.workdir));
}

// Looks for files named in the stored plan, in the same open and spent pattern as claimed_files().
// It runs last of the gates that note files, so its reason holds just the names the summary and
// task gates did not note.
std::optional<TurnStep> FinishGates::plan_files() {
  const bool is_spent = spent(FinishGateSet::plan_files, state_.gates.plan_files, kPlanFilesLimit);
  if (!is_spent && !open(FinishGateSet::plan_files, state_.gates.plan_files, kPlanFilesLimit)) {
    return std::nullopt;
  }
  const std::vector<std::string> missing =
      plan_files_missing(env_.settings.plan_dir(), env_.settings.workdir);
  if (missing.empty()) return std::nullopt;
  if (is_spent) {
    note_missing(missing, "plan", "are missing");
    return std::nullopt;
  }
  ++state_.gates.plan_files;
  line(
      fmt::format("{} \u26A0\uFE0F plan check: plan names {} but they are missing, finish "
                  "rejected",
                  prefix(), detail::join_names(missing)));
  return reject(
      "[finish rejected: artefacts named in the plan are missing. Produce them or rebuild the "
      "plan, then finish.]",
      fmt::format("\u26A0\uFE0F Your finish was rejected. Files in the plan not yet produced: {}.",
                  detail::join_names(missing)) +
          workdir_note(env_.settings.workdir));
}

// Compares the stored plan with the records and the closing text. It rejects at most twice and
// notes nothing afterwards, so an unfinished plan alone does not mark the turn as undelivered.
std::optional<TurnStep> FinishGates::plan_sync() {
  if (!open(FinishGateSet::plan_sync, state_.gates.plan_sync, kPlanSyncLimit)) {
    return std::nullopt;
  }
  const std::vector<TodoItem> plan = load_todo(env_.settings.plan_dir());
  // The same choice as in complete(): the summary wins unless it is truly empty. A summary of
  // blanks is not empty here and hides the reply text.
  const std::string_view text = summary_.empty() ? reply_text_ : std::string_view(summary_);
  const CheckVerdict verdict = last_check_verdict(plan, text, state_.records);
  if (verdict.kind == CheckVerdict::Kind::no_open_plan) return std::nullopt;
  const auto done =
      std::count_if(plan.begin(), plan.end(), [](const TodoItem& item) { return item.done; });
  // An open plan with a waiver passes without using up a rejection, and the plan is not altered to
  // match.
  if (verdict.kind == CheckVerdict::Kind::waived) {
    line(fmt::format("{} plan out of sync ({}/{}) but {}; finish allowed, plan left as is",
                     prefix(), done, plan.size(), verdict.reason));
    return std::nullopt;
  }
  ++state_.gates.plan_sync;
  line(fmt::format("{} \u26A0\uFE0F plan out of sync ({}/{}), finish rejected", prefix(), done,
                   plan.size()));
  return reject(
      "[finish deferred: sync the plan with actual progress (todo update) first, then finish.]",
      open_plan_notice(plan));
}

// Sends the model back to the original task once. The flag is set before the check for a passing
// test, so a skipped self-check is used up too and will not come at a later finish.
std::optional<TurnStep> FinishGates::re_read() {
  if (!gates_.has(FinishGateSet::re_read) || state_.gates.re_read_done) return std::nullopt;
  state_.gates.re_read_done = true;
  // The empty test has to stay first, because back() on an empty vector is undefined. A test
  // command that succeeded but has a failure line recorded does not count as passing.
  const bool passing_check = !state_.records.empty() && is_test_command(state_.records.back()) &&
                             state_.records.back().succeeded() &&
                             !state_.records.back().failure_line;
  if (passing_check) {
    line(fmt::format("{} pre-delivery check skipped: the last command was a passing check",
                     prefix()));
    return std::nullopt;
  }
  line(
      fmt::format("{} \u26A0\uFE0F pre-delivery check: re-injected the original task ({} chars), "
                  "asked for a self-check before finishing again",
                  prefix(), base::codePointCount(state_.instruction)));
  return reject(
      "[finish pending self-check: verify against the original task instructions above, then "
      "finish again.]",
      "\u26A0\uFE0F Before you finish, check your work against the original task:\n\n" +
          state_.instruction);
}

// The decision lies in detail::stop_hook_hold, shared with text replies. The callback adds what a
// finish needs on top: an answer to the tool call, pushed before the hook's text just as reject()
// does it.
std::optional<TurnStep> FinishGates::stop_hook() {
  return detail::stop_hook_hold(env_, state_, [this](std::string text) {
    std::string answer =
        "[finish deferred: a project hook asked for more before the end; see the message above, "
        "then finish again.]";
    conversation_.push_back(Message::tool(std::string(tool_name_word(ToolName::finish)), answer));
    emit_event(env_.sink,
               TurnEvent::ToolCallDone{std::string(tool_name_word(ToolName::finish)),
                                       std::move(answer), call_.function.arguments, true});
    detail::append_user_note(conversation_, std::move(text));
  });
}

// Runs the finish tool, asks for a closing text if there is none, and settles what was not
// delivered. The step is "done" even for a turn without its deliverable; that outcome is carried
// in state_.undelivered.
TurnStep FinishGates::complete() {
  std::string final_text = summary_.empty() ? std::string(reply_text_) : summary_;
  emit_event(env_.sink, TurnEvent::ToolCallStarted{call_});
  const ToolRun ran =
      env_.services.run_tool(tool_name_word(ToolName::finish), call_.function.arguments);
  conversation_.push_back(Message::tool(std::string(tool_name_word(ToolName::finish)), ran.result));
  emit_event(env_.sink, TurnEvent::ToolCallDone{std::string(tool_name_word(ToolName::finish)),
                                                ran.result, call_.function.arguments, false});
  // The extra model call is made just when both texts are blank, and the gate setting and the
  // profile both allow it.
  if (env_.settings.finish_gate && gates_.has(FinishGateSet::wrap_up) && reply_text_.empty() &&
      base::trim(summary_).empty()) {
    // A copy, so that the wrap-up request does not stay in the conversation; just the model's
    // answer is added to it.
    std::vector<Message> request = conversation_;
    request.push_back(Message::user(std::string(kWrapUpRequest)));
    if (std::optional<Message> answer = env_.services.ask_model(request, "wrap_up", false)) {
      final_text = answer->content;
      conversation_.push_back(Message::assistant(final_text));
    }
  }
  // The delivery gate's finding is judged here, after the wrap-up. If the wrap-up brought text,
  // nothing_delivered_ has no effect; reasons noted about missing files remain.
  if (nothing_delivered_ && base::trim(final_text).empty()) {
    undelivered_ =
        std::string(kNothingDelivered) + (undelivered_ ? "; " + *undelivered_ : std::string());
  }
  // Assigned even when unset, which clears an older value. Moving from an optional leaves it
  // engaged, so the banner check below has to read state_ and not undelivered_.
  state_.undelivered = std::move(undelivered_);
  env_.services.flush_usage();
  // A run let through without its deliverable fails with the reason; the
  // banner is for a task carried to its end.
  if (!state_.undelivered) line("\n===== TASK COMPLETE =====");
  line(final_text);
  emit_event(env_.sink, TurnEvent::TaskComplete{final_text});
  return TurnStep::end("done");
}

}  // namespace

// Lets a Stop hook hold the turn open once. The flag lives in state.gates, so a block on a finish
// call also counts for a later text reply and the other way round. The hold callback puts the
// hook's text into the conversation in the way the caller needs.
std::optional<TurnStep> detail::stop_hook_hold(ReplyEnv& env, ReplyTurnState& state,
                                               const std::function<void(std::string)>& hold) {
  if (state.gates.stop_hook_blocked) {
    // The hook still runs, told by true that it has blocked before, and its notes are shown. A
    // second block is reported but ignored, or a hook that always blocks would keep the turn open
    // for good.
    const HookResult again = env.services.run_stop_hook(true);
    for (const std::string& note : again.notes) emit_line(env.sink, "[hooks] " + note);
    if (again.blocked) {
      emit_line(env.sink, "[hooks] Stop blocked again; ignored after one block per turn");
    }
    return std::nullopt;
  }
  const HookResult result = env.services.run_stop_hook(false);
  for (const std::string& note : result.notes) emit_line(env.sink, "[hooks] " + note);
  if (!result.blocked) return std::nullopt;
  // Set before the step is returned, so the next attempt to end the turn takes the branch above.
  state.gates.stop_hook_blocked = true;
  emit_line(env.sink, fmt::format("[{}] a Stop hook holds the turn open: {}", state.iteration,
                                  *result.blocked));
  emit_line(env.sink, "[stop hook] " + *result.blocked);
  hold("[stop hook] " + *result.blocked);
  return TurnStep::next();
}

// Builds a new object for each call, so reasons gathered for one finish do not leak into the next.
TurnStep detail::handle_finish_call(ReplyEnv& env, ReplyTurnState& state,
                                    std::vector<Message>& conversation, const ToolCall& call,
                                    std::string_view reply_text) {
  return FinishGates(env, state, conversation, call, reply_text).run();
}

}  // namespace kavrik
