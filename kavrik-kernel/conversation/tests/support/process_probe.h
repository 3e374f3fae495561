#pragma once
// Looks at live processes through /proc, so that tests can show that no
// child outlived them: a process group is gone when none of its members is
// still running (a zombie waiting for its reaper no longer runs anything).
//
// Threading: free functions; read /proc only.

#include <sys/types.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "kavrik_conversation/process/child_process.h"

namespace kavrik::testing {

// The text of /proc/<pid>/stat; empty when the process has gone meanwhile.
// Read with plain calls: a stream reading the file of a process that has
// just ended throws instead of reporting the end.
inline std::string proc_stat_text(const std::string& pid) {
  const UniqueFd file(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return {};
  }
  char buffer[1024];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Members of the group that are not zombies. Processes that end while the
// folder is read are not counted.
inline int live_members_of_group(pid_t group) {
  int count = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    return 0;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string stat = proc_stat_text(name);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

// A SIGKILL takes effect asynchronously for processes we did not collect
// ourselves; give the kernel time before calling the group alive. The wait
// ends as soon as the group is gone, so its length costs nothing then; it
// is long so that a loaded machine is never taken for a survivor.
inline bool group_is_gone(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (live_members_of_group(group) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kavrik::testing
