/*
 * Gives a run's actor one immutable object per request, built in layers. The base layer supplies a
 * command id and a clock, the next adds the node id, and a third adds an optional activation
 * token. Code that holds only a WorkflowCommand reads node and token through nodeId() and token();
 * the payload sits in public const fields and needs the concrete type. Constructors store their
 * arguments without checking them, so judging node ids, attempts or a graph's text is left to
 * whoever handles the command.
 */
#pragma once
// The sixteen commands that change a workflow run. A command is a request
// handed to the run's actor in memory and is never journaled; the actor
// answers it with zero or more events. Commands that concern one node carry
// its id and, where a sender holds one, the token of the activation they
// belong to, so that the actor can drop commands of an earlier activation.
//
// Use from one thread; a command is not changed once it is sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "chronikel/command.h"
#include "stenza/failure_kind.h"

namespace stenza {

class WorkflowCommand : public chronikel::Command {
 public:
  // The id is generated before the base is constructed, so it cannot depend on the object's state.
  // The concrete commands below pass no clock and therefore use the system clock.
  explicit WorkflowCommand(const base::Clock& clock = base::SystemClock())
      : Command(generateCommandId(), clock) {}
  // The node the command concerns; null for StartWorkflow and CancelWorkflow.
  virtual const std::string* nodeId() const { return nullptr; }
  // The activation token carried; null for commands that carry none.
  virtual const std::optional<std::string>* token() const { return nullptr; }
};

class NodeCommand : public WorkflowCommand {
 public:
  explicit NodeCommand(std::string node) : _node(std::move(node)) {}
  // Points into this object, so the pointer is valid only while the command lives. An empty node
  // id still gives a non-null pointer; null means that the command has no node at all.
  const std::string* nodeId() const override { return &_node; }
  const std::string& node() const { return _node; }

 private:
  std::string _node;
};

// A node command that carries an activation token.
class TokenCommand : public NodeCommand {
 public:
  TokenCommand(std::string node, std::optional<std::string> token)
      : NodeCommand(std::move(node)), _token(std::move(token)) {}
  // Callers must test two levels: the pointer, then the optional. DelayExpired("n1") returns a
  // non-null pointer to an empty optional, as the type can carry a token but the sender gave none,
  // while RetryNodeFired("n1", 1) returns null.
  const std::optional<std::string>* token() const override { return &_token; }

