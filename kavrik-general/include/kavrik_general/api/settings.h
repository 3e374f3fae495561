#pragma once
// The settings of the web API: the chat preferences GuiPrefs in
// gui_prefs.json, and the cloud section and offline flag of config.json,
// both in the agent home. Nothing is cached: every request reads the files
// afresh. Every read-merge-write holds the state's settings lock, and
// config.json is only ever written through Config::serialize (mode 0600,
// atomic). The cloud's API key never leaves the server: replies carry only
// whether one is stored, and nothing here logs it.
//
// Threading: safe for concurrent use through ApiState's locks.

#include <filesystem>
#include <optional>
#include <string>

#include <base/json.h>

#include <kavrik_conversation/config/config.h>

#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/reply.h"

namespace kavrik::general {

// The web chat preferences: a JSON object whose members keep their order.
using GuiPrefs = base::Json;

// The nine defaults: ui_mode "auto", ctx 131072, temp null, num_predict
// 2048, think null, sys_enable false, sys_text "", batch false, prefver 2.
GuiPrefs default_gui_prefs();

// config.json of the agent home; the default configuration when it cannot
// be loaded. The state's backend is laid over it.
Config load_api_config(const ApiState& state);

// gui_prefs.json of the home over the defaults; the defaults when the file
// is missing, unreadable, malformed or not an object. A file without
// "prefver" has a temp of 0 and a think of true read as null.
GuiPrefs load_gui_prefs(const std::filesystem::path& home);

// {"enabled", "base_url", "model", "has_key"} of the cloud section; never
// the key itself.
base::Json cloud_view(const Config& config);

// Stores the current chat session's name (none clears it).
void set_current_session(ApiState& state, std::optional<std::string> name);

// GET /api/prefs: {"prefs": GuiPrefs}.
Reply handle_load_prefs(const ApiState& state);
// POST /api/prefs: merges the accepted keys of the body, writes the file.
Reply handle_save_prefs(ApiState& state, const base::Json& body);
// POST /api/cloud: merges base_url, model, api_key and enabled into the
// cloud section and saves config.json; 500 without writing when config.json
// exists but cannot be read.
Reply handle_cloud(ApiState& state, const base::Json& body);
// POST /api/offline: needs {"offline": boolean} (400 otherwise); 409
// "cloud_requires_network" when going offline with the cloud enabled; 500
// without writing when config.json exists but cannot be read.
Reply handle_offline(ApiState& state, const base::Json& body);

}  // namespace kavrik::general
