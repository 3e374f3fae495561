/*
 * Speaks line-wise JSON-RPC 2.0 with an agent. LineSplitter cuts incoming bytes into lines, and
 * onLine takes one line and treats it as a notification, a request from the agent, or the answer
 * to one of the client's own requests. Those wait in _pending under a rising id, each with a
 * timer; answer, time-out, failed write and the agent's end all go through finish, which runs a
 * completion at most once. The writer and the closed flag sit in a shared State, so that an answer
 * given late can tell that the client is closed or gone.
 */
#include "corvanta_core/acp/acp_client.h"

#include <utility>
#include <vector>

#include "base/text.h"

namespace corvanta {
namespace {

using base::Json;

// Whole seconds are written in seconds, anything else in milliseconds: 5000 gives "5 s", 1500
// gives "1500 ms".
std::string limitText(base::Duration limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::string AcpError::text() const {
  return kind == AcpErrorKind::agent ? "AcpError: " + message : message;
}

// Lines end at "\n", "\r" or "\r\n" and are passed on without their end, empty ones included; an
// unfinished line waits in _pending for the next chunk. The view given to the callback holds only
// during the call. After an overflow each further call returns false.
bool LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  if (_overflow) return false;
  std::size_t at = 0;
  // Second half of a "\r\n" split between chunks: "ab\r" followed by "\ncd\n" gives "ab" and "cd",
  // with no empty line between them.
  if (_afterCr && !bytes.empty() && bytes.front() == '\n') at = 1;
  _afterCr = false;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    // A line over the cap stops the splitter whether or not its end came in
    // the same chunk.
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    // A line of exactly _max bytes still passes. Lines completed earlier in this chunk have
    // already been delivered.
    if (_pending.size() + (stop - at) > _max) {
      _overflow = true;
      _pending.clear();
      _pending.shrink_to_fit();
      return false;
    }
    if (end == std::string_view::npos) {
      _pending.append(bytes.substr(at));
      break;
    }
    if (_pending.empty()) {
      line(bytes.substr(at, end - at));
    } else {
      // The line began in an earlier chunk; it is moved out so that _pending is empty before the
      // callback runs.
      _pending.append(bytes.substr(at, end - at));
      std::string whole = std::move(_pending);
      _pending.clear();
      line(whole);
    }
    at = end + 1;
    if (bytes[end] == '\r') {
      if (at == bytes.size()) {
        _afterCr = true;
      } else if (bytes[at] == '\n') {
        ++at;
      }
    }
  }
  return true;
}

// Delivers a last line that came without a line end; call it once the input is over.
void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (_overflow || _pending.empty()) return;
  std::string whole = std::move(_pending);
  _pending.clear();
  line(whole);
}

AcpClient::AcpClient(base::RunLoop& loop, Writer writer)
    : _loop(loop), _state(std::make_shared<State>()) {
  _state->writer = std::move(writer);
}

// Requests still waiting are dropped without calling their completions. Their timers must be
// cancelled because the timer callbacks hold `this`.
AcpClient::~AcpClient() {
  _state->closed = true;
  for (auto& [id, pending] : _pending) _loop.cancel(pending.timer);
}

void AcpClient::send(const Json& message) {
  // The write's result is dropped here, since a notification has no completion that could be told.
  if (_state->closed) return;
  auto written = _state->writer(base::dumpCompact(message) + "\n");
  (void)written;
}

void AcpClient::request(const std::string& method, Json params, base::Duration limit,
                        AcpDone done) {
  if (_state->closed) {
    // On a closed client the completion is left to the loop, whereas a failed write below calls it
    // before request returns.
    _loop.post([done = std::move(done)] {
      done(tl::unexpected(AcpError{AcpErrorKind::agent, "agent is not running"}));
    });
    return;
  }
  const std::int64_t id = _nextId++;
  Pending pending;
  pending.done = std::move(done);
  pending.timer = _loop.startTimer(limit, [this, id, method, limit] {
    auto at = _pending.find(id);
    if (at == _pending.end()) return;
    // Zero marks the timer as already fired, so finish does not cancel it.
    at->second.timer = 0;
    finish(id, tl::unexpected(AcpError{AcpErrorKind::timedOut,
                                       method + " got no answer within " + limitText(limit)}));
  });
  // Entered before the write, so that finish can find the request when the write fails.
  _pending.emplace(id, std::move(pending));
  Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  auto written = _state->writer(base::dumpCompact(message) + "\n");
  if (!written) finish(id, tl::unexpected(AcpError{AcpErrorKind::agent, written.error().message}));
}

