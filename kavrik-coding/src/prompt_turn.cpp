/*
 * Carries one prompt turn to the client: it takes the messages the turn sends, turns events into
 * session/update notifications, puts questions and file requests to the client, and answers the
 * prompt at the end. Translator maps events to updates for two outputs, a JSON list for
 * translate_event and the live connection for PromptTurnTask. PromptTurnState links the events,
 * with pending calls, buffered contacts and counters. The task's drain loop handles one message at
 * a time and pauses while a client request is open, and Wake schedules it again. Held text lines
 * must go out before anything sent after them.
 */
#include "kavrik_coding/prompt_turn.h"

#include <system_error>
#include <utility>

#include <base/files.h>
#include <base/log.h>
#include <fmt/format.h>

#include "coding_log.h"
#include "kavrik_coding/editor_file_bridge.h"
#include "kavrik_coding/tool_presentation.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik::coding {
namespace {

using detail::kAgentLog;
constexpr std::size_t kErrorTitleChars = 80;
// Text piece lines gathered before they are written together: a pipe's
// buffer.
constexpr std::size_t kLinesHeld = std::size_t{64} << 10;

base::Json update_of(std::string_view kind) {
  base::Json update = base::Json::object();
  update["sessionUpdate"] = std::string(kind);
  return update;
}

base::Json chunk_update(std::string_view kind, std::string text) {
  base::Json content = base::Json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  base::Json update = update_of(kind);
  update["content"] = std::move(content);
  return update;
}

// Appends the session/update notification of a text piece, as
// dumpCompact writes its JSON form, and its LF.
void append_chunk_line(std::string& lines, std::string_view session_id, std::string_view kind,
                       std::string_view text) {
  // This fixed text has to keep the shape chunk_update builds. The kind is added without escaping,
  // unlike the session id and the text, so it must be a plain word such as agent_message_chunk.
  lines += R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":)";
  base::appendJsonString(lines, session_id);
  lines += R"(,"update":{"sessionUpdate":")";
  lines += kind;
  lines += R"(","content":{"type":"text","text":)";
  base::appendJsonString(lines, text);
  // The four braces close content, update, params and the message. The LF ends the message, so one
  // string can hold many of them.
  lines += "}}}}\n";
}

// Where the translation of one event goes. Text pieces come by the
// thousand in a turn, so they have a way of their own that need not build
// a JSON tree.
class UpdateOut {
 public:
  virtual ~UpdateOut() = default;
  virtual void chunk(std::string_view kind, std::string text) = 0;
  virtual void update(base::Json update) = 0;
};

// Gathers the updates as JSON.
class UpdateList final : public UpdateOut {
 public:
  void chunk(std::string_view kind, std::string text) override {
    updates.push_back(chunk_update(kind, std::move(text)));
  }
  void update(base::Json update) override { updates.push_back(std::move(update)); }

  std::vector<base::Json> updates;
};

// Hands the updates of one event to the task: text pieces as lines
// written straight from their text, the others as JSON.
class UpdateSender final : public UpdateOut {
 public:
  UpdateSender(std::function<void(std::string_view, std::string_view)> chunk,
               std::function<void(base::Json)> update)
      : chunk_(std::move(chunk)), update_(std::move(update)) {}
  // The callback only borrows the text, which is gone when this returns, so it must copy what it
  // keeps; add_chunk does so by appending to its lines.
  void chunk(std::string_view kind, std::string text) override { chunk_(kind, text); }
  void update(base::Json update) override { update_(std::move(update)); }

 private:
  std::function<void(std::string_view, std::string_view)> chunk_;
  std::function<void(base::Json)> update_;
};

base::Json notice(std::string_view severity, std::string title,
                  std::optional<std::string> description = std::nullopt,
                  std::optional<base::Json> meta = std::nullopt) {
  base::Json update = update_of("notice");
  update["severity"] = std::string(severity);
  update["title"] = std::move(title);
  if (description) update["description"] = std::move(*description);
  if (meta) update["_meta"] = std::move(*meta);
  return update;
}

