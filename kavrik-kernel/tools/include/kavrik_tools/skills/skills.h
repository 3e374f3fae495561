#pragma once
// Skills: Markdown instruction documents that the model lists and loads on
// demand. A document opens with a small frontmatter block ("---" lines
// around "key: value" lines) that names the skill and describes it. Skills
// come from folders on disk (the work folder's, the agent home's, the
// user's home's and the program's "skills" folders) and from documents a
// host builds in; the first source that gives a name wins.
//
// Discovery never fails: unreadable folders give nothing, and a skill that
// cannot be read or parsed is skipped with a warning in the log.
//
// Threading: plain functions over the file system and values; safe from any
// thread. Skills are read afresh on every call, so a changed folder shows at
// the next call.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/tool_base/skill.h"

namespace kavrik {

// Key to value; a later line with the same key replaces the value. Nested
// pairs under a key are stored as "key.inner".
using Frontmatter = std::map<std::string, std::string>;

// Skills keyed by name, in byte order of the name.
using SkillSet = std::map<std::string, Skill>;

struct SplitDocument {
  Frontmatter frontmatter;
  std::string body;
};

// The frontmatter and the body after it; nothing when the document (after
// a byte order mark) does not open with a "---" line or the block has no
// closing "\n---".
std::optional<SplitDocument> split_frontmatter(std::string_view document);

// The body after the frontmatter without its leading white space, or the
// whole document when it has no frontmatter.
std::string skill_body(std::string_view document);

// A skill from its document. SkillFormat errors: "missing `---`
// frontmatter", "frontmatter lacks `name`" (no name and no fallback),
// "frontmatter lacks `description`".
tl::expected<Skill, KernelError> parse_skill_document(std::string_view document,
                                                      const std::string& path,
                                                      const std::optional<std::string>& fallback);

// A document a host builds in: path "<built-in>/<name>.md", body kept.
tl::expected<Skill, KernelError> parse_builtin_skill(std::string_view document);

// The skill of a folder's "SKILL.md", named after the folder when the
// frontmatter has no name. An unreadable file (or one that is not UTF-8)
// is an Io error.
tl::expected<Skill, KernelError> read_skill_file(const std::filesystem::path& folder);

// The folders searched, in order of precedence: the work folder's
// "skills", ".agents/skills", ".claude/skills"; the agent home's "skills";
// with a known HOME its ".agents/skills" and ".claude/skills"; last the
// program folder's "skills" ("." when the program folder is empty).
std::vector<std::filesystem::path> skill_dirs(const std::filesystem::path& work_folder,
                                              const std::filesystem::path& agent_home,
                                              const std::filesystem::path& program_folder,
                                              const EnvLookup& env = process_env());

// The entries of one folder that may hold a skill (links followed): loose
// ".md" files other than "README.md", and folders holding a regular
// "SKILL.md". Unsorted; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_skill_files(const std::filesystem::path& folder);

// Every skill of the given folders; earlier folders win, and within a
// folder the first path in sorted order.
SkillSet load_skills_from(const std::vector<std::filesystem::path>& folders);

// load_skills_from over the folders of skill_dirs.
SkillSet load_skills(const std::filesystem::path& work_folder,
                     const std::filesystem::path& agent_home,
                     const std::filesystem::path& program_folder,
                     const EnvLookup& env = process_env());

// Adds the skills whose names the set does not hold yet.
void merge_skills_by_name(SkillSet& skills, const std::vector<Skill>& more);

// The text a loaded skill gives the model: its body, and for a "SKILL.md"
// the files of its folder (at most 20 named, then a count of the rest). An
// Io error when the file can no longer be read.
tl::expected<std::string, KernelError> skill_prompt_text(const Skill& skill);

// "• name: description" per skill in name order, one per line; "(none)"
// for an empty set.
std::string skills_list_text(const SkillSet& skills);

}  // namespace kavrik
