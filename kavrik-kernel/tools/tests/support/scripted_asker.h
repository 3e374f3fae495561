#pragma once
// A PermissionAsker that answers from a script (deny once it runs out) and
// records every question.

#include <deque>
#include <vector>

#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik::testing {

class ScriptedAsker final : public PermissionAsker {
 public:
  PermissionAnswer ask_permission(const PermissionRequest& request) override {
    asked.push_back(request);
    if (answers.empty()) {
      return PermissionAnswer::deny;
    }
    const PermissionAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool user_present() override { return present; }

  std::deque<PermissionAnswer> answers;
  std::vector<PermissionRequest> asked;
  bool present = true;
};

}  // namespace kavrik::testing
