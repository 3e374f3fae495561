#include "kavrik_tools/safety/path_access.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace kavrik {
namespace {

using kavrik::testing::TempTree;

TEST(ResolveInAllowedDirs, DrivePathsAreOutsideAndUnchanged) {
  const ResolvedPath r = resolve_in_allowed_dirs("/w", "/w", "C:\\Windows\\x", {});
  EXPECT_EQ(r.resolved, "C:\\Windows\\x");
  EXPECT_FALSE(r.inside);
  EXPECT_FALSE(resolve_in_allowed_dirs("/", "/", "d:/data", {"/"}).inside);
}

TEST(ResolveInAllowedDirs, InsideAndOutsideOfTheWorkdir) {
  TempTree tree;
  const auto w = tree.folder("w");
  tree.folder("w2");
  tree.folder("wx");
  tree.folder("extra");
  struct Case {
    std::string path;
    std::string resolved;
    bool inside;
  };
  const Case cases[] = {
      {"../w2/x", (tree / "w2/x").string(), false},
      {(tree / "w/a/../b").string(), (tree / "w/b").string(), true},
      {(tree / "wx").string(), (tree / "wx").string(), false},
      {"", w.string(), true},
      {"sub/file", (tree / "w/sub/file").string(), true},
      {(tree / "extra/f").string(), (tree / "extra/f").string(), true},
  };
  for (const Case& c : cases) {
    const ResolvedPath r = resolve_in_allowed_dirs(w, w, c.path, {(tree / "extra").string()});
    EXPECT_EQ(r.resolved, c.resolved) << c.path;
    EXPECT_EQ(r.inside, c.inside) << c.path;
  }
}

TEST(ResolveInAllowedDirs, LinkOutOfTheWorkdirIsOutside) {
  TempTree tree;
  const auto w = tree.folder("w");
  tree.folder("secret");
  tree.link("w/escape", (tree / "secret").string());
  const ResolvedPath r = resolve_in_allowed_dirs(w, w, "escape/key", {});
  EXPECT_EQ(r.resolved, (tree / "secret/key").string());
  EXPECT_FALSE(r.inside);
}

TEST(ResolveInAllowedDirs, AllowedEntryWithLeadingBlankIsRelative) {
  TempTree tree;
  const auto w = tree.folder("w");
  const std::string entry = " " + (tree / "extra").string();
  EXPECT_FALSE(resolve_in_allowed_dirs(w, w, (tree / "extra/f").string(), {entry}).inside);
}

TEST(PathIsWithin, PrefixNeedsASlash) {
  EXPECT_TRUE(path_is_within(std::string_view("/w"), std::string_view("/w")));
  EXPECT_TRUE(path_is_within(std::string_view("/w/a"), std::string_view("/w")));
  EXPECT_FALSE(path_is_within(std::string_view("/wx"), std::string_view("/w")));
  EXPECT_FALSE(path_is_within(std::string_view("/w"), std::string_view("/w/a")));
  EXPECT_FALSE(path_is_within(std::string_view("/etc"), std::string_view("/")));
  EXPECT_TRUE(path_is_within(std::string_view("/"), std::string_view("/")));
}

TEST(IsSensitivePath, NeedlesAndSecretNames) {
  const std::pair<const char*, bool> cases[] = {
      {"project/.env.local", true},
      {"github_token.txt", true},
      {"tokenizer.json", false},
      {"/home/u/.ssh/config", true},
      {"/home/u/.SSH/config", true},
      {"C:\\Program Files\\x", true},
      {"/w/.pellimar_trash/notes.md.090507.trash", true},
      {"/w/.kavrik_trash/a", true},
      {"/w/src/main.rs", false},
      {"/w/api_token.json", true},
      {"/w/api_token.json.bak", false},
      {"/w/tokens/", true},
      {"/w/tokens/..", false},
      {"/w/ID_RSA.pub", true},
      {"/", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_sensitive_path(path), expected) << path;
}

TEST(IsSecretLikeName, StemAndExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"token", true},
      {"Tokens.yml", true},
      {".token", true},
      {"_token", true},
      {"api-tokens.toml", true},
      {"my_token.secret", true},
      {"api_token.json.bak", false},
      {"tokenizer.json", false},
      {"token.md", false},
      {"mytoken", false},
      {"a-token.conf", true},
      {"x_tokens", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_secret_like_name(name), expected) << name;
}

TEST(ExpandHomePath, HomeForms) {
  const EnvLookup env = fixed_env({{"HOME", "/home/u"}});
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"~/.ssh/config", "/home/u/.ssh/config"},
      {"~", "/home/u"},
      {"\"~\\x\"", "/home/u\\x"},
      {"$HOME/notes", "/home/u/notes"},
      {"${HOME}", "/home/u"},
      {"%UserProfile%\\docs", "/home/u\\docs"},
      {"$HOMEDIR/x", std::nullopt},
      {"%APPDATA%\\x", std::nullopt},
      {"~bob/x", std::nullopt},
      {"`pwd`/x", std::nullopt},
      {"50%", "50%"},
      {"'plain/path'", "plain/path"},
  };
  for (const auto& [word, expected] : cases)
    EXPECT_EQ(expand_home_path(word, env), expected) << word;
}

