/*
 * Exercises the path, file and event helpers on real temporary folders: program lookup on PATH,
 * absolute paths with links followed, the PathResolver that remembers its answers, text reading,
 * decision lines appended per session, and the shared event list. Expected paths are mostly built
 * from the same temporary tree, so they hold wherever it is created.
 */
#include "kavrik_conversation/text/path_helpers.h"

#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kavrik_conversation/text/event_collector.h"
#include "support/temp_tree.h"

namespace kavrik {
namespace {

using kavrik::testing::TempTree;

TEST(FindOnPath, RegularFilesOnlyAndEmptyEntriesSkipped) {
  TempTree tree;
  tree.write("bin/tool", "#!/bin/sh\n");
  tree.folder("bin/folder_only");
  tree.link("bin/linked", (tree / "bin/tool").string());
  const std::string bin = (tree / "bin").string();
  // The colons at both ends put an empty entry before and after the real folder.
  const EnvLookup env = fixed_env({{"PATH", ":" + bin + ":"}});
  EXPECT_TRUE(find_on_path("tool", env));
  EXPECT_TRUE(find_on_path("linked", env));
  EXPECT_FALSE(find_on_path("folder_only", env));
  EXPECT_FALSE(find_on_path("missing", env));
  // A missing PATH and an empty one both find nothing.
  EXPECT_FALSE(find_on_path("tool", fixed_env({})));
  EXPECT_FALSE(find_on_path("tool", fixed_env({{"PATH", ""}})));
}

TEST(AbsolutePath, LexicalSteps) {
  // The first case goes from /w to /w/a, skips ".", enters b, leaves it again and ends at /w/a/c.
  // Climbing above the root stays at the root, and a path that is already absolute ignores /w.
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b/../c", "/w/a/c"}, {"../../..", "/"}, {"", "/w"},
      {"/x//y/", "/x/y"},       {"/..", "/"},      {".", "/w"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(absolute_path_in("/w", path).string(), expected) << path;
  }
}

TEST(AbsolutePath, FollowsLinksBeforeDotDot) {
  TempTree tree;
  tree.folder("data/x");
  tree.folder("w");
  tree.link("w/link", (tree / "data/x").string());
  // A relative target counts from the folder that holds the link: w/../data/x.
  tree.link("w/rel", "../data/x");
  const auto w = tree / "w";
  // The link is followed first, to data/x, and ".." then leads to data, giving data/y. Removing
  // "link/.." as text would give w/y instead.
  EXPECT_EQ(absolute_path_in(w, "link/../y"), tree / "data/y");
  EXPECT_EQ(absolute_path_in(w, "rel/file"), tree / "data/x/file");
  // Nothing named "a" exists in data/x; the missing step is still cancelled by the ".." after it.
  EXPECT_EQ(absolute_path(tree / "w/link/a/../b"), tree / "data/x/b");
  EXPECT_EQ(resolved_path_text(w, "link"), (tree / "data/x").string());
}

TEST(AbsolutePath, LinkCyclesEnd) {
  TempTree tree;
  tree.link("self", "self");
  tree.link("twice", "twice/twice");
  // A link to itself has no end to reach, so the answer is the link's own path.
  EXPECT_EQ(absolute_path(tree / "self"), tree / "self");
  // Each level names the link twice; without a bound on links followed in
  // total this would take 2^40 steps.
  EXPECT_TRUE(absolute_path(tree / "twice").string().starts_with(tree.path().string() + "/twice"));
}

TEST(PathResolverTest, GivesWhatAbsolutePathGives) {
  TempTree tree;
  tree.folder("data/x");
  tree.folder("w/sub");
  tree.link("w/link", (tree / "data/x").string());
  tree.link("w/rel", "../data/x");
  tree.link("self", "self");
  tree.link("twice", "twice/twice");
  const std::filesystem::path paths[] = {tree / "w/link/../y",
                                         tree / "w/rel/file",
                                         tree / "w/link/a/../b",
                                         tree / "w/sub/../link/c",
                                         tree / "w/missing/../../data",
                                         tree / "self",
                                         tree / "twice",
                                         "relative/../name",
                                         "",
                                         "/"};
  PathResolver resolver;
  // The second round puts the same questions to the same resolver, so answers it has kept are
  // compared as well as fresh ones.
  for (int round = 0; round < 2; ++round) {
    for (const std::filesystem::path& path : paths) {
      EXPECT_EQ(resolver.absolute(path), absolute_path(path)) << path;
    }
  }
}

TEST(PathResolverTest, KeepsItsFirstAnswerForItsLife) {
  TempTree tree;
  tree.folder("data");
  tree.folder("w");
  PathResolver resolver;
  // Asked while w/link does not exist yet, so the path comes back unchanged.
  EXPECT_EQ(resolver.absolute(tree / "w/link/f"), tree / "w/link/f");
  tree.link("w/link", (tree / "data").string());
  EXPECT_EQ(resolver.absolute(tree / "w/link/f"), tree / "w/link/f");
  // This file was not asked for before, yet the link is still not followed: what the resolver
  // remembers covers the folders on the way, not just whole paths. Code that must see new links
  // needs a new resolver, as the next line shows.
  EXPECT_EQ(resolver.absolute(tree / "w/link/g"), tree / "w/link/g");
  EXPECT_EQ(PathResolver().absolute(tree / "w/link/f"), tree / "data/f");
}

TEST(ReadTextFile, DecodesOrReportsPath) {
  TempTree tree;
  // The length is given because the text holds zero bytes; without it the string would end after
  // "h".
  const auto file = tree.write("AGENTS.md", std::string("\xFF\xFEh\0i\0", 6));
  auto text = read_text_file(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "hi");
  auto missing = read_text_file(tree / "nope.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().path, tree / "nope.md");
  EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
}

TEST(AppendDecisionLine, AppendsCompactLines) {
  TempTree tree;
  const auto folder = tree / "sessions/deep";
  // Neither "sessions" nor "deep" exists yet, so the first call has to create both. The expected
  // text also shows that keys keep the order they were given in, "b" before "a".
  append_decision_line(folder, "s1", base::Json{{"b", 1}, {"a", "x"}});
  append_decision_line(folder, "s1", base::Json{{"n", nullptr}});
  auto text = read_text_file(folder / "s1.decisions.jsonl");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"b\":1,\"a\":\"x\"}\n{\"n\":null}\n");
}

TEST(AppendDecisionLine, UnwritableFolderIsSilentlyIgnored) {
  TempTree tree;
  // A file stands where a parent folder is needed, so creating the folder fails whatever rights
  // the test runs with.
  tree.write("blocker", "a file, not a folder");
  append_decision_line(tree / "blocker/sessions", "s1", base::Json{{"a", 1}});
  EXPECT_FALSE(std::filesystem::exists(tree / "blocker/sessions"));
}

TEST(AppendDecisionLine, SessionNamesCannotLeaveTheFolder) {
  TempTree tree;
  const auto folder = tree.folder("sessions");
  append_decision_line(folder, "../escaped", base::Json{{"a", 1}});
  append_decision_line(folder, "..", base::Json{{"a", 1}});
  append_decision_line(folder, "", base::Json{{"a", 1}});
  EXPECT_FALSE(std::filesystem::exists(tree / "escaped.decisions.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(tree / "sessions/...decisions.jsonl"));
  // An empty folder shows that the three refused names were dropped and not stored under some
  // replacement name. "_unnamed" is then accepted like any other name.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  append_decision_line(folder, "_unnamed", base::Json{{"a", 1}});
  EXPECT_TRUE(std::filesystem::exists(folder / "_unnamed.decisions.jsonl"));
}

TEST(CollectEvent, ConcurrentAppendsAllArrive) {
  SharedEventList<int> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 100; ++i) collect_event(list, t * 100 + i);
    });
  }
  // The list is read below without its lock, so every thread must have ended first.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.events.size(), 400u);
}

TEST(CollectEvent, AbandonedListDropsEvents) {
  SharedEventList<int> list;
  list.abandoned = true;
  collect_event(list, 1);
  EXPECT_TRUE(list.events.empty());
}

}  // namespace
}  // namespace kavrik
