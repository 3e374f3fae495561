/*
 * Turns a parsed JSON object into a Config by looking each key up in a fixed table of binders. A
 * binder reads its value by that key's rule and writes one field of the Config, or hands back an
 * error text that ends the whole bind. Work starts from Config::defaults(), so each binder only
 * has to deal with a value that is present. The `profiles` and `decider` values are passed on to
 * bind_profile and bind_decider, whose results are stored like any other field.
 */
#include "config/config_bind.h"

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik::detail {
namespace {

using KeyBinder = std::optional<std::string> (*)(const base::Json& value, Config& out);

// One accepted key and the function that binds it. The binder returns nullopt on success and the
// error text on failure, so a filled optional means trouble here, the reverse of Bound.
struct KeyRule {
  std::string_view key;
  KeyBinder bind;
};

// Values of `ollama_env` are read leniently: null drops the member, booleans
// and numbers become their JSON text.
Bound<std::map<std::string, std::string>> read_env_map(const base::Json& value) {
  if (!value.is_object()) {
    return invalid_type(value, "a map");
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, member] : value.items()) {
    if (member.is_null()) {
      // Erasing instead of just skipping means that a null also removes a value stored by an
      // earlier member of the same name, should items() yield one.
      out.erase(name);
      continue;
    }
    if (member.is_string()) {
      out[name] = member.get<std::string>();
      continue;
    }
    if (member.is_boolean() || member.is_number()) {
      // dump() gives the JSON spelling, so true becomes "true" and 8080 becomes "8080". Strings
      // are taken by get() above because dump() would put quotes around them.
      out[name] = member.dump();
      continue;
    }
    // What is left is an array or an object, which has no plain text form. One such member fails
    // the whole map.
    return tl::unexpected(
        fmt::format("{}: expected a string, got {}", name, base::dumpCompact(member)));
  }
  return out;
}

// Has no leniency of its own, unlike read_env_map: each member must pass read_string, and the
// first that does not fails the map with read_string's error unchanged.
Bound<std::map<std::string, std::string>> read_string_map(const base::Json& value) {
  if (!value.is_object()) {
    return invalid_type(value, "a map");
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, member] : value.items()) {
    Bound<std::string> text = read_string(member);
    if (!text) {
      return tl::unexpected(text.error());
    }
    out[name] = std::move(*text);
  }
  return out;
}

Bound<std::map<std::string, ProfileOverride>> read_profiles(const base::Json& value) {
  if (!value.is_object()) {
    return invalid_type(value, "a map");
  }
  std::map<std::string, ProfileOverride> out;
  for (const auto& [name, member] : value.items()) {
    // A profile is bound as a unit, so one bad member inside one profile makes the whole
    // `profiles` value fail.
    Bound<ProfileOverride> profile = bind_profile(member);
    if (!profile) {
      return tl::unexpected(profile.error());
    }
    out[name] = std::move(*profile);
  }
  return out;
}

std::optional<std::string> bind_backend(const base::Json& value, Config& out) {
  if (value.is_null()) {
    // Null clears the choice, and config_file_text then leaves the key out.
    out.backend.reset();
    return std::nullopt;
  }
  return store(read_enum<Backend>(value, kBackendWords), out.backend);
}

// true is on, false is auto (not off); strings may be "auto" in any case or a
// yes/no word.
std::optional<std::string> bind_slim_output(const base::Json& value, Config& out) {
  if (value.is_null()) {
    out.slim_output = SlimOutput::Auto;
    return std::nullopt;
  }
  if (value.is_boolean()) {
    out.slim_output = value.get<bool>() ? SlimOutput::On : SlimOutput::Auto;
    return std::nullopt;
  }
  if (!value.is_string()) {
    return "expected auto, on or off, got " + base::dumpCompact(value);
  }
  const auto& text = value.get_ref<const std::string&>();
  std::string_view trimmed = trim_space(text);
  // A string of nothing but space counts as auto, and the test runs on the trimmed text, so " AUTO
  // " is accepted too.
  if (trimmed.empty() || base::asciiLower(trimmed) == "auto") {
    out.slim_output = SlimOutput::Auto;
    return std::nullopt;
  }
  // This is the one branch that can give Off: a JSON false has already become Auto above, so
  // switching the output off takes a string.
  if (std::optional<bool> word = parse_bool_word(trimmed)) {
    out.slim_output = *word ? SlimOutput::On : SlimOutput::Off;
    return std::nullopt;
  }
  return "expected auto, on or off, got " + quote_text(text);
}

// The keys must match those config_file_text writes, since a key without a rule is skipped
// silently and a saved setting would be lost on the next load. The lambdas capture nothing, which
// lets them convert to the plain function pointers of KeyRule. Each key is listed once, so at most
// one rule runs for a member.
constexpr KeyRule kKeyRules[] = {
    {"ollama_host",
     [](const base::Json& v, Config& out) { return store(read_string(v), out.ollama_host); }},
    {"ollama_exe",
     [](const base::Json& v, Config& out) { return store(read_string(v), out.ollama_exe); }},
    {"ollama_env",
     [](const base::Json& v, Config& out) { return store(read_env_map(v), out.ollama_env); }},
    {"models",
     [](const base::Json& v, Config& out) { return store(read_string_map(v), out.models); }},
    {"offline_mode", [](const base::Json& v,
                        Config& out) { return store(read_lenient_bool(v), out.offline_mode); }},
    {"cloud", [](const base::Json& v, Config& out) { return store(read_object(v), out.cloud); }},
    {"local_backend",
     [](const base::Json& v, Config& out) { return store(read_object(v), out.local_backend); }},
    {"backend", bind_backend},
    {"slim_output", bind_slim_output},
    {"parallel",
     [](const base::Json& v, Config& out) { return store(read_object(v), out.parallel); }},
    {"profiles",
     [](const base::Json& v, Config& out) { return store(read_profiles(v), out.profiles); }},
    {"decider",
     [](const base::Json& v, Config& out) { return store(bind_decider(v), out.decider); }},
    {"scope_gate",
     [](const base::Json& v, Config& out) {
       return store(read_enum<ScopeGateMode>(v, kScopeGateWords), out.scope_gate);
     }},
};

}  // namespace

Bound<Config> bind_config(const base::Json& object) {
  Config out = Config::defaults();
  for (const auto& [key, value] : object.items()) {
    for (const KeyRule& rule : kKeyRules) {
      if (rule.key != key) {
        continue;
      }
      if (std::optional<std::string> error = rule.bind(value, out)) {
        // The fields bound so far are dropped with `out`; a caller gets a complete Config or an
        // error, not a half-filled one.
        return tl::unexpected(std::move(*error));
      }
    }
  }
  return out;
}

}  // namespace kavrik::detail
