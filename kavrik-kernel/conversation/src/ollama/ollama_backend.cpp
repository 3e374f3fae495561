/*
 * Sends chats to an Ollama server and restarts the engine behind it. A chat works on a copy of the
 * stored options and hands the body, cancel flag and time-out to ollama_chat_streamed, with one
 * retry when a request that carried the think switch is refused with status 400. A restart kills
 * the child process it finds, waits for the address to fall silent and starts the server again;
 * with no running child it only watches the address.
 */
#include "kavrik_conversation/ollama/ollama_backend.h"

#include <signal.h>

#include <thread>

namespace kavrik {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Polls until the server stops answering or the wait is over.
void wait_until_quiet(const OllamaServer& server) {
  const auto start = SteadyClock::now();
  // The time is checked before the probe, so a zero wait probes nothing, and a probe begun just
  // before the limit may overrun it.
  while (SteadyClock::now() - start < server.waits.quiet_wait &&
         engine_reachable(server.base_url, server.waits.probe, server.env)) {
    std::this_thread::sleep_for(server.waits.poll_interval);
  }
}

// Polls until the server answers again or the grace is over.
bool answers_within_grace(const OllamaServer& server) {
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < server.waits.restart_grace) {
    if (engine_reachable(server.base_url, server.waits.probe, server.env)) {
      return true;
    }
    std::this_thread::sleep_for(server.waits.poll_interval);
  }
  return false;
}

}  // namespace

OllamaBackend::OllamaBackend(OllamaBackendSettings settings)
    : client_(settings.base_url, settings.read_timeout),
      read_timeout_(settings.read_timeout),
      server_(std::move(settings.server)),
      restart_start_wait_(settings.restart_start_wait) {
  options_.keep_alive = std::move(settings.keep_alive);
  options_.temperature = settings.temperature;
  options_.num_ctx = settings.num_ctx;
  options_.num_predict = settings.num_predict;
  options_.think = settings.think;
}

// A refused first try has passed nothing to on_delta, because the body of a failed status never
// reaches the stream reader; the retry therefore cannot repeat text.
ChatResult OllamaBackend::chat(std::string_view model, const std::vector<Message>& messages,
                               const std::vector<base::Json>& tools, const OnDelta& on_delta) {
  OllamaChatOptions options = options_;
  options.model = std::string(model);
  ChatResult result = ollama_chat_streamed(client_.http(), client_.base_url(),
                                           ollama_chat_body(options, messages, tools), cancel_,
                                           on_delta, read_timeout_);
  const ModelError::Http* rejected = result ? nullptr : result.error().get_if<ModelError::Http>();
  if (rejected == nullptr || rejected->status != 400 || !options.think) {
    return result;
  }
  // This server does not take the think switch; the setting itself stays,
  // so the next call offers it again.
  options.think.reset();
  return ollama_chat_streamed(client_.http(), client_.base_url(),
                              ollama_chat_body(options, messages, tools), cancel_, on_delta,
                              read_timeout_);
}

// A running chat reads cancel_ by reference, so the flag must be set between chats.
void OllamaBackend::attach(CancelFlag flag) { cancel_ = std::move(flag); }

RestartOutcome OllamaBackend::restart_engine() {
  if (!server_) {
    return RestartOutcome::NotApplicable;
  }
  OllamaServer& server = *server_;
  // Noted before the kill, since the choice below depends on how things stood at the start.
  const bool had_child = child_running(server);
  if (child_running(server)) {
    std::optional<ChildProcess> child;
    {
      // The lock covers only taking the child out of the shared slot; the kill, which waits, runs
      // without it.
      std::lock_guard lock(server.child->mutex);
      child = std::exchange(server.child->child, std::nullopt);
    }
    if (child) {
      child->kill_and_wait();
    }
  }
  wait_until_quiet(server);
  if (!had_child) {
    // Not ours to stop or start: only wait for it to answer again.
    return answers_within_grace(server) ? RestartOutcome::Restarted : RestartOutcome::NotReady;
  }
  std::this_thread::sleep_for(server.waits.after_kill);
  return start_ollama(server, restart_start_wait_) ? RestartOutcome::Restarted
                                                   : RestartOutcome::NotReady;
}

std::string OllamaBackend::model_name(std::string_view requested) const {
  return std::string(requested);
}

}  // namespace kavrik