base::Json usage_update(std::uint64_t used, std::uint64_t size, const ModelCallRecord& record,
                        const base::Json& engine) {
  base::Json update = update_of("usage_update");
  update["used"] = used;
  update["size"] = size;
  update["_meta"] = model_call_meta(record, engine);
  return update;
}

// The live card of a starting call: as replayed, less a kind "other" and
// an empty list of locations.
base::Json started_call(const PendingToolCall& call, std::string_view cwd) {
  base::Json update = tool_call_record(call.id, call.tool, call.arguments, cwd, "in_progress");
  if (update["kind"] == "other") update.erase("kind");
  if (update["locations"].empty()) update.erase("locations");
  return update;
}

std::string contacted_title(const std::vector<EgressEntry>& egress) {
  std::string title = "Contacted ";
  for (std::size_t i = 0; i < egress.size(); ++i) {
    if (i > 0) title += ", ";
    title += egress[i].destination;
  }
  return title;
}

void add_plan(PromptTurnState& state, UpdateOut& out) {
  if (auto plan = plan_update_from_todo(state.state_dir, state.plan_shown)) {
    out.update(std::move(*plan));
  }
}

// Events come by mutable reference because the handlers move their content out, so an event is
// spent once visited. std::visit needs an overload for every kind of event, even one that shows
// nothing.
struct Translator {
  PromptTurnState& state;
  UpdateOut& out;

  void operator()(TurnEvent::Thinking& event) {
    if (!event.text.empty()) out.chunk("agent_thought_chunk", std::move(event.text));
  }
  void operator()(TurnEvent::Text& event) {
    if (event.text.empty()) return;
    // Set by text and cleared by the start of a tool call, so at the end of the task it tells
    // whether text followed the last call.
    state.reply_streamed = true;
    out.chunk("agent_message_chunk", std::move(event.text));
  }
  void operator()(TurnEvent::Line& event) { base::logger(kAgentLog)->info("{}", event.text); }
  void operator()(TurnEvent::ToolCallStarted& event) {
    FunctionCall& function = event.call.function;
    // The finish call gets no card and no number. It also leaves reply_streamed alone, so text
    // sent just before it still counts as the reply.
    if (is_tool(function.name, ToolName::finish)) return;
    state.reply_streamed = false;
    ++state.call_count;
    PendingToolCall call{std::move(function.name), std::move(function.arguments),
                         fmt::format("call_{}", state.call_count)};
    // The card is built before the call is moved into the list; the other way round it would read
    // a moved-from call.
    out.update(started_call(call, state.cwd));
    state.pending_calls.push_back(std::move(call));
  }
  void operator()(TurnEvent::Egress& event) {
    // Contacts made while a call is pending are held back for the card of a result. With no call
    // pending they get a notice of their own.
    if (!state.pending_calls.empty()) {
      for (EgressEntry& entry : event.destinations) state.egress_buffer.push_back(std::move(entry));
      return;
    }
    if (event.destinations.empty()) return;
    out.update(notice("info", contacted_title(event.destinations), std::nullopt,
                      egress_meta(event.destinations)));
  }
  void operator()(TurnEvent::ToolCallDone& event) {
    // Emptied ahead of the early returns, so a result that shows no card still clears the buffer
    // and does not pass its contacts on to the next result.
    std::vector<EgressEntry> egress = std::exchange(state.egress_buffer, {});
    if (is_tool(event.tool, ToolName::finish)) return;
    auto& pending = state.pending_calls;
    // Calls are matched by tool and arguments. The list is in starting order, so of two equal
    // calls the one started first is closed first.
    const auto found = std::find_if(pending.begin(), pending.end(), [&](const PendingToolCall& c) {
      return c.tool == event.tool && c.arguments == event.arguments;
    });
    if (found == pending.end()) return;
    PendingToolCall call = std::move(*found);
    pending.erase(found);
    out.update(tool_result_update(call.tool, call.arguments, call.id, event.output,
                                  event.blocked || event.failed, egress, state.cwd));
    if (is_tool(call.tool, ToolName::todo)) add_plan(state, out);
  }
  void operator()(TurnEvent::Context& event) {
    // Kept for the Usage event, which has no token count of its own to report.
    state.last_used = event.used;
    out.update(usage_update(event.used, event.context_size, event.record, state.engine));
  }
  void operator()(TurnEvent::Usage& event) {
    // The event counts iterations, not tokens: the latest known use stands.
    out.update(usage_update(state.last_used, event.context_size, event.record, state.engine));
  }
  void operator()(TurnEvent::Compacted& event) {
    out.update(notice(
        "info", "Context compacted",
        fmt::format("level {}: {} \u2192 {} messages", event.level, event.before, event.after)));
  }
  void operator()(TurnEvent::TaskComplete& event) {
    add_plan(state, out);
    // The summary stands in for a reply only when no text came after the last tool call; otherwise
    // the client would read the ending twice.
    if (state.reply_streamed) return;
    std::string_view text = trim_space(event.summary);
    if (!text.empty()) out.chunk("agent_message_chunk", std::string(text));
  }
  void operator()(TurnEvent::TurnLimit&) {
    // finish reads this flag later to choose the stop reason.
    state.turn_limit_hit = true;
    out.update(notice("warning", "Turn limit reached"));
  }
  void operator()(TurnEvent::DispatchProgress&) {}
  void operator()(TurnEvent::Error& event) {
    // The title is cut before the text is moved into the description, since afterwards there would
    // be nothing reliable to cut from.
    std::string title = truncate_chars(event.text, kErrorTitleChars);
    out.update(notice("error", std::move(title), std::move(event.text)));
  }
};

