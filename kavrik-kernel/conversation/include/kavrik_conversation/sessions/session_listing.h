#pragma once
// What the sessions folder holds, read from its entries' names alone: the
// conversation files ("<name>.json") by age, and the names of the sessions
// that have any file. A session's other files (".meta.json", ".todo.json",
// ".request.json", ".state.json", ".asking.json", ".state.meta.json") are
// never taken for a conversation, so that a listed name never names
// another file's stem. Files are not opened.
//
// Threading: plain functions, safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavrik {

// Whether a file name of the sessions folder may be a conversation: it ends
// in ".json", is longer than ".json"'s stem rule allows for (more than 4
// bytes), is valid UTF-8, and is none of a session's other files.
bool is_conversation_file_name(std::string_view file_name);

struct SessionFile {
  std::filesystem::path path;
  // The file name without its last extension (".json" stays ".json").
  std::string name;
  // Last change in whole seconds since 1970; 0 when unknown or earlier.
  std::int64_t mtime = 0;
};

// The conversation files of the folder by name (no sub-folders), newest
// first, equal times by name; none when the folder cannot be read. Their
// contents are not read.
std::vector<SessionFile> session_files(const std::filesystem::path& folder);

// The names starting with `prefix` of the sessions that have a file in the
// folder: what comes before the first "." of each file name. The folder
// holds the files of every session, so only the entries' names are read,
// and only those with the prefix are kept. None when the folder cannot be
// read.
std::set<std::string, std::less<>> session_names_with_files(const std::filesystem::path& folder,
                                                            std::string_view prefix);

}  // namespace kavrik
