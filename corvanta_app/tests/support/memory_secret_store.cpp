/*
 * Keeps secrets in a map and answers through work posted to the run loop, so a caller's callback
 * runs only once the loop does.
 */
#include "support/memory_secret_store.h"

#include <utility>

namespace corvanta::testing {

void MemorySecretStore::read(const std::string& key, ReadDone done) {
  _loop.post([this, key, done = std::move(done)] {
    // Checked when the posted work runs, so a failure set after the call still applies.
    if (failure) return done(base::fail("keychain", *failure));
    // A missing key is an empty answer, not a failure.
    auto at = items.find(key);
    done(at == items.end() ? std::optional<std::string>() : std::optional(at->second));
  });
}

void MemorySecretStore::write(const std::string& key, const std::string& value, WriteDone done) {
  _loop.post([this, key, value, done = std::move(done)] {
    if (failure) return done(base::fail("keychain", *failure));
    items[key] = value;
    done({});
  });
}

void MemorySecretStore::remove(const std::string& key, WriteDone done) {
  _loop.post([this, key, done = std::move(done)] {
    if (failure) return done(base::fail("keychain", *failure));
    items.erase(key);
    done({});
  });
}

}  // namespace corvanta::testing