// The notice as one line for a client that takes no notices.
std::string notice_line(const base::Json& update) {
  std::string line = "[notice] " + update.value("title", std::string());
  if (update.contains("description")) line += ": " + update.value("description", std::string());
  return line;
}

// A closed connection is only logged: the turn goes on and its remaining messages are still taken.
void warn_if_closed(bool sent) {
  if (!sent) base::logger(kAgentLog)->warn("session/update: the connection is closed");
}

}  // namespace

// Changes the state just as the live task does, so the events of a turn must be passed in order
// and with the same state.
std::vector<base::Json> translate_event(PromptTurnState& state, TurnEvent event) {
  UpdateList list;
  std::visit(Translator{state, list}, event.value);
  return std::move(list.updates);
}

// An error outranks the rest, even on a stopped turn. Without one, a stop outranks the limit: with
// both flags set the reason is "cancelled".
RpcOutcome prompt_answer(const tl::expected<std::vector<Message>, KernelError>& outcome,
                         bool stopped, bool turn_limit_hit) {
  if (!outcome) {
    return tl::unexpected(
        JsonRpcError{kInternalError, "agent loop: " + outcome.error().text(), std::nullopt});
  }
  base::Json answer = base::Json::object();
  answer["stopReason"] = stopped ? "cancelled" : turn_limit_hit ? "max_turn_requests" : "end_turn";
  return answer;
}

void PromptTurnTask::Wake::operator()() {
  // A plain read first: while a drain is scheduled, a busy turn's sends
  // need not each write the flag. A send after the drain's reset of the
  // flag and its take of the queue sees the reset, as both go through the
  // channel's lock.
  if (scheduled_.load(std::memory_order_acquire) || scheduled_.exchange(true)) return;
  // The posted function owns the Wake but holds the task weakly, so one still queued when the turn
  // is over finds no task and does nothing.
  post_([wake = shared_from_this()] {
    // Cleared before the drain, not after: a message that arrives once the drain has looked at the
    // queue can then post another one instead of being left there.
    wake->scheduled_.store(false);
    if (auto task = wake->task_.lock()) task->drain();
  });
}

PromptTurnTask::PromptTurnTask(PromptTurnSetup setup, TurnReceiver receiver,
                               std::shared_ptr<Wake> wake, Responder responder)
    : setup_(std::move(setup)),
      receiver_(std::move(receiver)),
      wake_(std::move(wake)),
      responder_(std::move(responder)) {}

