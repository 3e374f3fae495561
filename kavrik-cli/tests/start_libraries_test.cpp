// What the program's start loads: the dynamic loader's own list of every
// shared object it maps before main, transitive ones included. libcurl,
// ICU, libcrypto and gumbo are opened on first use, never at start; a chat
// reaches its first prompt without libcurl too, and opens it for its first
// turn.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::testing {
namespace {

TEST(StartLibraries, NoLibraryOpenedOnFirstUseIsLoadedAtStart) {
  // With this variable set the loader lists what it loaded and exits
  // before the program runs.
  KavrikProcess process({"--version"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  const ProcessOutcome outcome = process.finish();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_NE(outcome.out.find("libc.so.6"), std::string::npos) << outcome.out;
  for (std::string_view library :
       {"libcurl", "libicu", "libgnutls", "libssl", "libcrypto", "libgumbo"}) {
    EXPECT_EQ(outcome.out.find(library), std::string::npos) << library << " in:\n" << outcome.out;
  }
  EXPECT_EQ(outcome.out.find("kavrik 0."), std::string::npos) << "the program ran";
}

// The shared objects mapped into the live process.
std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST(StartLibraries, AChatIsReadyWithoutLibcurlAndOpensItForItsFirstTurn) {
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  server.on("POST", "/api/chat", ollama_reply("Hello there."));
  const base::testing::TempDir temp("kavrik-start-libraries");
  KavrikProcess chat({"--no-start-engine", "chat", "m:1b", (temp / "work").string()},
                     {{"HOME", (temp / "home").string()},
                      {"KAVRIK_HOME", (temp / "kavrik-home").string()},
                      {"OLLAMA_HOST", server.base_url()},
                      {"NO_COLOR", "1"}});
  ASSERT_TRUE(chat.read_stdout_until("you> ")) << chat.err();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/tags");
  const std::string ready = mapped_files(chat.pid());
  ASSERT_NE(ready.find("libc.so.6"), std::string::npos) << ready;
  for (std::string_view library : {"libcurl", "libgnutls", "libssl", "libcrypto"}) {
    EXPECT_EQ(ready.find(library), std::string::npos) << library << " in:\n" << ready;
  }
  const std::size_t prompt = chat.out().size();
  chat.write_stdin("hi\n");
  ASSERT_TRUE(chat.read_stdout_until("you> ", prompt)) << chat.out() << chat.err();
  EXPECT_NE(chat.out().find("Hello there.", prompt), std::string::npos) << chat.out();
  EXPECT_NE(mapped_files(chat.pid()).find("libcurl"), std::string::npos);
  EXPECT_EQ(chat.finish().status, 0);
}

}  // namespace
}  // namespace kavrik::testing
