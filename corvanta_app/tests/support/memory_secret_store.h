#pragma once
// An in-memory secret store for tests: answers through the run loop (never
// inside the call, as the platform's store answers later), and fails every
// call with the set message while one is set.

#include <map>
#include <optional>
#include <string>

#include "base/run_loop.h"
#include "corvanta_app/credentials.h"

namespace corvanta::testing {

class MemorySecretStore final : public SecretStore {
 public:
  explicit MemorySecretStore(base::RunLoop& loop) : _loop(loop) {}

  void read(const std::string& key, ReadDone done) override;
  void write(const std::string& key, const std::string& value, WriteDone done) override;
  void remove(const std::string& key, WriteDone done) override;

  // Every call fails with this message while set.
  std::optional<std::string> failure;
  std::map<std::string, std::string> items;

 private:
  base::RunLoop& _loop;
};

}  // namespace corvanta::testing
