#pragma once
// WrittenLines: the writer of a JsonRpcConnection under test; it keeps
// every line the connection writes, and can be told to fail.
//
// Threading: safe for concurrent use (a lock inside).
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>

#include "kavrik_coding/json_rpc.h"

namespace kavrik::coding::testing {

class WrittenLines {
 public:
  JsonRpcConnection::LineWriter writer() {
    return [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      return !fail_;
    };
  }
  // The lines written since the last take.
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The lines since the last take, parsed.
  std::vector<base::Json> take_json() {
    std::vector<base::Json> parsed;
    for (const std::string& line : take()) parsed.push_back(base::parseJson(line));
    return parsed;
  }
  void fail_writes() {
    const std::lock_guard lock(mutex_);
    fail_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool fail_ = false;
};

}  // namespace kavrik::coding::testing