void AcpClient::notify(Json params) {
  send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", std::move(params)}});
}

void AcpClient::finish(std::int64_t id, AcpResult result) {
  auto at = _pending.find(id);
  if (at == _pending.end()) return;
  // The entry leaves the map before the completion runs, so the completion may start new requests
  // and a second finish for this id does nothing.
  Pending pending = std::move(at->second);
  _pending.erase(at);
  if (pending.timer != 0) _loop.cancel(pending.timer);
  pending.done(std::move(result));
}

void AcpClient::answerRequest(const Json& id, const std::string& method, const Json& params) {
  // The handler may keep the Respond and call it later. It holds the state weakly, and its copies
  // share one `answered` flag, so only the first answer is written.
  std::weak_ptr<State> weak = _state;
  Respond respond = [weak, id,
                     answered = std::make_shared<bool>(false)](base::Result<Json> answer) {
    auto state = weak.lock();
    if (!state || state->closed || *answered) return;
    *answered = true;
    Json message;
    if (answer) {
      // A null answer goes out as an empty object.
      Json result = answer->is_null() ? Json::object() : std::move(*answer);
      message = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    } else {
      message = Json{{"jsonrpc", "2.0"},
                     {"id", id},
                     {"error", {{"code", -32000}, {"message", answer.error().message}}}};
    }
    (void)state->writer(base::dumpCompact(message) + "\n");
  };
  if (onPermission && enumFromText<AcpMethod>(method) == AcpMethod::RequestPermission) {
    onPermission(readAcpPermissionAsk(params), std::move(respond));
    return;
  }
  // With no handler the agent still gets an empty result at once, instead of waiting for an
  // answer.
  if (!onRequest) {
    respond(Json::object());
    return;
  }
  onRequest(method, params, std::move(respond));
}

void AcpClient::onLine(std::string_view line) {
  if (base::trim(line).empty()) return;
  auto parsed = base::tryParseJson(line);
  // Blank lines, broken JSON and values that are no object are skipped without ending the
  // connection.
  if (!parsed || !parsed->is_object()) return;
  const Json& message = *parsed;
  auto method = message.find("method");
  if (method != message.end() && method->is_string()) {
    auto paramsAt = message.find("params");
    const Json params =
        paramsAt != message.end() && paramsAt->is_object() ? *paramsAt : Json::object();
    auto id = message.find("id");
    // A method without an id is a notification; with one, the agent expects an answer carrying the
    // same id.
    if (id == message.end() || id->is_null()) {
      const std::string& name = method->get_ref<const std::string&>();
      if (onUpdate && enumFromText<AcpMethod>(name) == AcpMethod::SessionUpdate) {
        onUpdate(readAcpUpdate(params));
      } else if (onNotification) {
        onNotification(name, params);
      }
    } else {
      answerRequest(*id, method->get<std::string>(), params);
    }
    return;
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  const std::int64_t number = id->get<std::int64_t>();
  // Typically an answer that came after its request had timed out.
  if (_pending.find(number) == _pending.end()) return;
  auto error = message.find("error");
  if (error != message.end()) {
    std::string text;
    // The end iterator stands in when the error is no object, and the whole error then becomes the
    // message.
    auto inner = error->is_object() ? error->find("message") : error->end();
    if (error->is_object() && inner != error->end() && inner->is_string()) {
      text = inner->get<std::string>();
    } else {
      text = base::dumpCompact(*error);
    }
    finish(number, tl::unexpected(AcpError{AcpErrorKind::agent, std::move(text)}));
    return;
  }
  auto result = message.find("result");
  finish(number, result != message.end() && result->is_object() ? *result : Json::object());
}

void AcpClient::onDone() { fail("agent closed its stdout"); }

void AcpClient::fail(const std::string& message) {
  if (_state->closed) return;
  // Closed is set first, so a request made from one of the completions below is refused instead of
  // joining _pending.
  _state->closed = true;
  std::vector<std::int64_t> ids;
  // The ids are copied because finish erases from the map while the second loop runs.
  for (const auto& [id, pending] : _pending) ids.push_back(id);
  for (std::int64_t id : ids) finish(id, tl::unexpected(AcpError{AcpErrorKind::agent, message}));
  if (onExit) onExit();
}

}  // namespace corvanta
