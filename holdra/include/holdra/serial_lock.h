#pragma once
// SerialLock puts the calls on one storage in a single line: actions run one
// at a time, in the order in which they were given, and a failing action does
// not stop the line. The thread that runs an action is marked as holding the
// lock, so an action that calls run() again (directly or through another
// storage call) runs the inner action at once instead of waiting for itself.
//
// A Hold keeps the lock taken across several calls (a manual transaction);
// while it exists its thread counts as holding the lock.
//
// Threading: safe for concurrent use (locks inside). Waiting callers are
// served first come, first served.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace holdra {

class SerialLock {
 public:
  // Proof of holding the lock; releases it when destroyed or released.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : _lock(std::exchange(other._lock, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void release();
    bool holds() const { return _lock != nullptr; }

   private:
    friend class SerialLock;
    explicit Hold(SerialLock* lock) : _lock(lock) {}
    SerialLock* _lock = nullptr;
  };

  SerialLock() = default;
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;

  // Runs the action in line and answers its result or rethrows its error.
  template <typename Action>
  decltype(auto) run(Action&& action) {
    if (isHeldByCurrentContext()) return std::forward<Action>(action)();
    Hold hold = acquire();
    return std::forward<Action>(action)();
  }

  // Waits for this caller's turn and takes the lock. Precondition: the
  // current thread does not hold it already.
  Hold acquire();

  // True when the current thread runs inside an action of this lock or owns
  // a Hold of it.
  bool isHeldByCurrentContext() const;

 private:
  void release();

  mutable std::mutex _mutex;
  std::condition_variable _turnChanged;
  // Guarded by _mutex
  std::uint64_t _nextTicket = 0;
  std::uint64_t _serving = 0;
  std::thread::id _owner;
};

}  // namespace holdra