 private:
  std::optional<std::string> _token;
};

// The payload fields are const, so a command cannot be assigned to, and moving one copies these
// fields, the whole graph text included. Share a command by pointer rather than moving it around.
class StartWorkflow final : public WorkflowCommand {
 public:
  StartWorkflow(std::string instanceId, std::string definitionId, std::string graphJson,
                base::Json inputs, std::vector<std::string> secretInputs = {})
      : instanceId(std::move(instanceId)),
        definitionId(std::move(definitionId)),
        graphJson(std::move(graphJson)),
        inputs(std::move(inputs)),
        secretInputs(std::move(secretInputs)) {}
  std::string typeName() const override { return "StartWorkflow"; }
  const std::string instanceId;
  const std::string definitionId;
  // Kept as unparsed text: a malformed graph does not stop construction and throws only when
  // WorkflowActor::decide handles the start.
  const std::string graphJson;
  const base::Json inputs;
  // Order and duplicates stay as the sender gave them.
  const std::vector<std::string> secretInputs;
};

class NodeCompleted final : public TokenCommand {
 public:
  // The handle comes before the token and both accept plain text, so NodeCompleted("n1", output,
  // "t7") sets the handle to "t7" and leaves the token empty. To pass a token, spell out the
  // handle too, even when it is "default".
  NodeCompleted(std::string node, base::Json output, std::string handle = "default",
                std::optional<std::string> token = std::nullopt)
      : TokenCommand(std::move(node), std::move(token)),
        output(std::move(output)),
        handle(std::move(handle)) {}
  std::string typeName() const override { return "NodeCompleted"; }
  const base::Json output;
  const std::string handle;
};

class NodeFailed final : public TokenCommand {
 public:
  // A single trailing text is taken as the error code, not the token; pass std::nullopt for the
  // code when only a token is known.
  NodeFailed(std::string node, std::string errorMessage, FailureKind kind,
             std::optional<std::string> errorCode = std::nullopt,
             std::optional<std::string> token = std::nullopt)
      : TokenCommand(std::move(node), std::move(token)),
        errorMessage(std::move(errorMessage)),
        kind(kind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "NodeFailed"; }
  const std::string errorMessage;
  const FailureKind kind;
  const std::optional<std::string> errorCode;
};

class DelayExpired final : public TokenCommand {
 public:
  using TokenCommand::TokenCommand;
  // The inherited constructor has no default for the token, so this overload allows a node id
  // alone. The other expiry commands repeat the pattern.
  explicit DelayExpired(std::string node) : TokenCommand(std::move(node), std::nullopt) {}
  std::string typeName() const override { return "DelayExpired"; }
};

class CorrelatedEventReceived final : public TokenCommand {
 public:
  CorrelatedEventReceived(std::string node, base::Json event,
                          std::optional<std::string> token = std::nullopt)
      : TokenCommand(std::move(node), std::move(token)), event(std::move(event)) {}
  std::string typeName() const override { return "CorrelatedEventReceived"; }
  const base::Json event;
};

class WaitExpired final : public TokenCommand {
 public:
  using TokenCommand::TokenCommand;
  explicit WaitExpired(std::string node) : TokenCommand(std::move(node), std::nullopt) {}
  std::string typeName() const override { return "WaitExpired"; }
};

class ApprovalResolved final : public TokenCommand {
 public:
  // Three optional texts follow the decision, and swapping them still compiles. With only a token
  // to give, write ApprovalResolved("n4", "approved", std::nullopt, std::nullopt, "t7").
  ApprovalResolved(std::string node, std::string decision,
                   std::optional<std::string> decidedBy = std::nullopt,
                   std::optional<std::string> reason = std::nullopt,
                   std::optional<std::string> token = std::nullopt)
      : TokenCommand(std::move(node), std::move(token)),
        decision(std::move(decision)),
        decidedBy(std::move(decidedBy)),
        reason(std::move(reason)) {}
  std::string typeName() const override { return "ApprovalResolved"; }
  // "approved" or "rejected".
  const std::string decision;
  const std::optional<std::string> decidedBy;
  const std::optional<std::string> reason;
};

class ApprovalExpired final : public TokenCommand {
 public:
  using TokenCommand::TokenCommand;
  explicit ApprovalExpired(std::string node) : TokenCommand(std::move(node), std::nullopt) {}
  std::string typeName() const override { return "ApprovalExpired"; }
};

class CallbackReceived final : public TokenCommand {
 public:
  CallbackReceived(std::string node, base::Json body,
                   std::optional<std::string> token = std::nullopt)
      : TokenCommand(std::move(node), std::move(token)), body(std::move(body)) {}
  std::string typeName() const override { return "CallbackReceived"; }
  const base::Json body;
};

class CallbackExpired final : public TokenCommand {
 public:
  using TokenCommand::TokenCommand;
  explicit CallbackExpired(std::string node) : TokenCommand(std::move(node), std::nullopt) {}
  std::string typeName() const override { return "CallbackExpired"; }
};

class CancelWorkflow final : public WorkflowCommand {
 public:
  explicit CancelWorkflow(std::optional<std::string> reason = std::nullopt)
      : reason(std::move(reason)) {}
  std::string typeName() const override { return "CancelWorkflow"; }
  // nullopt means no reason was given, which stays distinct from an empty text.
  const std::optional<std::string> reason;
};

class FanOutCompleted final : public NodeCommand {
 public:
  FanOutCompleted(std::string node, base::Json output, std::vector<std::string> handles)
      : NodeCommand(std::move(node)), output(std::move(output)), handles(std::move(handles)) {}
  std::string typeName() const override { return "FanOutCompleted"; }
  const base::Json output;
  // A list where NodeCompleted has a single handle. It has no default, and an empty list is stored
  // as it is.
  const std::vector<std::string> handles;
};

class ScheduleNodeRetry final : public NodeCommand {
 public:
  ScheduleNodeRetry(std::string node, std::int64_t attempt, std::chrono::microseconds delay,
                    base::WallTime fireAt, FailureKind kind, std::string errorMessage,
                    std::optional<std::string> errorCode = std::nullopt)
      : NodeCommand(std::move(node)),
        attempt(attempt),
        delay(delay),
        fireAt(fireAt),
        kind(kind),
        errorCode(std::move(errorCode)),
        errorMessage(std::move(errorMessage)) {}
  std::string typeName() const override { return "ScheduleNodeRetry"; }
  // 1 for the first retry.
  const std::int64_t attempt;
  // Any coarser duration converts implicitly: std::chrono::seconds(30) is stored as 30000000. The
  // delay and fireAt are stored independently, so the sender must keep them consistent.
  const std::chrono::microseconds delay;
  const base::WallTime fireAt;
  const FailureKind kind;
  const std::optional<std::string> errorCode;
  const std::string errorMessage;
};

class RetryNodeFired final : public NodeCommand {
 public:
  RetryNodeFired(std::string node, std::int64_t attempt)
      : NodeCommand(std::move(node)), attempt(attempt) {}
  std::string typeName() const override { return "RetryNodeFired"; }
  const std::int64_t attempt;
};

// Counts runs, whereas ScheduleNodeRetry counts retries: a node whose last retry was attempt 2 has
// run three times, so attempts is 3.
class ExhaustRetries final : public NodeCommand {
 public:
  ExhaustRetries(std::string node, std::int64_t attempts, std::string errorMessage,
                 FailureKind kind, std::optional<std::string> errorCode = std::nullopt)
      : NodeCommand(std::move(node)),
        attempts(attempts),
        errorMessage(std::move(errorMessage)),
        kind(kind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "ExhaustRetries"; }
  // How many times the node ran, the first run included.
  const std::int64_t attempts;
  const std::string errorMessage;
  const FailureKind kind;
  const std::optional<std::string> errorCode;
};

class ParkNode final : public NodeCommand {
 public:
  // Adding a default member initializer here makes GCC and Clang reject the "options = {}"
  // argument below, because the enclosing class is not yet complete there. The optionals start
  // empty without one.
  struct Options {
    // Stored with the park; resumes must carry it.
    std::optional<std::string> token;
    // Compared with the node's current activation id.
    std::optional<std::string> activationId;
    std::optional<base::WallTime> until;
    std::optional<std::string> ref;
  };
  ParkNode(std::string node, std::string kind, Options options = {})
      : NodeCommand(std::move(node)), kind(std::move(kind)), options(std::move(options)) {}
  std::string typeName() const override { return "ParkNode"; }
  // A free text, unlike the FailureKind that other commands hold under the same name.
  const std::string kind;
  // The token in here is not visible through token(), which stays null for this command; read
  // options.token instead.
  const Options options;
};

}  // namespace stenza
