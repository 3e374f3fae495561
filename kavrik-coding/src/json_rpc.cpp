/*
 * Speaks JSON-RPC 2.0, one message per line, as both server and client of a single peer.
 * receive_line parses a line and receive_message sorts it into request, notification or answer; a
 * request's handler gets a Responder that sends one answer at most. Outgoing requests wait in a
 * map by id until receive_answer or close runs their handler. The connection and its responders
 * share a ConnectionCore, whose mutex guards the writer and that map and which lives on while a
 * responder holds it. Methods should be registered before lines arrive, as the handler tables have
 * no lock.
 */
#include "kavrik_coding/json_rpc.h"

#include <exception>
#include <utility>
#include <vector>

#include <base/exception_text.h>
#include <base/log.h>
#include <base/thread_annotations.h>

namespace kavrik::coding {
namespace detail {

// What the connection and its responders share: the writer, the write lock
// and the requests waiting for the peer's answer.
struct ConnectionCore {
  explicit ConnectionCore(JsonRpcConnection::LineWriter write) : writer(std::move(write)) {}

  bool write(const base::Json& message) { return write_lines(line_of(message)); }

  // The writer runs under the lock, so lines from different threads do not mix. It must not call
  // back into the connection, since the mutex cannot be locked twice by one thread. The caller
  // supplies the line ends.
  bool write_lines(std::string_view lines) {
    const std::lock_guard lock(mutex);
    if (is_closed) return false;
    return writer(lines);
  }

  static std::string line_of(const base::Json& message) {
    // JSON escapes line breaks inside texts, so the one added here is the only one and marks the
    // end of the message.
    std::string line = base::dumpCompact(message);
    line.push_back('\n');
    return line;
  }

