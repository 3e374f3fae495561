// Finding skills on disk, merging them with the built-in ones, and the
// texts that list and load them.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <base/log.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/skills/skills.h"
#include "skills/skill_text_file.h"

namespace kavrik {
namespace fs = std::filesystem;
namespace {

// Limits the listing, not the walk: the files beyond it are still counted.
constexpr std::size_t kListedSkillFiles = 20;

// Accepts `notes.md`, but not `README.md`, the bare `.md` (its dot is at position 0) or
// `notes.MD`, as case matters.
bool is_loose_skill_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md" && name != "README.md";
}

// A folder's identity, so that a folder reached again through a link is
// entered once.
using FolderIdentity = std::pair<dev_t, ino_t>;

// `stat` follows links, so a link and its target give the same device and inode pair. Anything but
// a reachable folder gives no identity.
std::optional<FolderIdentity> folder_identity(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

// Every entry below the skill's folder, links to folders followed, hidden
// entries and the skill file itself skipped. Each folder is entered once,
// so a link cycle ends.
std::vector<std::string> skill_folder_files(const fs::path& skill_file) {
  std::vector<std::string> files;
  std::set<FolderIdentity> visited;
  std::vector<fs::path> pending{skill_file.parent_path()};
  // The root is marked before the walk, so a link leading back to it isn't entered again.
  if (auto root = folder_identity(pending.front())) visited.insert(*root);
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // An error ends the listing of this folder alone; the other pending folders are still walked.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      // The comparison is by full path, so a SKILL.md in a subfolder is still listed.
      if (name.starts_with('.') || path == skill_file) continue;
      std::error_code status_error;
      // A dangling link isn't a folder either, so it is listed like a file.
      if (!fs::is_directory(path, status_error)) {
        files.push_back(path.string());
        continue;
      }
      auto identity = folder_identity(path);
      // `insert` reports false for a folder already seen, which is what keeps it from being queued
      // twice.
      if (identity && visited.insert(*identity).second) pending.push_back(path);
    }
  }
  // Directory order is unspecified; sorting makes the listing, and the choice of files shown,
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Without files the text comes back untouched. Otherwise its trailing space is cut first, so one
// blank line separates the listing. With 25 files, 20 are listed and `(and 5 more)` follows.
std::string with_folder_listing(std::string text, const std::vector<std::string>& files) {
  if (files.empty()) return text;
  text.resize(trim_space_end(text).size());
  text += "\n\nFiles in this skill's folder (use the full path with read_file or run_bash):";
  const std::size_t shown = std::min(files.size(), kListedSkillFiles);
  for (std::size_t i = 0; i < shown; ++i) text += "\n- " + files[i];
  if (files.size() > kListedSkillFiles) {
    text += "\n(and " + std::to_string(files.size() - kListedSkillFiles) + " more)";
  }
  text += "\n";
  return text;
}

// A folder is read through its SKILL.md, with the folder name standing in for a missing `name`. A
// loose file has no such fallback and must state its name.
tl::expected<Skill, KernelError> read_candidate(const fs::path& candidate) {
  std::error_code error;
  if (fs::is_directory(candidate, error)) return read_skill_file(candidate);
  auto text = detail::read_skill_text(candidate);
  if (!text) return tl::unexpected(text.error());
  return parse_skill_document(*text, candidate.string(), std::nullopt);
}

}  // namespace

// The order is the priority, since load_skills_from keeps the first skill of a name: the work
// folder beats the agent home, then the user's home, and the program folder comes last. The
// folders need not exist.
std::vector<fs::path> skill_dirs(const fs::path& work_folder, const fs::path& agent_home,
                                 const fs::path& program_folder, const EnvLookup& env) {
  std::vector<fs::path> dirs{work_folder / "skills", work_folder / ".agents" / "skills",
                             work_folder / ".claude" / "skills", agent_home / "skills"};
  if (auto home = home_dir_text(env)) {
    dirs.push_back(fs::path(*home) / ".agents" / "skills");
    dirs.push_back(fs::path(*home) / ".claude" / "skills");
  }
  // An empty program folder gives `./skills`, relative to the current directory.
  dirs.push_back((program_folder.empty() ? fs::path(".") : program_folder) / "skills");
  return dirs;
}

// Returns loose skill files as they are and skill folders by the folder's own path, in no set
// order. A folder that is missing or can't be opened gives an empty list.
std::vector<fs::path> list_skill_files(const fs::path& folder) {
  std::vector<fs::path> candidates;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code status_error;
    // Follows links, so linked files and folders count. An entry whose status can't be read
    // matches neither branch and is skipped.
    const fs::file_status status = fs::status(path, status_error);
    if (fs::is_regular_file(status)) {
      if (is_loose_skill_name(path.filename().string())) candidates.push_back(path);
    } else if (fs::is_directory(status)) {
      std::error_code inner_error;
      if (fs::is_regular_file(path / "SKILL.md", inner_error)) candidates.push_back(path);
    }
  }
  return candidates;
}

SkillSet load_skills_from(const std::vector<fs::path>& folders) {
  SkillSet skills;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> candidates = list_skill_files(folder);
    // Two skills in one folder may share a name; sorting decides by path which one wins.
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& candidate : candidates) {
      auto skill = read_candidate(candidate);
      if (!skill) {
        base::logger("kavrik.skills")
            ->warn("skipping skill {}: {}", candidate.string(), skill.error().text());
        continue;
      }
      // Keeps the skill already held under this name, so earlier folders override later ones.
      skills.try_emplace(skill->name, std::move(*skill));
    }
  }
  return skills;
}

SkillSet load_skills(const fs::path& work_folder, const fs::path& agent_home,
                     const fs::path& program_folder, const EnvLookup& env) {
  return load_skills_from(skill_dirs(work_folder, agent_home, program_folder, env));
}

// Skills already in the set win over those added. Merging built-in skills after loading from disk
// therefore lets a skill on disk replace a built-in one of the same name.
void merge_skills_by_name(SkillSet& skills, const std::vector<Skill>& more) {
  for (const Skill& skill : more) skills.try_emplace(skill.name, skill);
}

// A skill with a stored body needs no disk access. Others are read from their path at each call,
// so edits made after loading show up, and a file removed since gives an error.
tl::expected<std::string, KernelError> skill_prompt_text(const Skill& skill) {
  if (skill.body) return skill_body(*skill.body);
  const fs::path file(skill.path);
  auto text = detail::read_skill_text(file);
  if (!text) return tl::unexpected(text.error());
  std::string body = skill_body(*text);
  // A loose skill file has no folder of its own, so its neighbours aren't listed.
  if (file.filename() != "SKILL.md") return body;
  return with_folder_listing(std::move(body), skill_folder_files(file));
}

std::string skills_list_text(const SkillSet& skills) {
  if (skills.empty()) return "(none)";
  std::string text;
  for (const auto& [name, skill] : skills) {
    if (!text.empty()) text += '\n';
    text += "\u2022 " + name + ": " + skill.description;
  }
  return text;
}

}  // namespace kavrik
