#pragma once
// Looks at live processes through /proc, so that tests can show that no
// child outlived them: a process group is gone when none of its members is
// still running (a zombie waiting for its reaper no longer runs anything).
//
// Threading: free functions; read /proc only.

#include <sys/types.h>

#include <dirent.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kavrik::testing {

// Members of the group that are not zombies.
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
    std::ifstream file("/proc/" + name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
// ourselves; give the kernel a moment before calling the group alive.
inline bool group_is_gone(pid_t group) {
  for (int i = 0; i < 200; ++i) {
    if (live_members_of_group(group) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kavrik::testing
