#pragma once
// JsonRpcConnection: the agent's end of a JSON-RPC 2.0 connection that
// carries one compact JSON object per line. The connection is fed the
// peer's lines (receive_line) and hands each line it sends to a writer;
// a transport (serve_stdio over standard input and output, or a test)
// connects the two.
//
// Incoming requests go to the handler registered for their method, with a
// Responder that answers them once, now or later and from any thread;
// incoming notifications go to their handler in the order they arrive.
// Outgoing requests are numbered from 0 and their answers are matched by
// id. An id is a JSON integer or text, 0 included, in both directions.
//
// Malformed input never ends the connection: a line that is not JSON gets
// -32700 with id null, a batch (an array) or an object that is no request
// or response gets -32600, a request for a method without a handler gets
// -32601. Every error object's "message" is the standard text of its code.
//
// Threading: register handlers before the first line arrives. receive_line
// and close run on the transport's thread, which runs every handler and
// every answer callback; notify, request and Responder::reply may be called
// from any thread. Lines are written whole and one at a time, in the order
// of the calls that sent them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>
#include <tl/expected.hpp>

namespace kavrik::coding {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

struct JsonRpcError {
  int code = kInternalError;
  std::string message;
  // Absent: the error object has no "data".
  std::optional<base::Json> data;

  bool operator==(const JsonRpcError&) const = default;
};

// The standard text of a code: "Parse error", "Invalid request", "Method
// not found", "Invalid params", "Internal error", "Resource not found";
// "Unknown error" for others.
std::string_view standard_error_text(int code);

// An error with its code's standard text and `data`.
JsonRpcError rpc_error(int code, std::optional<base::Json> data = std::nullopt);

// An error with its code's standard text and {"message": reason} as data.
JsonRpcError rpc_error_because(int code, std::string_view reason);

// The answer to one request: its "result", or its error.
using RpcOutcome = tl::expected<base::Json, JsonRpcError>;

namespace detail {
struct ConnectionCore;
}

// Answers one incoming request. Only the first reply is sent; a Responder
// dropped without a reply answers -32603 with the reason "the request was
// dropped without an answer". Movable; safe to use from any thread.
class Responder {
 public:
  Responder(std::shared_ptr<detail::ConnectionCore> core, base::Json id);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void reply(RpcOutcome outcome);
  const base::Json& id() const { return id_; }

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
  base::Json id_;
};

class JsonRpcConnection {
 public:
  // Writes whole lines, each ending in LF: one message, or several sent
  // together; false when they could not be written. Called under the
  // connection's write lock.
  using LineWriter = std::function<bool(std::string_view line)>;
  // The params are null when the message had none. A handler answers
  // through the responder now, or moves it away to answer later; when it
  // throws before either, the exception's text is the -32603 answer.
  using RequestHandler = std::function<void(const base::Json& params, Responder& responder)>;
  using NotificationHandler = std::function<void(const base::Json& params)>;
  using AnswerHandler = std::function<void(RpcOutcome outcome)>;

  explicit JsonRpcConnection(LineWriter writer);
  ~JsonRpcConnection();
  JsonRpcConnection(const JsonRpcConnection&) = delete;
  JsonRpcConnection& operator=(const JsonRpcConnection&) = delete;

  void on_request(std::string method, RequestHandler handler);
  void on_notification(std::string method, NotificationHandler handler);

  // Handles one line from the peer (without its line break). A blank line
  // is skipped.
  void receive_line(std::string_view line);
  // A line longer than the transport takes was dropped: answers -32600 with
  // id null and the reason, and the connection goes on.
  void line_too_long(std::string_view reason);

  // Sends a notification; false when the line could not be written or the
  // connection is closed.
  bool notify(std::string_view method, base::Json params);
  // Sends notifications already written as compact JSON lines, each ending
  // in LF, with one call of the writer: for senders of many small updates
  // that write them by hand. False as for notify.
  bool notify_lines(std::string_view lines);
  // Sends a request; `done` runs on the transport's thread with the answer,
  // or with -32603 "the connection closed" when it ends first (at once when
  // it is closed already or the line could not be written).
  void request(std::string_view method, base::Json params, AnswerHandler done);

  // The peer is gone: requests still waiting for an answer fail, and
  // nothing more is written.
  void close();
  bool closed() const;

 private:
  void receive_message(base::Json message);
  void receive_answer(const base::Json& message);

  std::shared_ptr<detail::ConnectionCore> core_;
  std::map<std::string, RequestHandler, std::less<>> requests_;
  std::map<std::string, NotificationHandler, std::less<>> notifications_;
};

}  // namespace kavrik::coding
