/*
 * Translates the events of an agent turn into the named events the web page receives.
 * emit_loop_event takes the event by value and visits it with LoopEventPublisher, whose overloads
 * move the contents out where they can. Model text, thinking, tool calls and context use go out
 * under their own event names, while milestones and errors are sent as notes. Long tool data is
 * cut to short summaries on the way.
 */
#include "kavrik_general/events/loop_events.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <base/text_walk.h>
#include <fmt/format.h>

#include <kavrik_conversation/text/text_helpers.h>

namespace kavrik::general {
namespace {

constexpr std::size_t kSummaryChars = 80;
constexpr std::size_t kOutputChars = 160;

// A member as compact JSON, null when it is missing.
std::string member_json(const base::Json& record, const char* key) {
  // The value is dumped as JSON, so a text member keeps its quotes, unlike in member_text.
  const auto found = record.find(key);
  return found == record.end() ? "null" : base::dumpCompact(*found);
}

// A member's text when it is a JSON text, else nothing.
std::string member_text(const base::Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Rounds down: 50,000 of 200,000 gives 25, and 999 of 1,000 gives 99, so 100 appears only once the
// context is full. An unknown total of 0 gives 0 and avoids dividing by zero.
std::uint64_t context_percent(std::uint64_t used, std::uint64_t total) {
  if (total == 0) return 0;
  // used * 100 may not fit when used is near the top of the range.
  if (used >= total) return 100;
  return std::min<std::uint64_t>(used * 100 / total, 100);
}

// Has one overload for each kind of event, because std::visit does not compile unless every
// alternative is handled. The empty overloads drop their events on purpose. The hub is held by
// reference and must outlive the visit.
struct LoopEventPublisher {
  WebEventHub& hub;

  void operator()(TurnEvent::Thinking& event) const {
    emit_web_event(hub, "think", std::move(event.text));
  }
  void operator()(TurnEvent::Text& event) const {
    emit_web_event(hub, "tok", std::move(event.text));
  }
  void operator()(TurnEvent::Line& event) const {
    // Lines with this prefix are kept out of the page's log; context use reaches it as the "ctx"
    // event.
    if (event.text.starts_with("[ctx:")) return;
    emit_web_event(hub, "log", std::move(event.text));
  }
  void operator()(TurnEvent::ToolCallStarted& event) const {
    base::Json data = base::Json::object();
    data["kind"] = std::move(event.call.function.name);
    // The summary must be made before the next statement moves the arguments away.
    data["name"] = truncate_chars(base::dumpCompact(event.call.function.arguments), kSummaryChars);
    data["args"] = std::move(event.call.function.arguments);
    emit_web_event(hub, "dispatch", std::move(data));
  }
  void operator()(TurnEvent::Egress&) const {}
  void operator()(TurnEvent::ToolCallDone& event) const {
    base::Json data = base::Json::object();
    data["name"] = std::move(event.tool);
    data["args"] = std::move(event.arguments);
    data["blocked"] = event.blocked;
    // Only the output is shortened, to 160 characters; the arguments are sent whole.
    data["output"] = truncate_chars(event.output, kOutputChars);
    emit_web_event(hub, "tool_done", std::move(data));
  }
  void operator()(TurnEvent::Context& event) const {
    base::Json data = base::Json::object();
    data["used"] = event.used;
    data["total"] = event.context_size;
    data["pct"] = context_percent(event.used, event.context_size);
    emit_web_event(hub, "ctx", std::move(data));
  }
  void operator()(TurnEvent::Usage&) const {}
  void operator()(TurnEvent::Compacted& event) const {
    emit_note(hub, fmt::format("[context compacted: level {}, {} \u2192 {}]",
                               static_cast<unsigned>(event.level), event.before, event.after));
  }
  void operator()(TurnEvent::TaskComplete& event) const {
    const std::string_view answer = base::trimUnicodeSpace(event.summary);
    // Sent as model text, so it joins the streamed answer after a blank line. A summary of nothing
    // but white space sends no text, only the closing note.
    if (!answer.empty()) emit_web_event(hub, "tok", "\n\n" + std::string(answer));
    emit_note(hub, "===== TASK COMPLETE =====");
  }
  void operator()(TurnEvent::TurnLimit&) const { emit_note(hub, "===== MAX ITERATIONS ====="); }
  void operator()(TurnEvent::DispatchProgress& event) const {
    base::Json data = base::Json::object();
    data["kind"] = "parallel";
    // Reads the progress record before it is moved into "event" below.
    data["name"] = truncate_chars(parallel_summary(event.progress), kSummaryChars);
    data["event"] = std::move(event.progress);
    emit_web_event(hub, "dispatch", std::move(data));
  }
  void operator()(TurnEvent::Error& event) const { emit_note(hub, "[error] " + event.text); }
};

}  // namespace

// Makes one line from a progress record. A record with phase "start", total 3 and max_parallel 2
// gives "start total=3 max_parallel=2"; any phase other than "start" or "done" gives the status,
// index and task of a single item.
std::string parallel_summary(const base::Json& record) {
  // The same text the last format gives for an object with no members: empty status, null index,
  // empty task.
  if (!record.is_object()) return " #null ";
  const auto phase = record.find("phase");
  if (phase != record.end() && phase->is_string()) {
    if (*phase == "start") {
      return fmt::format("start total={} max_parallel={}", member_json(record, "total"),
                         member_json(record, "max_parallel"));
    }
    if (*phase == "done") {
      return fmt::format("done ok={} failed={}", member_json(record, "ok"),
                         member_json(record, "failed"));
    }
  }
  return fmt::format("{} #{} {}", member_text(record, "status"), member_json(record, "index"),
                     member_text(record, "task"));
}

void emit_loop_event(WebEventHub& hub, TurnEvent event) {
  std::visit(LoopEventPublisher{hub}, event.value);
}

}  // namespace kavrik::general
