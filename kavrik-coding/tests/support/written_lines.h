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
#include <gtest/gtest.h>

#include "kavrik_coding/json_rpc.h"

namespace kavrik::coding::testing {

class WrittenLines {
 public:
  // Each write must be whole lines; a write that is not fails the test.
  JsonRpcConnection::LineWriter writer() {
    return [this](std::string_view lines) {
      const std::lock_guard lock(mutex_);
      EXPECT_TRUE(lines.ends_with('\n')) << lines;
      ++writes_;
      for (std::size_t end = lines.find('\n'); end != std::string_view::npos;
           end = lines.find('\n')) {
        lines_.emplace_back(lines.substr(0, end));
        lines.remove_prefix(end + 1);
      }
      return !fail_;
    };
  }
  // How many times the writer was called.
  int writes() {
    const std::lock_guard lock(mutex_);
    return writes_;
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
  int writes_ = 0;
};

}  // namespace kavrik::coding::testing