void PromptTurnTask::start(PromptTurnSetup setup, TurnReceiver receiver, std::shared_ptr<Wake> wake,
                           Responder responder) {
  auto task = std::make_shared<PromptTurnTask>(std::move(setup), std::move(receiver), wake,
                                               std::move(responder));
  // The task owns itself from here on, so it lives without an outside owner until finish moves
  // this pointer out.
  task->self_ = task;
  wake->task_ = task;
  // A wake that ran before task_ was set found no task, so this first drain picks up whatever was
  // sent by then.
  task->drain();
}

// Works until the messages run out, a client request is open or the turn is done. A request can
// interrupt a batch; the rest stays in received_ and is handled first by the drain that resume
// schedules.
void PromptTurnTask::drain() {
  // Keeps this task alive until the loop below has looked at done_.
  const std::shared_ptr<PromptTurnTask> keep = shared_from_this();
  while (!busy_ && !done_) {
    // A new batch is fetched only when the old one is used up, which keeps the messages in the
    // order they were sent.
    if (received_.empty()) received_ = receiver_.try_receive_all();
    if (received_.empty()) {
      // With no message waiting, nothing else may come soon to push the held text out, so it goes
      // now.
      send_lines();
      if (receiver_.ended()) {
        // The sender is gone without a TurnDone. Finishing with an error makes sure that the
        // prompt request still gets its answer.
        finish(tl::unexpected(KernelError::config("turn thread ended without a result")));
      }
      return;
    }
    TurnMessage message = std::move(received_.front());
    received_.pop_front();
    // Events do not flush the lines here, so that text pieces in a row can share one write;
    // send_update flushes for the other updates.
    if (auto* event = std::get_if<TurnEvent>(&message)) {
      handle(std::move(*event));
      continue;
    }
    // A question, a file request or the end: what the turn sent before it
    // goes out first.
    send_lines();
    if (auto* ended = std::get_if<TurnDone>(&message)) {
      finish(std::move(ended->outcome));
      return;
    }
    std::visit(
        [this](auto& taken) {
          using Taken = std::decay_t<decltype(taken)>;
          // std::visit compiles this for each type in the variant, so the two dealt with above are
          // shut out at compile time and the rest go to their own handle overload.
          if constexpr (!std::is_same_v<Taken, TurnDone> && !std::is_same_v<Taken, TurnEvent>) {
            handle(std::move(taken));
          }
        },
        message);
  }
}

void PromptTurnTask::add_chunk(std::string_view kind, std::string_view text) {
  append_chunk_line(lines_, setup_.state.session_id, kind, text);
  // Tested after the piece is added, so the held text can pass 65536 bytes by part of one piece; a
  // piece is not split.
  if (lines_.size() >= kLinesHeld) send_lines();
}

void PromptTurnTask::send_lines() {
  if (lines_.empty()) return;
  warn_if_closed(setup_.connection->notify_lines(lines_));
  // Cleared even if the connection is closed, so unsent text does not pile up for the rest of the
  // turn.
  lines_.clear();
}

void PromptTurnTask::send_update(base::Json update) {
  // Text held from earlier events goes first, or the client would see this update ahead of words
  // that came before it. This applies to a notice that is only logged too.
  send_lines();
  if (!setup_.client_notices && update["sessionUpdate"] == "notice") {
    base::logger(kAgentLog)->info("{}", notice_line(update));
    return;
  }
  base::Json params = base::Json::object();
  params["sessionId"] = setup_.state.session_id;
  params["update"] = std::move(update);
  warn_if_closed(setup_.connection->notify("session/update", std::move(params)));
}

void PromptTurnTask::handle(TurnEvent event) {
  UpdateSender sender(
      [this](std::string_view kind, std::string_view text) { add_chunk(kind, text); },
      [this](base::Json update) { send_update(std::move(update)); });
  std::visit(Translator{setup_.state, sender}, event.value);
}

void PromptTurnTask::resume() {
  // Must be cleared before the wake, as a drain that finds it set returns at once. Going through
  // the wake instead of calling drain keeps an answer that comes back immediately from nesting one
  // drain in another.
  busy_ = false;
  (*wake_)();
}