TEST(ExpandHomePath, UnknownHomeCannotBeEvaluated) {
  EXPECT_EQ(expand_home_path("~/x", fixed_env({})), std::nullopt);
  EXPECT_EQ(expand_home_path("$HOME", fixed_env({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(expand_home_path("rel/x", fixed_env({})), "rel/x");
}

TEST(EffectiveDirAt, FollowsCdSegments) {
  TempTree tree;
  const auto w = tree.folder("w");
  const auto home = tree.folder("home");
  const EnvLookup env = fixed_env({{"HOME", home.string()}});
  struct Case {
    std::string command;
    std::string at;  // the dir is asked at the last occurrence of this
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"cd /tmp && rm -r x", "rm", std::filesystem::path("/tmp")},
      {"cd && rm -r x", "rm", home},
      {"cd /d sub & del /s x", "del", w / "sub"},
      {"cd - && rm -r x", "rm", std::nullopt},
      {"rm -r x", "rm", w},
      {"CD .. ; pushd -q a | ls", "ls", tree / "a"},
      {"cd ~/p; ls", "ls", home / "p"},
      {"cd $OTHER; ls", "ls", std::nullopt},
      {"echo cd /tmp; ls", "ls", w},
      {"ls; cd /tmp", "ls", w},
  };
  for (const Case& c : cases) {
    const std::size_t position = c.command.rfind(c.at);
    EXPECT_EQ(effective_dir_at(c.command, position, w, env), c.expected) << c.command;
  }
  EXPECT_EQ(effective_dir_at("cd && ls", 6, w, fixed_env({})), std::nullopt);
}

TEST(IsInBoundsPathToken, AbsoluteHomeAndSensitive) {
  TempTree tree;
  const auto w = tree.folder("w");
  const EnvLookup env = fixed_env({{"HOME", w.string()}});
  const std::pair<std::string, bool> cases[] = {
      {(tree / "w/out.txt").string(), true},
      {(tree / "w/.env").string(), false},
      {(tree / "other").string(), false},
      {"~/notes.md", true},
      {"$HOME", true},
      {"relative.txt", false},
      {"$PATH", false},
      {"C:\\x", false},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(is_in_bounds_path_token(word, w, {}, env), expected) << word;
  }
}

class CheckPathAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    policy.base_dir = tree.folder("child").string();
    policy.sensitive_patterns = {"\".env\"", "/keys/"};
    policy.outside_patterns = {" /etc/ ", "secrets"};
    policy.read_allow_patterns = {"keys/public"};
  }
  TempTree tree;
  ChildPathPolicy policy;
};

TEST_F(CheckPathAccess, Verdicts) {
  struct Case {
    std::string path;
    bool write;
    AuditVerdict verdict;
    std::string reason;
  };
  const std::string outside = "outside_workdir(anything outside the workdir is refused for ";
  const Case cases[] = {
      {"notes.md", true, AuditVerdict::allow, ""},
      {"../x", true, AuditVerdict::severe, outside + "write)"},
      {"../x", false, AuditVerdict::deny, outside + "read)"},
      {"/etc/passwd", false, AuditVerdict::deny, "sensitive_path( /etc/ ) " + outside + "read)"},
      {"C:\\secrets\\a", true, AuditVerdict::severe,
       "sensitive_path(secrets) " + outside + "write)"},
      {"\\\\server\\share", false, AuditVerdict::deny, outside + "read)"},
      {"sub/.ENV", true, AuditVerdict::severe,
       "sensitive_path(\".env\") write to a sensitive path"},
      {"sub/.env", false, AuditVerdict::deny,
       "sensitive_path(\".env\") read of a sensitive path (no allow-list)"},
      {"keys/public/id.pub", false, AuditVerdict::allow, ""},
      {"keys\\private\\id", false, AuditVerdict::deny,
       "sensitive_path(/keys/) read of a sensitive path (no allow-list)"},
  };
  for (const Case& c : cases) {
    const PathAccessResult r = check_path_access(policy, c.path, c.write);
    EXPECT_EQ(r.verdict, c.verdict) << c.path;
    EXPECT_EQ(r.reason, c.reason) << c.path;
  }
}

TEST_F(CheckPathAccess, ResolvedPathIsNotNormalized) {
  const PathAccessResult r = check_path_access(policy, "Sub/File.TXT", false);
  EXPECT_EQ(r.resolved, policy.base_dir + "/Sub/File.TXT");
  EXPECT_EQ(check_path_access(policy, "C:\\X", false).resolved, "C:\\X");
}

TEST_F(CheckPathAccess, SystemAreaWorkdirMakesEveryWriteSevere) {
  policy.workdir_in_system_area = true;
  const PathAccessResult write = check_path_access(policy, "a.txt", true);
  EXPECT_EQ(write.verdict, AuditVerdict::severe);
  EXPECT_EQ(write.reason, "workdir_misconfigured_into_system_area(write refused)");
  EXPECT_EQ(check_path_access(policy, "a.txt", false).verdict, AuditVerdict::allow);
}

TEST_F(CheckPathAccess, LinkOutOfTheChildDirectoryIsOutside) {
  tree.folder("elsewhere");
  tree.link("child/door", (tree / "elsewhere").string());
  const PathAccessResult r = check_path_access(policy, "door/f", true);
  EXPECT_EQ(r.verdict, AuditVerdict::severe);
  EXPECT_EQ(r.resolved, (tree / "elsewhere/f").string());
}

}  // namespace
}  // namespace kavrik
