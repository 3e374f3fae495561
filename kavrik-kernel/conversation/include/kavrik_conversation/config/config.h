#pragma once
// Config: kavrik's persistent settings, the record behind `config.json` in the
// agent home. Reading is forgiving per key: a key whose value cannot be used
// is logged as a warning (logger "kavrik.config") and takes its default while
// the other keys keep theirs; only an unreadable file, a JSON syntax error or a
// file that is not a JSON object makes reading fail. A missing file gives the
// defaults.
//
// The file may hold API keys, so it is written atomically with mode 0600, and
// a save never replaces an existing file that cannot be read or parsed: the
// person's settings are never lost to the defaults without a word.
//
// Threading: Config is a plain value; load_config and serialize are blocking
// file operations without locking (the last complete write wins).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// The model-server kind named by the file or the command line.
enum class Backend { Ollama, LmStudio, OpenAi };
// The turn loop's slim-output mode.
enum class SlimOutput { Auto, On, Off };
enum class ScopeGateMode { Off, Shadow, On };
enum class DeciderMode { Off, Shadow, On };

// The words under which the enumerations are read and written.
std::string_view to_word(Backend value);
std::string_view to_word(SlimOutput value);
std::string_view to_word(ScopeGateMode value);
std::string_view to_word(DeciderMode value);

// The decision model's settings (`decider` in the file).
struct DeciderConfig {
  DeciderMode mode = DeciderMode::Off;
  std::string model = "d1:latest";
  std::uint64_t timeout_ms = 1500;
  double threshold = 0.9;

  bool operator==(const DeciderConfig&) const = default;
};

// Per-model overrides (one entry of `profiles`); unset fields leave the
// built-in profile's value.
struct ProfileOverride {
  std::optional<bool> think;
  std::optional<float> temperature;
  std::optional<std::vector<std::string>> hide_tools;
  std::optional<std::size_t> max_prefill_skills;
  std::optional<bool> finish_prose_rescue;
  std::optional<std::string> prompt_note;
  std::optional<bool> rebase_workdir_prefix;
  std::optional<std::string> note;

  bool operator==(const ProfileOverride&) const = default;
};

struct Config {
  // Keys of the file, in the order they are written.
  std::string ollama_host = "http://127.0.0.1:11434";
  std::string ollama_exe;
  std::map<std::string, std::string> ollama_env;
  // Short name -> model tag.
  std::map<std::string, std::string> models;
  bool offline_mode = false;
  // Held exactly as read, keys in the file's order.
  base::Json cloud = base::Json::object();
  base::Json local_backend = base::Json::object();
  std::optional<Backend> backend;
  SlimOutput slim_output = SlimOutput::Auto;
  base::Json parallel = base::Json::object();
  std::map<std::string, ProfileOverride> profiles;
  DeciderConfig decider;
  ScopeGateMode scope_gate = ScopeGateMode::On;

  // Set by hosts from their own options; never read from or written to the file.
  std::optional<std::string> base_url_override;
  bool no_start_engine = false;
  bool forced_offline = false;
  std::optional<Backend> backend_override;

  // Every field at its default (the record of a missing file).
  static Config defaults() { return Config{}; }

  // Writes the whole record to path (parent folders are created): a unique
  // temporary file in the same folder, mode 0600, then a rename. When path
  // is a symbolic link, the file it leads to is replaced and the link stays.
  // Fails with Io (the folder's or the file's path) when that fails, and
  // with Config when a file already at path cannot be read or parsed as a
  // JSON object, which is then left as it is.
  tl::expected<void, KernelError> serialize(const std::filesystem::path& path) const;

  bool operator==(const Config&) const = default;
};

// Reads config.json (callers pass the agent home joined with "config.json").
// Missing file: the defaults. Fails with Io (path and system error) when the
// file cannot be read or is not UTF-8, and with Config ("<path>: ...") on a
// syntax error, a value that is not an object, or usable keys that still do
// not bind together.
tl::expected<Config, KernelError> load_config(const std::filesystem::path& path);

// The text that serialize writes, without a final line break.
std::string config_file_text(const Config& config);

// The first short name (in ascending key order) whose tag equals tag exactly;
// the tag itself when there is none.
std::string model_short_name(const Config& config, std::string_view tag);

}  // namespace kavrik
