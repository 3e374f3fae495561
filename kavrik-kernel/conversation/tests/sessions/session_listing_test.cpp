// The sessions folder read from its entries' names: the conversations in
// their order, and the names that sessions take. (Which file names are
// conversations: the web API's sessions tests.)
#include "kavrik_conversation/sessions/session_listing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <utility>
#include <vector>

#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time alike, in whole seconds. The assertion needs a void function
// and leaves only this helper when it fails, not the calling test.
void set_mtime(const fs::path& path, long seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

TEST(SessionListing, ConversationsNewestFirstThenByName) {
  base::testing::TempDir folder{"kavrik-session-listing"};
  // Only the three plain .json files are conversations; the meta, log and text files are passed
  // over. b is written before a, so creation order cannot explain the expected result.
  for (const char* file : {"old.json", "b.json", "a.json", "a.meta.json", "a.log", "c.txt"}) {
    folder.write(file, "[]");
  }
  set_mtime(folder / "old.json", 1000);
  set_mtime(folder / "a.json", 2000);
  // The same second as a.json, so the name has to settle the order.
  set_mtime(folder / "b.json", 2000);
  std::vector<std::pair<std::string, std::int64_t>> listed;
  for (const SessionFile& file : session_files(folder.path())) {
    listed.emplace_back(file.name, file.mtime);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"a", 2000}, {"b", 2000}, {"old", 1000}}));
  EXPECT_TRUE(session_files(folder / "missing").empty());
}

TEST(SessionListing, NamesWithFilesKeepOnlyThePrefixAndCutAtTheFirstDot) {
  base::testing::TempDir folder{"kavrik-session-listing"};
  // Each name is cut at its first dot: chat_1.json and chat_1.meta.json both give chat_1, which
  // the set holds once. The file "chat" has no dot and counts whole; it matches the prefix "chat"
  // but not "chat_".
  for (const char* file : {"chat_1.json", "chat_1.meta.json", "chat_1_2.log", "chat_9.todo.json",
                           "other.json", "chat"}) {
    folder.write(file, "");
  }
  EXPECT_EQ(session_names_with_files(folder.path(), "chat_"),
            (std::set<std::string, std::less<>>{"chat_1", "chat_1_2", "chat_9"}));
  EXPECT_EQ(session_names_with_files(folder.path(), "chat"),
            (std::set<std::string, std::less<>>{"chat", "chat_1", "chat_1_2", "chat_9"}));
  EXPECT_TRUE(session_names_with_files(folder / "missing", "chat_").empty());
}

}  // namespace
}  // namespace kavrik
