#include "kavrik_tools/safety/command_rule.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

TEST(NormalizePathPattern, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \"'C:/Users//Me\\\\X'\"  ", "c:\\users\\me\\x"},
      {"/etc/", "\\etc\\"},
      {"' .SSH/ '", ".ssh\\"},
      {"\"\"", ""},
      {"\xC3\x84rger/Datei", "\xC3\xA4rger\\datei"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(normalize_path_pattern(text), expected) << text;
}

}  // namespace
}  // namespace kavrik