  JsonRpcConnection::LineWriter writer;
  std::mutex mutex;
  // Guarded by mutex.
  bool is_closed GUARDED_BY(mutex) = false;
  std::int64_t next_id GUARDED_BY(mutex) = 0;
  // An entry is removed before its handler runs, whether by an answer, a failed write or close, so
  // a handler runs at most once.
  std::map<std::int64_t, JsonRpcConnection::AnswerHandler> waiting GUARDED_BY(mutex);
};

}  // namespace detail
namespace {

const char* const kRpcLog = "kavrik_coding";

base::Json error_object(const JsonRpcError& error) {
  base::Json object = base::Json::object();
  object["code"] = error.code;
  object["message"] = error.message;
  // Left out when there is none, so the peer can tell missing data from null.
  if (error.data) object["data"] = *error.data;
  return object;
}

base::Json answer_message(const base::Json& id, const RpcOutcome& outcome) {
  base::Json message = base::Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  if (outcome) {
    message["result"] = *outcome;
  } else {
    message["error"] = error_object(outcome.error());
  }
  return message;
}

// Null and fractions are not accepted as ids.
bool is_valid_id(const base::Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

// The id of a malformed message, when it has a usable one; else null.
base::Json id_for_error(const base::Json& message) {
  if (!message.is_object()) return nullptr;
  const auto found = message.find("id");
  if (found == message.end() || !is_valid_id(*found)) return nullptr;
  return *found;
}

JsonRpcError error_from_object(const base::Json& error) {
  JsonRpcError made;
  // An error that is no object is replaced by an internal one. From an object each usable member
  // is taken, and the others keep their defaults.
  if (!error.is_object()) return rpc_error_because(kInternalError, "malformed error answer");
  const auto code = error.find("code");
  if (code != error.end() && code->is_number_integer()) made.code = code->get<int>();
  const auto message = error.find("message");
  if (message != error.end() && message->is_string()) made.message = message->get<std::string>();
  const auto data = error.find("data");
  if (data != error.end()) made.data = *data;
  return made;
}

// An exception ends here, so one failing handler cannot keep close from running the rest.
void run_answer(const JsonRpcConnection::AnswerHandler& done, RpcOutcome outcome) {
  try {
    done(std::move(outcome));
  } catch (...) {
    base::logger(kRpcLog)->warn("answer handler failed: {}",
                                base::exceptionText(std::current_exception()));
  }
}

}  // namespace

std::string_view standard_error_text(int code) {
  switch (code) {
    case kParseError:
      return "Parse error";
    case kInvalidRequest:
      return "Invalid request";
    case kMethodNotFound:
      return "Method not found";
    case kInvalidParams:
      return "Invalid params";
    case kInternalError:
      return "Internal error";
    case kResourceNotFound:
      return "Resource not found";
    default:
      return "Unknown error";
  }
}

JsonRpcError rpc_error(int code, std::optional<base::Json> data) {
  return JsonRpcError{code, std::string(standard_error_text(code)), std::move(data)};
}

// The reason goes to "message" inside data, where rpc_error_text looks for it, while the error's
// own message stays the standard text for the code.
JsonRpcError rpc_error_because(int code, std::string_view reason) {
  base::Json data = base::Json::object();
  data["message"] = std::string(reason);
  return rpc_error(code, std::move(data));
}

Responder::Responder(std::shared_ptr<detail::ConnectionCore> core, base::Json id)
    : core_(std::move(core)), id_(std::move(id)) {}

// The move empties the other responder's core, which marks it as used; its destructor then sends
// nothing.
Responder::Responder(Responder&& other) noexcept
    : core_(std::move(other.core_)), id_(std::move(other.id_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this == &other) return *this;
  // The request this responder still holds is answered before it is overwritten, or its peer would
  // go on waiting.
  if (core_)
    reply(tl::unexpected(
        rpc_error_because(kInternalError, "the request was dropped without an answer")));
  core_ = std::move(other.core_);
  id_ = std::move(other.id_);
  return *this;
}

Responder::~Responder() {
  // A core still in place means that nobody replied, so the peer gets an internal error instead of
  // silence.
  if (!core_) return;
  try {
    reply(tl::unexpected(
        rpc_error_because(kInternalError, "the request was dropped without an answer")));
  } catch (...) {
    // A destructor lets nothing out; the peer then waits in vain.
  }
}

void Responder::reply(RpcOutcome outcome) {
  // The core is taken out before anything is written, so a second reply finds none and does
  // nothing, even when the first write threw.
  const std::shared_ptr<detail::ConnectionCore> core = std::move(core_);
  core_.reset();
  if (!core) return;
  if (!core->write(answer_message(id_, outcome))) {
    base::logger(kRpcLog)->warn("answer to request {} not sent", base::dumpCompact(id_));
  }
}

JsonRpcConnection::JsonRpcConnection(LineWriter writer)
    : core_(std::make_shared<detail::ConnectionCore>(std::move(writer))) {}

// Runs the handlers still waiting, so what they captured must be alive at this point. A responder
// held elsewhere keeps the core, but its reply is no longer written.
JsonRpcConnection::~JsonRpcConnection() { close(); }

void JsonRpcConnection::on_request(std::string method, RequestHandler handler) {
  // A second handler for the same method replaces the first.
  requests_.insert_or_assign(std::move(method), std::move(handler));
}

void JsonRpcConnection::on_notification(std::string method, NotificationHandler handler) {
  notifications_.insert_or_assign(std::move(method), std::move(handler));
}

void JsonRpcConnection::receive_line(std::string_view line) {
  // Blank lines, a lone carriage return included, are passed over without an answer.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  base::Json message;
  try {
    message = base::parseJson(line);
  } catch (const base::JsonSyntaxError& error) {
    // A line that cannot be parsed yields no id, so the error goes out under a null id.
    core_->write(
        answer_message(nullptr, tl::unexpected(rpc_error_because(kParseError, error.reason()))));
    return;
  } catch (const base::JsonError& error) {
    core_->write(
        answer_message(nullptr, tl::unexpected(rpc_error_because(kParseError, error.what()))));
    return;
  }
  receive_message(std::move(message));
}

void JsonRpcConnection::line_too_long(std::string_view reason) {
  core_->write(answer_message(nullptr, tl::unexpected(rpc_error_because(kInvalidRequest, reason))));
}

void JsonRpcConnection::receive_message(base::Json message) {
  // Answers under the message's own id when that can be used, so the peer can match the error to
  // its request.
  const auto invalid = [&](std::string_view reason) {
    core_->write(answer_message(id_for_error(message),
                                tl::unexpected(rpc_error_because(kInvalidRequest, reason))));
  };
  if (message.is_array()) return invalid("batches are not supported");
  if (!message.is_object()) return invalid("a message must be a JSON object");
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return invalid("jsonrpc must be \"2.0\"");
  const auto method = message.find("method");
  // Without a method the message can only be an answer to one of this side's requests.
  if (method == message.end()) return receive_answer(message);
  if (!method->is_string()) return invalid("method must be a text");
  const auto params_at = message.find("params");
  // Missing params are handed on as null, so handlers have to accept null as well as an object or
  // an array.
  const base::Json params = params_at == message.end() ? base::Json(nullptr) : *params_at;
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    return invalid("params must be an object or an array");
  }
  const std::string& name = method->get_ref<const std::string&>();
  const auto id = message.find("id");
  // A missing id makes a notification, which is never answered: an unknown method or a failing
  // handler is only logged.
  if (id == message.end()) {
    const auto handler = notifications_.find(name);
    if (handler == notifications_.end()) {
      base::logger(kRpcLog)->info("notification {} ignored", name);
      return;
    }
    try {
      handler->second(params);
    } catch (...) {
      base::logger(kRpcLog)->warn("notification {} failed: {}", name,
                                  base::exceptionText(std::current_exception()));
    }
    return;
  }
  // An explicit null id comes this far, since only a missing one makes a notification, and is
  // refused here.
  if (!is_valid_id(*id)) return invalid("id must be an integer or a text");
  // From here the request is sure to be settled: a handler that returns without replying or moving
  // the responder away leaves its destructor to answer.
  Responder responder(core_, *id);
  const auto handler = requests_.find(name);
  if (handler == requests_.end()) {
    base::Json data = base::Json::object();
    data["method"] = name;
    responder.reply(tl::unexpected(rpc_error(kMethodNotFound, std::move(data))));
    return;
  }
  // The handler's own failure becomes the answer; a responder it already
  // used or moved away sends nothing more.
  try {
    handler->second(params, responder);
  } catch (...) {
    responder.reply(tl::unexpected(
        rpc_error_because(kInternalError, base::exceptionText(std::current_exception()))));
  }
}

void JsonRpcConnection::receive_answer(const base::Json& message) {
  const auto id = message.find("id");
  // Requests from this side carry integer ids only, so a text id cannot belong to one, although a
  // peer's own requests may use it.
  if (id == message.end() || !(id->is_number_integer() || id->is_number_unsigned())) {
    base::logger(kRpcLog)->warn("answer without a known id ignored");
    return;
  }
  AnswerHandler done;
  {
    // The lock covers the lookup alone. The handler is moved out and runs after the release,
    // because it may send something itself and would then need the same mutex.
    const std::lock_guard lock(core_->mutex);
    const auto found = core_->waiting.find(id->get<std::int64_t>());
    if (found == core_->waiting.end()) {
      base::logger(kRpcLog)->warn("answer to unknown request {} ignored", base::dumpCompact(*id));
      return;
    }
    done = std::move(found->second);
    core_->waiting.erase(found);
  }
  const auto error = message.find("error");
  // When a message holds both, the error wins over the result.
  if (error != message.end()) return run_answer(done, tl::unexpected(error_from_object(*error)));
  const auto result = message.find("result");
  // An answer with neither error nor result counts as a success with null.
  run_answer(done, result == message.end() ? base::Json(nullptr) : *result);
}

bool JsonRpcConnection::notify(std::string_view method, base::Json params) {
  base::Json message = base::Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return core_->write(message);
}

// For messages already turned into lines, each with its own line end. Several can go out in one
// write, with nothing from another thread between them.
bool JsonRpcConnection::notify_lines(std::string_view lines) { return core_->write_lines(lines); }

void JsonRpcConnection::request(std::string_view method, base::Json params, AnswerHandler done) {
  bool sent = false;
  {
    const std::lock_guard lock(core_->mutex);
    if (!core_->is_closed) {
      const std::int64_t id = core_->next_id++;
      base::Json message = base::Json::object();
      message["jsonrpc"] = "2.0";
      message["id"] = id;
      message["method"] = std::string(method);
      message["params"] = std::move(params);
      // Stored before the write, so that even a very quick answer finds its handler. The handler
      // is copied, as the failure path below still needs it.
      core_->waiting.emplace(id, done);
      // Calls the writer directly, because write would lock the mutex that is already held here.
      sent = core_->writer(detail::ConnectionCore::line_of(message));
      if (!sent) core_->waiting.erase(id);
    }
  }
  // Runs after the lock is released. On a closed connection or a failed write, done is therefore
  // called before this method returns.
  if (!sent)
    run_answer(done, tl::unexpected(rpc_error_because(kInternalError, "the connection closed")));
}

void JsonRpcConnection::close() {
  std::map<std::int64_t, AnswerHandler> waiting;
  {
    const std::lock_guard lock(core_->mutex);
    // Set in the same locked step as the swap, so no request can add a handler afterwards that
    // nobody would run.
    core_->is_closed = true;
    waiting.swap(core_->waiting);
  }
  // The handlers run without the lock and may call the connection again; a request made from one
  // fails at once. A second close finds an empty map and does nothing more.
  for (auto& [id, done] : waiting) {
    run_answer(done, tl::unexpected(rpc_error_because(kInternalError, "the connection closed")));
  }
}

bool JsonRpcConnection::closed() const {
  const std::lock_guard lock(core_->mutex);
  return core_->is_closed;
}

}  // namespace kavrik::coding
