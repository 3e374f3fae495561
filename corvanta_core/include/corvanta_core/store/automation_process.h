#pragma once
// The automation process of an open application as the store drives it.
// The program wires the real one (which runs the folder's workflow runtime);
// this library only sees these interfaces, and tests use fakes.
//
// Threading: all calls on the store's run loop.

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace corvanta {

class CorvantaApp;

// A running automation process.
class AutomationProcess {
 public:
  virtual ~AutomationProcess() = default;
  // Calls the listener whenever one of the process's steps wrote to app.db,
  // and when the process begins or ends waiting for an import, until
  // close(). Several listeners may listen.
  virtual void listenWrote(std::function<void()> listener) = 0;
  // Stops the steps and shuts the runtime down; may throw, which the store
  // ignores.
  virtual void close() = 0;
};

// Why the automations did not start.
struct AutomationStartFailure {
  // Another runtime (another window or process) holds the folder's
  // workflow directory.
  bool directoryInUse = false;
  // The failure's own text.
  std::string text;
};

using AutomationStartResult =
    tl::expected<std::unique_ptr<AutomationProcess>, AutomationStartFailure>;

// Starts automation processes.
class AutomationStarter {
 public:
  virtual ~AutomationStarter() = default;
  // Starts the process over the engine (which stays open until the process
  // is closed) and calls `done` exactly once, later or before returning.
  virtual void start(CorvantaApp& app, std::function<void(AutomationStartResult)> done) = 0;
};

// A mail connection that carries the outbox out; none is built in.
class MailTransport {
 public:
  virtual ~MailTransport() = default;
};

}  // namespace corvanta
