/*
 * Writes a Config back to disk as JSON that bind_config can read, and holds the enum-to-word
 * functions this needs. Config::serialize makes the parent folder, asks check_replaceable whether
 * the file already there may be overwritten, and then writes the text from config_file_text
 * atomically. That order matters: the check has to come before the write, which replaces the whole
 * file. The key names here and the rule tables of the binders must stay in step.
 */
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <base/files.h>
#include <base/text.h>
#include <fmt/format.h>

#include "config/config_bind.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/file_reading.h"
#include "kavrik_conversation/text/path_helpers.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// The shortest decimal that reads back as the same single-precision value,
// held as the double of that decimal so that the JSON writer prints it alike.
base::Json float_value(float value) {
  // JSON has no number for NaN or infinity. Null reads back as an unset temperature.
  if (!std::isfinite(value)) {
    return nullptr;
  }
  char buffer[64];
  // This overload of to_chars picks the shortest text that round-trips as a float. For 0.1f that
  // is "0.1", which strtod turns into the double 0.1; a direct cast would print as
  // 0.10000000149011612. Such text is far shorter than the buffer, so there is room for the
  // terminator strtod needs.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) {
    return static_cast<double>(value);
  }
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

template <typename T>
base::Json optional_value(const std::optional<T>& value) {
  if (!value) {
    return nullptr;
  }
  return *value;
}

base::Json profile_value(const ProfileOverride& profile) {
  base::Json out = base::Json::object();
  out["think"] = optional_value(profile.think);
  out["temperature"] = profile.temperature ? float_value(*profile.temperature) : nullptr;
  out["hide_tools"] = optional_value(profile.hide_tools);
  out["max_prefill_skills"] = optional_value(profile.max_prefill_skills);
  out["finish_prose_rescue"] = optional_value(profile.finish_prose_rescue);
  // The two text members are left out when unset, while the other members are written as null.
  // Both forms bind to an unset optional.
  if (profile.prompt_note) {
    out["prompt_note"] = *profile.prompt_note;
  }
  out["rebase_workdir_prefix"] = optional_value(profile.rebase_workdir_prefix);
  if (profile.note) {
    out["note"] = *profile.note;
  }
  return out;
}

base::Json decider_value(const DeciderConfig& decider) {
  base::Json out = base::Json::object();
  out["mode"] = to_word(decider.mode);
  out["model"] = decider.model;
  out["timeout_ms"] = decider.timeout_ms;
  out["threshold"] = decider.threshold;
  return out;
}

// Builds an object from a map, passing each value through `convert`: an identity for plain
// strings, profile_value for profiles.
template <typename Map, typename Convert>
base::Json sorted_object(const Map& map, Convert convert) {
  base::Json out = base::Json::object();
  for (const auto& [name, value] : map) {
    out[name] = convert(value);
  }
  return out;
}

// A file already at path that cannot be read as a JSON object is the
// person's data: a save must not quietly turn it into the defaults.
std::optional<KernelError> check_replaceable(const fs::path& path) {
  auto bytes = detail::read_file_bytes(path);
  std::string reason;
  if (!bytes) {
    // With no file there is nothing to lose, so the save may go on.
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return std::nullopt;
    }
    reason = KernelError::io(path.string(), bytes.error()).text();
  } else if (!base::isValidUtf8(*bytes)) {
    reason = "not UTF-8 text";
  } else if (auto parsed = detail::parse_json_text(*bytes); !parsed) {
    reason = KernelError::format(parsed.error());
  } else if (!parsed->is_object()) {
    reason = "not a JSON object";
  } else {
    // Only the outer shape is checked. An object holding values that load_config would ignore with
    // a warning can still be replaced.
    return std::nullopt;
  }
  return KernelError::config(fmt::format(
      "{}: the existing file cannot be read ({}), so it is left as it is; fix or remove it first",
      path.string(), reason));
}

}  // namespace

// The enum value is the index into the word table that the binder also reads, so the enumerators
// must run from 0 in the order of the words.
std::string_view to_word(Backend value) {
  return detail::kBackendWords[static_cast<std::size_t>(value)];
}

std::string_view to_word(SlimOutput value) {
  // These words have their own table because bind_slim_output does not read through a word list.
  // Their order must follow the enum: Auto, On, Off.
  constexpr std::string_view kWords[] = {"auto", "on", "off"};
  return kWords[static_cast<int>(value)];
}

std::string_view to_word(ScopeGateMode value) {
  return detail::kScopeGateWords[static_cast<std::size_t>(value)];
}

std::string_view to_word(DeciderMode value) {
  return detail::kDeciderModeWords[static_cast<std::size_t>(value)];
}

std::string config_file_text(const Config& config) {
  auto same = [](const auto& value) { return base::Json(value); };
  base::Json out = base::Json::object();
  out["ollama_host"] = config.ollama_host;
  out["ollama_exe"] = config.ollama_exe;
  out["ollama_env"] = sorted_object(config.ollama_env, same);
  out["models"] = sorted_object(config.models, same);
  out["offline_mode"] = config.offline_mode;
  out["cloud"] = config.cloud;
  out["local_backend"] = config.local_backend;
  // An unset backend is left out, as to_word has no word for it.
  if (config.backend) {
    out["backend"] = to_word(*config.backend);
  }
  out["slim_output"] = to_word(config.slim_output);
  out["parallel"] = config.parallel;
  out["profiles"] = sorted_object(config.profiles, profile_value);
  out["decider"] = decider_value(config.decider);
  out["scope_gate"] = to_word(config.scope_gate);
  return base::dumpPretty(out, 2);
}

tl::expected<void, KernelError> Config::serialize(const fs::path& path) const {
  fs::path folder = path.parent_path();
  // A bare file name has an empty parent path, and there is then no folder to make.
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      return tl::unexpected(KernelError::io(folder.string(), error));
    }
  }
  if (std::optional<KernelError> refused = check_replaceable(path)) {
    return tl::unexpected(std::move(*refused));
  }
  base::AtomicWriteOptions options;
  // Readable and writable by the owner alone.
  options.mode = 0600;
  // A config.json that is a link (to a dotfiles folder, say) must stay one:
  // the new file replaces the file the link leads to, not the link.
  const fs::path target = absolute_path(path);
  base::Result<void> written = base::writeFileAtomic(target, config_file_text(*this), options);
  if (!written) {
    // The base error keeps errno only in its message; it is still current here.
    int saved = errno;
    // An error_code built from 0 would mean success, so a generic I/O error stands in when errno
    // holds nothing.
    std::error_code error = saved != 0 ? std::error_code(saved, std::generic_category())
                                       : std::make_error_code(std::errc::io_error);
    return tl::unexpected(KernelError::io(path.string(), error));
  }
  return {};
}

// Looks the models map up backwards, from tag to short name. If several names share the tag, the
// first in map order is returned; a tag without a name comes back unchanged.
std::string model_short_name(const Config& config, std::string_view tag) {
  for (const auto& [short_name, model_tag] : config.models) {
    if (model_tag == tag) {
      return short_name;
    }
  }
  return std::string(tag);
}

}  // namespace kavrik
