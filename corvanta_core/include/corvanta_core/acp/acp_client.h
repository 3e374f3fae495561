#pragma once
// AcpClient: the application's side of the Agent Client Protocol, JSON-RPC
// 2.0 with one compact JSON object per line over the agent's standard input
// and output. This core is fed the agent's output lines and hands the lines
// it sends to a writer; a transport (the child process in the screens
// library, or a test) connects the two. It numbers and times out its own
// requests (time limits are RunLoop timers), hands the agent's notifications
// and requests to the owner's callbacks and answers the agent's requests.
//
// Threading: the RunLoop's thread; every callback and completion runs there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>
#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "base/run_loop.h"
#include "corvanta_core/acp/acp_updates.h"

namespace corvanta {

enum class AcpErrorKind {
  agent,     // the agent's error answer, or the connection is gone
  timedOut,  // no answer within the request's time limit
};

// A failed request. text() is what a person sees: "AcpError: <message>" for
// the agent's errors, "<method> got no answer within <n> s" for time-outs.
struct AcpError {
  AcpErrorKind kind = AcpErrorKind::agent;
  std::string message;
  std::string text() const;
};

using AcpResult = tl::expected<base::Json, AcpError>;
using AcpDone = std::function<void(AcpResult)>;

// Extracts lines from the agent's output: split at LF, CR and CRLF (a CR at
// the end of one chunk and an LF at the start of the next make one line
// end). A line longer than the cap without a line end is an error.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{64} << 20;
  explicit LineSplitter(std::size_t maxLine = kMaxLine) : _max(maxLine) {}
  // Calls `line` for each complete line; false once the pending text passed
  // the cap (nothing more is taken after that).
  bool feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // The last line without a line end, when any.
  void finish(const std::function<void(std::string_view)>& line);

 private:
  std::string _pending;
  std::size_t _max;
  bool _afterCr = false;
  bool _overflow = false;
};

class AcpClient {
 public:
  // Writes one line (JSON text and "\n") to the agent's standard input; a
  // failure "stdio is not connected" when there is none.
  using Writer = std::function<base::Result<void>(std::string_view)>;
  // Answers an agent request: the answer object (null gives {}), or a
  // failure whose message goes back as the error answer.
  using Respond = std::function<void(base::Result<base::Json>)>;
  using OnNotification = std::function<void(const std::string& method, const base::Json& params)>;
  using OnRequest =
      std::function<void(const std::string& method, const base::Json& params, Respond respond)>;

  AcpClient(base::RunLoop& loop, Writer writer);
  ~AcpClient();
  AcpClient(const AcpClient&) = delete;
  AcpClient& operator=(const AcpClient&) = delete;

  // Sends a request; `done` gets the answer's result object or the failure.
  // Ids count from 1. After the agent's output ended the request fails at
  // once with "agent is not running" (through the loop, never inside this
  // call).
  void request(const std::string& method, base::Json params, base::Duration limit, AcpDone done);
  // Sends the session/cancel notification; dropped once the output ended.
  void notify(base::Json params);

  // One line of the agent's output.
  void onLine(std::string_view line);
  // The agent's output ended: pending requests fail with "agent closed its
  // stdout", onExit is told once.
  void onDone();
  // The agent broke the connection (e.g. an over-long line): like onDone,
  // with this message for the pending requests.
  void fail(const std::string& message);

  bool closed() const { return _state->closed; }

  // The agent's messages, read once from the wire: onUpdate is told of each
  // session/update and onPermission asked each session/request_permission
  // (answer with acpPermissionSelected or acpPermissionCancelled). When one
  // is set, the message does not reach the untyped callback below it.
  std::function<void(const AcpUpdate&)> onUpdate;
  std::function<void(const AcpPermissionAsk&, Respond)> onPermission;
  // Every other notification and request as it came; a request nobody takes
  // is answered with an empty object.
  OnNotification onNotification;
  OnRequest onRequest;
  std::function<void()> onExit;

 private:
  struct Pending {
    AcpDone done;
    base::RunLoop::TimerId timer = 0;
  };
  // Shared with answers that come later, so a late Respond after the client
  // went is harmless.
  struct State {
    bool closed = false;
    Writer writer;
  };
  void send(const base::Json& message);
  void finish(std::int64_t id, AcpResult result);
  void answerRequest(const base::Json& id, const std::string& method, const base::Json& params);

  base::RunLoop& _loop;
  std::shared_ptr<State> _state;
  std::map<std::int64_t, Pending> _pending;
  std::int64_t _nextId = 1;
};

}  // namespace corvanta
