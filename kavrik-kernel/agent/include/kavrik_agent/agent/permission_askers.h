#pragma once
// The permission askers an agent owns. The safety gate holds its asker by
// reference for the agent's whole life, so the agent keeps one
// SwitchableAsker at a fixed address and a host swaps the asker behind it
// (a terminal prompt, the ACP client, the web page). A sub-agent, and any
// agent whose host installs nothing, answers through NeverAsker: nobody
// is asked and every question is declined.
//
// Threading: NeverAsker is stateless and safe from any thread.
// SwitchableAsker is used from the turn's thread; swap the target only
// between turns.
#include <memory>
#include <utility>

#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik {

// Declines every question; nobody is present.
class NeverAsker final : public PermissionAsker {
 public:
  PermissionAnswer ask_permission(const PermissionRequest& /*request*/) override {
    return PermissionAnswer::deny;
  }
  bool user_present() override { return false; }
};

// Forwards to the installed asker; a NeverAsker until one is installed.
class SwitchableAsker final : public PermissionAsker {
 public:
  SwitchableAsker() : target_(std::make_shared<NeverAsker>()) {}

  // A null asker installs a NeverAsker.
  void set(std::shared_ptr<PermissionAsker> asker) {
    target_ = asker ? std::move(asker) : std::make_shared<NeverAsker>();
  }
  const std::shared_ptr<PermissionAsker>& target() const { return target_; }

  PermissionAnswer ask_permission(const PermissionRequest& request) override {
    return target_->ask_permission(request);
  }
  bool user_present() override { return target_->user_present(); }

 private:
  std::shared_ptr<PermissionAsker> target_;
};

}  // namespace kavrik
