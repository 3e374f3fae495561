/*
 * Finds the agent's home directory: the first non-empty variable of four is taken as it stands,
 * otherwise .quillet is placed under the user's home, or under the current directory if no home is
 * known.
 */
#include "kavrik_conversation/config/agent_home.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

namespace kavrik {

std::optional<std::string> system_user_home() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry yields return value 0 and a null found, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into buffer, so it is copied before the buffer goes.
  return std::string(found->pw_dir);
}

std::filesystem::path agent_home_dir(const EnvLookup& env, const UserHomeLookup& user_home) {
  constexpr std::array<const char*, 4> kHomeVariables = {"KAVRIK_HOME", "DOVRIN_HOME",
                                                         "PELLIMAR_HOME", "OSTRAVEL_HOME"};
  for (const char* name : kHomeVariables) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) {
      return std::filesystem::path(*value);
    }
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    home = user_home();
  }
  if (!home || home->empty()) {
    return std::filesystem::path(".") / ".quillet";
  }
  return std::filesystem::path(*home) / ".quillet";
}

}  // namespace kavrik