void PromptTurnTask::handle(AskPermission ask) {
  PromptTurnState& state = setup_.state;
  ++state.ask_count;
  // The question is tied to the call started last. The pointer leads into pending_calls, which
  // later events change, so it is used only before the request goes out and is not captured by the
  // callback.
  const PendingToolCall* pending =
      state.pending_calls.empty() ? nullptr : &state.pending_calls.back();
  const std::filesystem::path asking = asking_file(state.sessions_dir, state.session_id);
  std::error_code ignored;
  // Failure to make the directory or write the record is ignored: the question is asked all the
  // same.
  std::filesystem::create_directories(state.sessions_dir, ignored);
  (void)base::writeFileAtomic(
      asking, base::dumpPretty(asking_record(ask.question, pending, setup_.clock->now()), 2));
  // Removes the record before setting the value, because that releases the waiting turn, which
  // could otherwise go on or ask again while the old record is still there.
  const auto answered = [this, asking](std::promise<PermissionAnswer>& reply,
                                       PermissionAnswer answer) {
    std::error_code not_removed;
    std::filesystem::remove(asking, not_removed);
    reply.set_value(answer);
  };
  // A turn already told to stop is denied without asking the client. busy_ stays false, so the
  // drain goes straight on.
  if (setup_.stop->load()) {
    answered(ask.reply, PermissionAnswer::deny);
    return;
  }
  base::Json params = base::Json::object();
  params["sessionId"] = state.session_id;
  params["toolCall"] = permission_tool_call(ask.question, pending, state.ask_count, state.cwd);
  params["options"] = permission_options(ask.question.tool);
  // Set before the request is made: if the answer came at once, setting it afterwards would undo
  // the reset in resume and leave the task waiting for good.
  busy_ = true;
  // A promise can only be moved; sharing it lets the callback be copied.
  auto reply = std::make_shared<std::promise<PermissionAnswer>>(std::move(ask.reply));
  setup_.connection->request("session/request_permission", std::move(params),
                             [task = shared_from_this(), reply, answered](RpcOutcome outcome) {
                               // A failed request is logged and then goes through
                               // permission_outcome like the rest, so the waiting turn still gets
                               // a reply.
                               if (!outcome) {
                                 base::logger(kAgentLog)->warn("request_permission: {}",
                                                               rpc_error_text(outcome.error()));
                               }
                               const PermissionOutcome chosen = permission_outcome(outcome);
                               // Cancelling a question stops the whole turn. The flag is set
                               // before the reply releases the turn, so the turn can see it when
                               // it goes on, and finish reports "cancelled" if there is no error.
                               if (chosen.cancelled) task->setup_.stop->store(true);
                               answered(*reply, chosen.answer);
                               task->resume();
                             });
}

void PromptTurnTask::handle(FileRequest request) {
  // The same pattern as for a question: busy_ first, then the request, with the callback holding
  // the task alive until the reply is passed on and the drain resumed.
  busy_ = true;
  auto reply = std::make_shared<std::promise<EditorFileReply>>(std::move(request.reply));
  editor_file_request(*setup_.connection, setup_.state.session_id, request.request,
                      [task = shared_from_this(), reply](EditorFileReply answer) {
                        reply->set_value(std::move(answer));
                        task->resume();
                      });
}

void PromptTurnTask::finish(tl::expected<std::vector<Message>, KernelError> outcome) {
  // Ends the loop in drain and makes any later drain return at once.
  done_ = true;
  // Takes the task's ownership of itself away, while this local pointer keeps the members usable
  // until the function returns.
  const std::shared_ptr<PromptTurnTask> keep = std::move(self_);
  const bool stopped = setup_.stop->load();
  const bool turn_limit_hit = setup_.state.turn_limit_hit;
  // Built before the outcome's messages are moved out below.
  RpcOutcome answer = prompt_answer(outcome, stopped, turn_limit_hit);
  if (outcome) {
    setup_.hand_back(std::move(*outcome));
  } else {
    // With no messages to return, the owner is still told that the turn is over.
    setup_.hand_back(std::nullopt);
  }
  // Replies last: once the client has the answer it may send its next prompt, and by then the
  // messages have been handed back.
  responder_.reply(std::move(answer));
}

}  // namespace kavrik::coding
