/*
 * Reads the settings file and binds it, preferring a usable Config over a refusal. A file that
 * cannot be read, is not UTF-8, does not parse or is not an object gives an error, while a missing
 * file gives the defaults. The object is first bound whole; only if that fails is it bound again
 * member by member, so that one bad value costs its own key and not the others.
 */
#include <vector>

#include <base/log.h>
#include <base/text.h>
#include <fmt/format.h>

#include "config/config_bind.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/file_reading.h"

namespace kavrik {
namespace {

tl::unexpected<KernelError> config_error(const std::string& shown_path, std::string_view text) {
  return tl::unexpected(KernelError::config(fmt::format("{}: {}", shown_path, text)));
}

// Binds each member alone; the members that bind are kept (in file order),
// the others leave a warning and take their defaults.
tl::expected<Config, KernelError> bind_key_by_key(const base::Json& object,
                                                  const std::string& shown_path) {
  std::vector<std::string> warnings;
  base::Json usable = base::Json::object();
  for (const auto& [key, value] : object.items()) {
    base::Json alone = base::Json::object();
    alone[key] = value;
    // With a single member in the object, a failure can only come from that member. For {"models":
    // 5, "offline_mode": true}, `models` is left out with a warning and `offline_mode` is kept.
    detail::Bound<Config> bound = detail::bind_config(alone);
    if (!bound) {
      warnings.push_back(fmt::format("ignoring `{}` ({}); using the default", key, bound.error()));
      continue;
    }
    usable[key] = value;
  }
  detail::Bound<Config> config = detail::bind_config(usable);
  if (!config) {
    return config_error(shown_path, config.error());
  }
  // Warnings are held back until the remaining members have bound, so a load that ends in an error
  // does not also log keys as ignored.
  auto log = base::logger("kavrik.config");
  for (const std::string& warning : warnings) {
    log->warn("{}: {}", shown_path, warning);
  }
  return std::move(*config);
}

}  // namespace

tl::expected<Config, KernelError> load_config(const std::filesystem::path& path) {
  const std::string shown_path = path.string();
  auto bytes = detail::read_file_bytes(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return Config::defaults();
    }
    return tl::unexpected(KernelError::io(shown_path, bytes.error()));
  }
  if (!base::isValidUtf8(*bytes)) {
    return tl::unexpected(
        KernelError::io(shown_path, std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  auto parsed = detail::parse_json_text(*bytes);
  if (!parsed) {
    return config_error(shown_path, KernelError::format(parsed.error()));
  }
  if (!parsed->is_object()) {
    return config_error(shown_path, "the config must be a JSON object");
  }
  if (detail::Bound<Config> whole = detail::bind_config(*parsed)) {
    return std::move(*whole);
  }
  return bind_key_by_key(*parsed, shown_path);
}

}  // namespace kavrik
