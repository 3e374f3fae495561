/*
 * Builds the config.json of a home directory from the user's own one: credentials are dropped, one
 * model's profile gets the names in kHiddenAgentTools added to its "hide_tools", and other
 * settings are carried over. writeKavrikHome reads, filters, merges and writes in that order, so
 * malformed input ends the work before a directory or file is touched. defaultKavrikConfig looks
 * for a user file whose path suits its userConfig argument.
 */
#include "corvanta_core/acp/kavrik_home.h"

#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using base::Json;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// No path and a file that is not there both count as an empty configuration. Other read errors are
// passed on, so an unreadable file is not mistaken for an absent one.
base::Result<Json> readUserConfig(const std::optional<fs::path>& path) {
  if (!path) return Json::object();
  auto text = base::readFile(*path);
  if (!text) {
    if (text.error().code == "not_found") return Json::object();
    return base::fail(text.error().code, text.error().message);
  }
  auto json = base::tryParseJson(*text);
  if (!json) return base::fail("invalid_config", path->string() + " is not valid JSON");
  if (!json->is_object())
    return base::fail("invalid_config", path->string() + " is not a JSON object");
  return std::move(*json);
}

}  // namespace

// Compares without case and wants a whole last word: "access_token" and "API-Key" count, but
// "monkey" does not, because an "n" stands before its "key".
bool isCredentialName(std::string_view name) {
  const std::string lower = base::asciiLower(name);
  if (lower.find("authorization") != std::string::npos) return true;
  for (std::string_view word :
       {"apikey", "api_key", "key", "token", "secret", "password", "passwd"}) {
    if (!endsWith(lower, word)) continue;
    const std::size_t before = lower.size() - word.size();
    if (before == 0 || lower[before - 1] == '_' || lower[before - 1] == '-') return true;
  }
  return false;
}

// Walks objects and arrays to the bottom. A member with a credential name goes together with
// everything under it, whatever the type of its value.
Json withoutCredentials(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
      if (!isCredentialName(name)) out[name] = withoutCredentials(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(withoutCredentials(element));
    return out;
  }
  return value;
}

std::optional<fs::path> defaultKavrikConfig(
    const std::function<std::optional<std::string>(std::string_view)>& env) {
  fs::path home;
  for (std::string_view name : {"KAVRIK_HOME", "DOVRIN_HOME", "PELLIMAR_HOME", "OSTRAVEL_HOME"}) {
    auto value = env(name);
    // The first variable that is not empty settles the directory, even if no config.json lies
    // there; later names are not tried then.
    if (value && !value->empty()) {
      home = *value;
      break;
    }
  }
  if (home.empty()) {
    auto user = env("HOME");
    if (!user || user->empty()) return std::nullopt;
    home = fs::path(*user) / ".quillet";
  }
  const fs::path config = home / "config.json";
  std::error_code ec;
  if (!fs::is_regular_file(config, ec)) return std::nullopt;
  return config;
}

base::Result<Json> writeKavrikHome(const fs::path& home, std::string_view model,
                                   const std::optional<fs::path>& userConfig) {
  auto user = readUserConfig(userConfig);
  if (!user) return base::fail(user.error().code, user.error().message);
  Json config = withoutCredentials(*user);
  // These references point into config, so edits through them end up in the written file. Indexing
  // a missing name creates a null, which the next line turns into an empty object.
  Json& profiles = config["profiles"];
  if (profiles.is_null()) profiles = Json::object();
  if (!profiles.is_object()) return base::fail("invalid_config", "\"profiles\" is not an object");
  const std::string key = base::asciiLower(base::trim(model));
  Json& profile = profiles[key];
  if (profile.is_null()) profile = Json::object();
  if (!profile.is_object()) {
    return base::fail("invalid_config", "the profile \"" + key + "\" is not an object");
  }
  Json& hidden = profile["hide_tools"];
  if (hidden.is_null()) hidden = Json::array();
  if (!hidden.is_array()) {
    return base::fail("invalid_config", "\"hide_tools\" of \"" + key + "\" is not a list");
  }
  Json tools = Json::array();
  // Entries that are not strings become their compact text, 5 becoming "5", because the comparison
  // below reads each entry as a string.
  for (const Json& entry : hidden) {
    tools.push_back(entry.is_string() ? entry.get<std::string>() : base::dumpCompact(entry));
  }
  for (std::string_view name : kHiddenAgentTools) {
    bool present = false;
    for (const Json& entry : tools) present = present || entry.get<std::string>() == name;
    if (!present) tools.push_back(std::string(name));
  }
  hidden = std::move(tools);
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return base::fail("io", home.string() + ": " + ec.message());
  auto written = base::writeFileAtomic(home / "config.json", base::dumpPretty(config) + "\n");
  if (!written) return base::fail(written.error().code, written.error().message);
  return config;
}

}  // namespace corvanta
