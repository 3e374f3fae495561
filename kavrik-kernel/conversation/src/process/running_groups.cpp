#include "kavrik_conversation/process/running_groups.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <base/thread_annotations.h>

namespace kavrik {
namespace {

struct Groups {
  std::mutex mutex;
  // Guarded by mutex.
  std::vector<pid_t> ids GUARDED_BY(mutex);
};

// The one list of the process: a child may be started by any thread and
// must be reachable from the end-of-run cleanup. Never destroyed: the Ctrl-C
// watcher thread may still use it while the process runs its exit handlers.
Groups& groups() {
  static Groups* const list = new Groups;
  return *list;
}

}  // namespace

void register_running_group(pid_t group) {
  Groups& list = groups();
  std::lock_guard lock(list.mutex);
  list.ids.push_back(group);
}

void unregister_running_group(pid_t group) {
  Groups& list = groups();
  std::lock_guard lock(list.mutex);
  std::erase(list.ids, group);
}

int kill_running_command_groups() {
  std::vector<pid_t> taken;
  {
    Groups& list = groups();
    std::lock_guard lock(list.mutex);
    taken.swap(list.ids);
  }
  int signalled = 0;
  for (const pid_t group : taken) {
    if (group > 1 && ::killpg(group, SIGKILL) == 0) {
      ++signalled;
    }
  }
  return signalled;
}

}  // namespace kavrik
