/*
 * Ticket lock: acquire() draws a number and sleeps until _serving reaches it, and release() moves
 * _serving on by one.
 */
#include "holdra/serial_lock.h"

#include "base/check.h"

namespace holdra {

SerialLock::Hold& SerialLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    _lock = std::exchange(other._lock, nullptr);
  }
  return *this;
}

void SerialLock::Hold::release() {
  if (_lock == nullptr) return;
  // The pointer is emptied first, so a second release() or the destructor cannot advance the line
  // twice.
  std::exchange(_lock, nullptr)->release();
}

SerialLock::Hold SerialLock::acquire() {
  std::unique_lock guard(_mutex);
  CHECK(_owner != std::this_thread::get_id(), "SerialLock taken twice by one thread");
  const std::uint64_t ticket = _nextTicket++;
  _turnChanged.wait(guard, [&] { return _serving == ticket; });
  _owner = std::this_thread::get_id();
  return Hold(this);
}

bool SerialLock::isHeldByCurrentContext() const {
  std::lock_guard guard(_mutex);
  return _owner == std::this_thread::get_id();
}

void SerialLock::release() {
  {
    std::lock_guard guard(_mutex);
    _owner = std::thread::id();
    ++_serving;
  }
  // Wakes all waiters, because each waits for its own ticket and a single wake-up could reach the
  // wrong one.
  _turnChanged.notify_all();
}

}  // namespace holdra
