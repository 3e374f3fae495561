/*
 * Loads and saves the two settings files in the home folder: the interface preferences and
 * config.json. Each saving handler holds settings_mutex from its load to its write, so two saves
 * cannot overwrite each other's changes. Views that only read fall back to defaults when a file is
 * unusable, whereas changes to config.json stop with an error. Replies that carry settings go
 * through wrap(), which puts the value under one key and forbids caching.
 */
#include "kavrik_general/api/settings.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include <base/text_walk.h>
#include <tl/expected.hpp>

#include <kavrik_conversation/config/backend_choice.h>

namespace kavrik::general {
namespace {

constexpr std::string_view kPrefsFile = "gui_prefs.json";
constexpr std::string_view kPrefsTemporary = "gui_prefs.json.tmp";
// The keys a client may set. prefver is not among them, so a request cannot change how
// load_gui_prefs() treats the file. The values are stored without a type check.
constexpr std::array<const char*, 9> kAcceptedPrefs = {"stt_lang",    "ctx",     "temp",
                                                       "num_predict", "think",   "sys_enable",
                                                       "sys_text",    "ui_mode", "batch"};

// config.json as it stands, failing when it exists but cannot be read or
// parsed: a save must not build on defaults that would replace it.
tl::expected<Config, KernelError> load_config_for_save(const ApiState& state) {
  auto config = load_config(state.home / "config.json");
  if (config) config->backend_override = state.backend;
  return config;
}

// The text of a failed load or save of config.json. A read or write
// failure names the path and the system's reason; a file that does not
// parse is not quoted, as the parser's message may hold a piece of an API
// key.
std::string config_error_text(const ApiState& state, const KernelError& error) {
  if (error.kind() == KernelErrorKind::Io) return error.text();
  return (state.home / "config.json").string() + ": not a readable configuration; left unchanged";
}

// A default Reply stands for success; callers go on at status 200 and return anything else to the
// client.
Reply save_config(const ApiState& state, const Config& config) {
  if (auto saved = config.serialize(state.home / "config.json"); !saved) {
    return api_error(500, config_error_text(state, saved.error()));
  }
  return Reply{};
}

Reply wrap(const char* key, base::Json value) {
  base::Json object = base::Json::object();
  object[key] = std::move(value);
  return no_store(json_reply(object));
}

// True for boolean true and for a non-empty string; numbers, null and a missing key count as not
// set.
bool is_set(const base::Json& section, const char* key) {
  const auto found = section.find(key);
  if (found == section.end()) return false;
  return (found->is_boolean() && found->get<bool>()) ||
         (found->is_string() && !found->get_ref<const std::string&>().empty());
}

std::string trimmed_text(const base::Json& value) {
  if (!value.is_string()) return {};
  return std::string(base::trimUnicodeSpace(value.get_ref<const std::string&>()));
}

// Writes a temporary file in the same folder and renames it over the real one, so
// handle_load_prefs(), which takes no lock, sees the old or the new file but not half of one. The
// temporary name is fixed, so callers must hold settings_mutex.
tl::expected<void, std::error_code> write_prefs(const std::filesystem::path& home,
                                                const GuiPrefs& prefs) {
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return tl::unexpected(error);
  const auto temporary = home / kPrefsTemporary;
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string text = base::dumpPretty(prefs, 2);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // A stream can fail with errno at 0; EIO then keeps the message from reading as success.
    if (!out) return tl::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  std::filesystem::rename(temporary, home / kPrefsFile, error);
  if (error) return tl::unexpected(error);
  return {};
}

}  // namespace

GuiPrefs default_gui_prefs() {
  GuiPrefs prefs = GuiPrefs::object();
  prefs["ui_mode"] = "auto";
  prefs["ctx"] = 131072;
  prefs["temp"] = nullptr;
  prefs["num_predict"] = 2048;
  prefs["think"] = nullptr;
  prefs["sys_enable"] = false;
  prefs["sys_text"] = "";
  prefs["batch"] = false;
  prefs["prefver"] = 2;
  return prefs;
}

// For reading only: any load failure gives the defaults, so saving this result could replace a
// damaged file's settings. Savers use load_config_for_save().
Config load_api_config(const ApiState& state) {
  Config config = load_config(state.home / "config.json").value_or(Config::defaults());
  config.backend_override = state.backend;
  return config;
}

GuiPrefs load_gui_prefs(const std::filesystem::path& home) {
  GuiPrefs prefs = default_gui_prefs();
  std::ifstream in(home / kPrefsFile, std::ios::binary);
  if (!in) return prefs;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return prefs;
  const auto file = base::tryParseJson(text);
  if (!file || !file->is_object()) return prefs;
  // The file is laid over the defaults, so missing keys get a default and keys unknown here are
  // kept, also through the next save.
  for (const auto& [key, value] : file->items()) prefs[key] = value;
  // The test is on the file because prefs already has a prefver from the defaults. Without one,
  // temp 0 and think true are read as unset; saving stamps the file, so a 0 or true chosen later
  // stays.
  if (!file->contains("prefver")) {
    if (prefs["temp"].is_number() && prefs["temp"].get<double>() == 0.0) prefs["temp"] = nullptr;
    if (prefs["think"] == true) prefs["think"] = nullptr;
  }
  return prefs;
}

base::Json cloud_view(const Config& config) {
  const base::Json& section = config.cloud;
  const auto member = [&](const char* key) -> const base::Json* {
    if (!section.is_object()) return nullptr;
    const auto found = section.find(key);
    return found == section.end() ? nullptr : &*found;
  };
  base::Json view = base::Json::object();
  const base::Json* enabled = member("enabled");
  view["enabled"] = enabled && enabled->is_boolean() && enabled->get<bool>();
  for (const char* key : {"base_url", "model"}) {
    const base::Json* text = member(key);
    view[key] = text && text->is_string() ? *text : base::Json("");
  }
  const base::Json* key = member("api_key");
  // The key itself is left out of the view; clients learn only whether one is stored.
  view["has_key"] = key && key->is_string() && !key->get_ref<const std::string&>().empty();
  return view;
}

void set_current_session(ApiState& state, std::optional<std::string> name) {
  state.set_session(std::move(name));
}

Reply handle_load_prefs(const ApiState& state) { return wrap("prefs", load_gui_prefs(state.home)); }

Reply handle_save_prefs(ApiState& state, const base::Json& body) {
  // Taken before the load, since the save merges the request into what the file holds now.
  const std::lock_guard lock(state.settings_mutex);
  GuiPrefs prefs = load_gui_prefs(state.home);
  if (body.is_object()) {
    for (const char* key : kAcceptedPrefs) {
      const auto found = body.find(key);
      if (found != body.end()) prefs[key] = *found;
    }
  }
  // The stamp goes into the file only; the reply keeps the prefver that was loaded.
  GuiPrefs stored = prefs;
  stored["prefver"] = 2;
  if (auto written = write_prefs(state.home, stored); !written) {
    return api_error(500, written.error().message());
  }
  return wrap("prefs", std::move(prefs));
}

Reply handle_cloud(ApiState& state, const base::Json& body) {
  const std::lock_guard lock(state.settings_mutex);
  auto loaded = load_config_for_save(state);
  if (!loaded) return api_error(500, config_error_text(state, loaded.error()));
  Config config = std::move(*loaded);
  // Starting from the stored section leaves fields that the request does not name unchanged.
  base::Json section = config.cloud.is_object() ? config.cloud : base::Json::object();
  if (body.is_object()) {
    for (const char* key : {"base_url", "model", "api_key"}) {
      const auto found = body.find(key);
      if (found == body.end()) continue;
      std::string text = trimmed_text(*found);
      // Clients see has_key and not the key, so a form sent back with an empty key must not erase
      // the stored one. An empty base_url or model, by contrast, is stored.
      if (std::string_view(key) == "api_key" && text.empty()) continue;
      if (std::string_view(key) == "base_url") {
        while (!text.empty() && text.back() == '/') text.pop_back();
      }
      section[key] = std::move(text);
    }
    if (const auto enabled = body.find("enabled"); enabled != body.end()) {
      // Only boolean true enables; "true" as a string or 1 turns it off.
      section["enabled"] = *enabled == true;
    }
  }
  const auto nonempty_text = [&](const char* key) {
    const auto found = section.find(key);
    return found != section.end() && found->is_string() &&
           !found->get_ref<const std::string&>().empty();
  };
  // Enabled holds only with both a base_url and a model, so clearing the model also switches the
  // cloud off. An API key is not required.
  const bool enabled = section.value("enabled", base::Json()) == true &&
                       nonempty_text("base_url") && nonempty_text("model");
  section["enabled"] = enabled;
  // Enabling the cloud ends offline mode, as the two exclude each other; disabling it leaves the
  // offline setting as it was.
  if (enabled) config.offline_mode = false;
  config.cloud = std::move(section);
  if (Reply failed = save_config(state, config); failed.status != 200) return failed;
  return wrap("cloud", cloud_view(config));
}

Reply handle_offline(ApiState& state, const base::Json& body) {
  const auto offline = body.is_object() ? body.find("offline") : body.end();
  if (!body.is_object() || offline == body.end() || !offline->is_boolean()) {
    return api_error(400, "`offline` must be a JSON boolean");
  }
  const bool going_offline = offline->get<bool>();
  const std::lock_guard lock(state.settings_mutex);
  auto loaded = load_config_for_save(state);
  if (!loaded) return api_error(500, config_error_text(state, loaded.error()));
  Config config = std::move(*loaded);
  // Going offline is refused while a complete cloud setup is enabled, and the file stays
  // untouched. Going online skips this check.
  if (going_offline && config.cloud.is_object() && is_set(config.cloud, "enabled") &&
      is_set(config.cloud, "base_url") && is_set(config.cloud, "model")) {
    return api_error(409, "cloud_requires_network");
  }
  config.offline_mode = going_offline;
  if (Reply failed = save_config(state, config); failed.status != 200) return failed;
  // The reply gives what offline_mode() works out from the environment and forced_offline as well,
  // not simply the flag just saved.
  return wrap("offline", offline_mode(state.env, config.offline_mode, config.forced_offline));
}

}  // namespace kavrik::general
