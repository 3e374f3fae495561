/*
 * Checks which address is chosen for the Ollama server, taking the environment first, then the
 * configuration, then the default.
 */
#include "kavrik_conversation/config/ollama_base_url.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// A value with a scheme is returned as it stands, spaces included; a bare host and port is trimmed
// and given the http scheme. Blank or non-UTF-8 values pass to the next source.
TEST(OllamaBaseUrl, EnvironmentThenConfigThenDefault) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* configured;
    const char* expected;
  } cases[] = {
      {{{"OLLAMA_HOST", "https://remote:443"}}, "http://cfg:1", "https://remote:443"},
      {{{"OLLAMA_HOST", " http://spaced:1 "}}, "http://cfg:1", " http://spaced:1 "},
      {{{"OLLAMA_HOST", "127.0.0.1:11434"}}, "http://cfg:1", "http://127.0.0.1:11434"},
      {{{"OLLAMA_HOST", " 10.1.1.1:8080 "}}, "", "http://10.1.1.1:8080"},
      {{{"OLLAMA_HOST", "   "}}, "http://cfg:1", "http://cfg:1"},
      {{{"OLLAMA_HOST", "\xff"}}, "http://cfg:1", "http://cfg:1"},
      {{}, "http://cfg:1", "http://cfg:1"},
      {{{"OLLAMA_HOST", " "}}, "  ", "http://127.0.0.1:11434"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ollama_base_url(fixed_env(c.env), c.configured), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace kavrik
