#pragma once
// What a sub-agent may use: its allowed tool names, the tool face narrowed
// to them, and whether its folder lies in a core system folder. A sub-agent
// runs one simple item of a plan unattended in a folder of its own, so it
// gets a small, read-mostly tool set unless the parallel settings allow it
// to run commands.
//
// Threading: pure functions, safe from any thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_face.h"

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

// A sub-agent's path policy: the working folder made canonical (as written
// when that fails), the sensitive and system-folder patterns from the
// settings or their defaults, the read-allow patterns as given, whether
// the root lies in a core system folder, and the allowed tools (also as
// the sorted tool face). The command rules are left for the caller.
ChildPathPolicy make_child_path_policy(std::string_view workdir,
                                       const std::vector<std::string>& sensitive_setting,
                                       const std::vector<std::string>& system_setting,
                                       const std::vector<std::string>& read_allow_patterns,
                                       const std::vector<std::string>& allowed_tools);

// The configured names (the defaults when none are configured); unless
// `allow_commands`, the names of acting tools are dropped. Order is kept.
std::vector<std::string> child_allowed_tools(const std::vector<std::string>& configured,
                                             bool allow_commands);

// Narrows a face to the allowed tools: every built-in name that is not
// allowed becomes disabled (earlier disabled names that are allowed are
// enabled again), and the base names keep only allowed tools, in order.
void restrict_face_to_child_tools(ToolFace& face, const std::vector<std::string>& allowed);

// True when the normalised root contains one of the non-empty normalised
// patterns (the defaults above when `patterns` is empty).
bool root_in_core_system_dir(std::string_view root, const std::vector<std::string>& patterns);

}  // namespace kavrik
