#pragma once
// The built-in lists of the parallel sub-agents, each defined once: the
// tools a child gets when the settings name none, the words with which the
// dispatch planner tells risky plan items from simple ones, and the path
// lists that stand in for empty configured ones. The path lists are written
// in lower case with backslashes as separators; their users pass every
// entry through normalize_path_pattern and look for it as a substring of a
// normalised path or text.
//
// Threading: constant tables, safe from any thread.
#include <array>
#include <string_view>

#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {

// A sub-agent's tools when the parallel settings name none, in this order.
inline constexpr auto kDefaultChildTools =
    tool_words({ToolName::read_file, ToolName::list_dir, ToolName::create_file, ToolName::todo,
                ToolName::finish});

// Folders a sub-agent's root must not lie in, before normalising.
inline constexpr std::array<std::string_view, 17> kCoreSystemDirPatterns = {
    "\\windows",
    "\\program files",
    "\\programdata",
    "\\system32",
    "\\syswow64",
    "\\system volume information",
    "\\recycler",
    "\\efi\\",
    "\\boot\\",
    "\\\\wsl",
    "\\wsl$",
    "wsl.localhost",
    "\\appdata\\local\\packages",
    "\\hyper-v",
    "\\virtualbox",
    "\\vmware",
    "\\etc\\"};

// Paths that make a file inside a sub-agent's folder sensitive, used when
// the parallel settings give none.
inline constexpr std::array<std::string_view, 34> kDefaultSensitiveDirPatterns = {
    ".vhdx",       ".vhd",           ".vmdk",       ".vdi",     ".qcow2",    ".vmx",
    ".vmsn",       ".nvram",         ".ssh",        ".aws",     ".gnupg",    ".gpg",
    ".env",        "credentials",    "credential",  ".ollama",  ".myagents", "id_rsa",
    "id_ed25519",  ".pem",           ".key",        ".kube",    "secrets",   "mcp.json",
    "config.json", "gui_prefs.json", "memory.json", "sessions", ".git",      "node_modules",
    "kavrik.json", ".kavrik",        "dovrin.json", ".dovrin"};

// System folders a sub-agent must keep out of, used when the parallel
// settings give none.
inline constexpr std::array<std::string_view, 24> kDefaultSystemDirPatterns = {
    "\\\\wsl",
    "\\wsl$",
    "wsl.localhost",
    "\\wslg",
    "\\appdata\\local\\packages",
    "\\hyper-v",
    "\\virtualbox",
    "\\vmware",
    "oracle virtualbox",
    "\\vagrant",
    "\\podman",
    "\\windows",
    "\\program files",
    "\\programdata",
    "\\system32",
    "\\syswow64",
    "\\drivers",
    "\\boot\\",
    "\\efi\\",
    "\\recycler",
    "\\system volume information",
    "\\appdata",
    "\\application data",
    "\\etc\\"};

// Words that keep a plan item with the parent, in this order.
inline constexpr std::array<std::string_view, 42> kDefaultVetoPatterns = {
    "delete ",     "remove ",     "wipe",           "clear out",      "overwrite",
    "reset",       "format ",     "truncate",       "drop ",          "git push",
    "push to",     "publish",     "upload",         "commit to",      "send to",
    "release",     ".env",        "config.json",    "mcp.json",       "credential",
    "token",       "secret",      "password",       "api key",        "apikey",
    "refactor",    "merge ",      "migrat",         "architecture",   "database",
    "pip install", "npm install", "install depend", "global replace", "replace everywhere",
    "all files",   "every file",  "whole project",  "entire project", "run the tests",
    "run tests",   "deploy"};

// Words that mark a plan item as simple, mechanical work, in this order.
inline constexpr std::array<std::string_view, 32> kDefaultSimplePatterns = {
    "rename",      "convert",        "format as",  "reformat",        "count ",
    "tally",       "extract",        "pull out",   "translate",       "summarise",
    "summarize",   "summary of",     "list all",   "list the",        "enumerate",
    "template",    "add comments",   "docstring",  "sort ",           "dedupe",
    "deduplicate", "alphabetical",   "turn into",  "export to",       "export as",
    "csv",         "markdown table", "line count", "number of lines", "line by line",
    "word count",  "number of words"};

}  // namespace kavrik
