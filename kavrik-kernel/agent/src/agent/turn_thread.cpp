/*
 * Starts a detached, named POSIX thread with a stack of kTurnThreadStack bytes and runs a caller's
 * function on it. The name and the function travel in a heap record, which the starter owns until
 * pthread_create succeeds and the new thread owns from then on. A failed setup comes back as
 * false, while an exception from the function ends up in the log.
 */
#include "kavrik_agent/agent/turn_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include <base/exception_text.h>
#include <base/log.h>

namespace kavrik {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* turn_thread_main(void* raw) noexcept {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  (void)::pthread_setname_np(::pthread_self(), start->name.c_str());
  // The entry function is noexcept, so an exception that got out of body would terminate the whole
  // process.
  try {
    start->body();
  } catch (...) {
    try {
      base::logger("kavrik.turn")
          ->error("turn thread failed: {}", base::exceptionText(std::current_exception()));
    } catch (...) {
      // Nothing may leave the thread, not even a failed log line.
    }
  }
  return nullptr;
}

// Owns a thread attribute record.
class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = ::pthread_attr_init(&attr_) == 0; }
  ~ThreadAttributes() {
    if (ok_) ::pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

}  // namespace

std::string thread_name_for_system(std::string_view name) {
  constexpr std::size_t kLongest = 15;
  if (name.size() <= kLongest) return std::string(name);
  // With 14 ASCII bytes and then a two-byte character, cut starts at 15 on the second byte and
  // backs off to 14, dropping the character whole.
  std::size_t cut = kLongest;
  // Back off to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

bool start_turn_thread(std::string_view name, std::function<void()> body) {
  ThreadAttributes attributes;
  if (!attributes.ok()) return false;
  if (::pthread_attr_setstacksize(attributes.get(), kTurnThreadStack) != 0) return false;
  if (::pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED) != 0) return false;
  auto start =
      std::make_unique<ThreadStart>(ThreadStart{thread_name_for_system(name), std::move(body)});
  pthread_t thread{};
  // The unique_ptr keeps the record until creation has succeeded, so a failure frees it here.
  // After success the new thread may already have deleted it, so it must not be read again.
  if (::pthread_create(&thread, attributes.get(), turn_thread_main, start.get()) != 0) {
    return false;
  }
  (void)start.release();
  return true;
}

}  // namespace kavrik
