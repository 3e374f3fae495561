#pragma once
// A launcher of pretend children for the dispatcher's tests: no process is
// ever started. Each start is recorded (command line, environment, folder,
// log); what the pretend child "does" (files it leaves in its partition, its
// exit code, how many polls it runs) comes from a script the test gives.
// Time is a counter that the sleeps advance, so no test waits on the clock.
//
// Threading: safe for the dispatcher's worker threads (one lock inside).
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <base/thread_annotations.h>

#include "kavrik_conversation/process/child_hooks.h"

namespace kavrik::testing {

// What one pretend child does.
struct FakeChildScript {
  // Polls that report it running before it exits; -1: it never exits.
  int polls_before_exit = 0;
  int exit_code = 0;
  // Run when it starts, with its start record: writes its files.
  std::function<void(const ChildLaunch&)> work;
};

// Writes `text` to `folder / name`, making folders on the way.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A child that finishes cleanly and leaves `name` with `text`.
inline FakeChildScript finishing_child(std::string name, std::string text = "output\n") {
  FakeChildScript script;
  script.work = [name = std::move(name), text = std::move(text)](const ChildLaunch& launch) {
    write_file(launch.workdir / "agent.log", "working\n===== TASK COMPLETE =====\n");
    write_file(launch.workdir / name, text);
  };
  return script;
}

class FakeLauncher {
 public:
  // Decides the script of each start; the default child finishes cleanly
  // with "<partition name>.txt" (task01.txt). Called from the workers.
  std::function<FakeChildScript(const ChildLaunch&)> script = [](const ChildLaunch& launch) {
    return finishing_child(launch.workdir.filename().string() + ".txt");
  };

  // The hooks to hand to the dispatcher. The launcher must outlive them.
  ChildHooks hooks() {
    ChildHooks hooks;
    hooks.spawn = [this](const ChildLaunch& launch) -> tl::expected<SubagentChild, std::string> {
      return start(launch);
    };
    hooks.clock = [this] {
      std::lock_guard lock(mutex_);
      return now_;
    };
    hooks.sleep = [this](double seconds) {
      std::lock_guard lock(mutex_);
      now_ += seconds;
      sleeps_.push_back(seconds);
    };
    hooks.on_event = [this](const base::Json& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
    return hooks;
  }

  std::vector<ChildLaunch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  int kills() const {
    std::lock_guard lock(mutex_);
    return kills_;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::vector<base::Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  class Process final : public SubagentProcess {
   public:
    Process(FakeLauncher& owner, pid_t id, FakeChildScript script)
        : owner_(owner), id_(id), script_(std::move(script)) {}
    pid_t id() const override { return id_; }
    std::optional<int> poll_exit() override {
      if (script_.polls_before_exit < 0) return std::nullopt;
      if (polls_++ < script_.polls_before_exit) return std::nullopt;
      return script_.exit_code;
    }
    int kill_and_reap() override {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.kills_;
      return -9;
    }

   private:
    FakeLauncher& owner_;
    pid_t id_;
    FakeChildScript script_;
    int polls_ = 0;
  };

  tl::expected<SubagentChild, std::string> start(const ChildLaunch& launch) {
    FakeChildScript chosen = script(launch);
    if (chosen.work) chosen.work(launch);
    std::lock_guard lock(mutex_);
    launches_.push_back(launch);
    return SubagentChild(
        std::make_unique<Process>(*this, static_cast<pid_t>(launches_.size()), std::move(chosen)));
  }

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<ChildLaunch> launches_ GUARDED_BY(mutex_);
  std::vector<double> sleeps_ GUARDED_BY(mutex_);
  std::vector<base::Json> events_ GUARDED_BY(mutex_);
  double now_ GUARDED_BY(mutex_) = 1000.0;
  int kills_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kavrik::testing
