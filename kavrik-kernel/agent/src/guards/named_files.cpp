// File-name tokens, the walk of the work folder, and the files a text
// names that are missing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <base/text.h>

#include "kavrik_agent/guards/file_checks.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace fs = std::filesystem;
namespace {

// The extensions are lower case with their dot, because has_token_extension lower-cases the token
// and tests its end against each one. The order has no effect on the result.
constexpr std::array<std::string_view, 18> kTokenExtensions = {
    ".md",   ".py",  ".txt",  ".png",  ".jpg", ".jpeg", ".csv", ".json", ".docx",
    ".xlsx", ".pdf", ".html", ".yaml", ".yml", ".svg",  ".tex", ".tsv",  ".log"};

bool has_token_extension(std::string_view token) {
  const std::string lower = base::asciiLower(token);
  return std::any_of(kTokenExtensions.begin(), kTokenExtensions.end(),
                     [&](std::string_view ext) { return std::string_view(lower).ends_with(ext); });
}

bool is_ascii_name(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the lower-cased `base` ends with the lower-cased `name`.
bool ends_with_name(std::string_view base, std::string_view name) {
  // `base` must already be lower case; only `name` is folded here. A name with bytes of 0x80 and
  // above needs the full Unicode lower-casing, which builds a new string. An ASCII name takes the
  // byte loop below instead and allocates nothing, which matters because the walk calls this for
  // each file and each token still open.
  if (!is_ascii_name(name)) return std::string_view(base).ends_with(base::toLower(name));
  if (name.size() > base.size()) return false;
  const std::string_view tail = base.substr(base.size() - name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail[i] != c) return false;
  }
  return true;
}

// The slash is added only when missing, so a walk from "/" builds "/a" and not "//a".
std::string entry_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Whether the entry is a folder itself (a link to a folder is not).
bool is_folder_entry(const std::string& folder, const dirent& entry) {
  // Some file systems leave the type unknown, and only those entries cost an lstat. lstat does not
  // follow links, which keeps the walk out of linked folders and so out of link loops. If lstat
  // fails, the entry counts as a file and its name is visited.
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::lstat(entry_path(folder, entry.d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Closes the folder on each way out of the loop in walk_file_names, including the early return.
// unique_ptr does not call its deleter for a null pointer, so a failed opendir needs no extra
// care.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Repairs the text's UTF-8 before matching and returns the tokens in text order, with duplicates
// and original case kept. Tokens are copied into strings because `subject` ends with this call. A
// failed pattern search gives an empty list, the same as a text that names no file.
std::vector<std::string> file_name_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const std::string subject = base::repairUtf8(text);
  auto matches = file_name_token_pattern().findAll(subject);
  if (!matches) return tokens;
  for (const base::RegexMatch& match : *matches) {
    const std::string_view token = trim_space(match.str());
    if (token.size() > 2 && has_token_extension(token)) tokens.emplace_back(token);
  }
  return tokens;
}

// Goes through the tree with its own stack instead of recursion, so depth costs heap and not call
// stack. `visit` gets bare names without their folder, and returning false ends the whole walk. A
// folder that cannot be opened is skipped without a report.
void walk_file_names(const fs::path& root,
                     const std::function<bool(std::string_view name)>& visit) {
  std::vector<std::string> pending{root.string()};
  while (!pending.empty()) {
    // The path is moved out before pop_back destroys the element, and it must be a separate string
    // because the inner loop pushes to `pending` while still using it.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (is_folder_entry(folder, *entry)) {
        pending.push_back(entry_path(folder, name));
        continue;
      }
      if (!visit(name)) return;
    }
  }
}

// Tries each distinct token as a path under the work folder first, then walks the tree once for
// all that are left. The result keeps text order and the spelling of the text.
std::vector<std::string> named_files_missing(std::string_view text, const fs::path& workdir) {
  std::vector<std::string> tokens = file_name_tokens(text);
  if (tokens.empty()) return {};
  // A name given twice is reported once.
  std::set<std::string_view> seen;
  std::vector<std::string> distinct;
  // `seen` holds views into `tokens`, so each token is copied and not moved; a move could change
  // the characters that later lookups compare. The comparison is exact, so "A.md" and "a.md" both
  // stay.
  for (std::string& token : tokens) {
    if (seen.insert(token).second) distinct.push_back(token);
  }
  tokens = std::move(distinct);
  // Tokens not at the top of the work folder, with their lower-cased bases.
  std::vector<std::pair<std::size_t, std::string>> unresolved;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string path = tokens[i];
    std::replace(path.begin(), path.end(), '\\', '/');
    // Drops the whole leading run of dots and slashes: "./out/a.md", "../out/a.md" and "/out/a.md"
    // all become "out/a.md". Without this an absolute path would replace `workdir` in the join
    // below.
    const std::size_t start = path.find_first_not_of("./");
    const std::string relative = start == std::string::npos ? std::string() : path.substr(start);
    std::error_code error;
    // The overload with an error code does not throw on a path that cannot be read; such a token
    // simply goes on to the walk.
    if (!relative.empty() && fs::is_regular_file(workdir / relative, error)) continue;
    const std::size_t slash = path.rfind('/');
    unresolved.emplace_back(
        i, base::toLower(slash == std::string::npos ? path : path.substr(slash + 1)));
  }
  if (!unresolved.empty()) {
    std::vector<bool> found(unresolved.size(), false);
    std::size_t left = unresolved.size();
    // The token's base may be longer than the file name: "final report.md" counts as found once a
    // file "report.md" turns up in some folder. One file can settle several tokens, and the walk
    // stops as soon as none is left.
    walk_file_names(workdir, [&](std::string_view name) {
      for (std::size_t i = 0; i < unresolved.size(); ++i) {
        if (found[i] || !ends_with_name(unresolved[i].second, name)) continue;
        found[i] = true;
        --left;
      }
      return left > 0;
    });
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
      if (!found[i]) missing.push_back(tokens[unresolved[i].first]);
    }
    return missing;
  }
  return {};
}

// Joins the plan items with line breaks so that the end of one item and the start of the next do
// not run together into one word. An empty plan returns before the work folder is looked at.
std::vector<std::string> plan_files_missing(const fs::path& plan_folder, const fs::path& workdir) {
  const std::vector<TodoItem> plan = load_todo(plan_folder);
  if (plan.empty()) return {};
  std::string text;
  for (const TodoItem& item : plan) {
    if (!text.empty()) text += '\n';
    text += item.item;
  }
  return named_files_missing(text, workdir);
}

// Returns up to six words before `position`, joined by single spaces and with a space at both
// ends, so even the first and last word can be searched for as " word ". For "save it to out.md"
// with the position at "out.md" the result is " save it to ". With no words before it the result
// is two spaces.
std::string task_context_words(std::string_view text, std::size_t position) {
  const std::vector<std::string_view> words = split_space(text.substr(0, position));
  const std::size_t first = words.size() > 6 ? words.size() - 6 : 0;
  std::string context = " ";
  for (std::size_t i = first; i < words.size(); ++i) {
    if (i > first) context += ' ';
    context += words[i];
  }
  return context + " ";
}

// The break goes before each item but the first, so the list has no trailing line break and an
// empty input gives an empty string.
std::string format_file_list(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) {
    if (!list.empty()) list += '\n';
    list += "- " + item;
  }
  return list;
}

}  // namespace kavrik
