/*
 * Builds the JSON status report the server hands out: version, busy flag, model list, current
 * session, preferences and voice settings. status_json reloads the configuration and preferences
 * on each call, then picks the backend: the local OpenAI-style server when one is configured,
 * otherwise Ollama. The model list comes through state.model_probes, which is given a target text
 * naming what the list depends on and a function that does the actual asking. Both probe functions
 * run under run_bounded, so a slow or failing server gives a failed probe and does not hold the
 * report up past the limit.
 */
#include "kavrik_general/api/status.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <base/text.h>
#include <base/thread_annotations.h>

#include <kavrik_conversation/config/backend_choice.h>
#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_conversation/openai/openai_models.h>
#include <kavrik_voice/speech_models.h>

#include "kavrik_general/api/settings.h"
#include "kavrik_general/api/web_chat.h"

namespace kavrik::general {
namespace {

constexpr std::string_view kVersion = "0.5.2";
// Preferences copied into the report's "prefs" object; one the user never stored is reported as
// null, so the set of keys is the same in every report.
constexpr std::array<const char*, 9> kReportedPrefs = {"stt_lang",    "ctx",     "temp",
                                                       "num_predict", "think",   "sys_enable",
                                                       "sys_text",    "ui_mode", "batch"};

// Runs `probe` on a detached thread and waits for it at most `limit`: a
// probe that takes longer, or a thread that cannot start, is a failed
// probe. The late thread finishes on its own copies and its result is
// dropped.
ModelProbe run_bounded(std::function<ModelProbe()> probe, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    // Guarded by mutex.
    std::optional<ModelProbe> value GUARDED_BY(mutex);
  };
  // Shared between the waiter and the detached thread, because the waiter may return on timeout
  // while the probe is still running and will write here later.
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, probe = std::move(probe)] {
      ModelProbe result;
      try {
        result = probe();
      } catch (...) {
        // An exception leaving a thread function would end the process, so whatever the probe
        // throws becomes a failed probe.
        result = ModelProbe{};
      }
      const std::lock_guard lock(slot->mutex);
      slot->value = std::move(result);
      slot->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock lock(slot->mutex);
  // The predicate covers a result stored before the wait began, as well as spurious wakeups.
  if (!slot->done.wait_for(lock, limit, [&] { return slot->value.has_value(); })) return {};
  return std::move(*slot->value);
}

bool ends_with_latest(const std::string& name) { return name.ends_with(":latest"); }

bool has_short_name(const Config& config, const std::string& name) {
  for (const auto& [short_name, tag] : config.models) {
    if (tag == name) return true;
  }
  return false;
}

// Whether `candidate` names a model better than `chosen`.
bool names_better(const Config& config, const std::string& chosen, const std::string& candidate) {
  const bool chosen_short = has_short_name(config, chosen);
  const bool candidate_short = has_short_name(config, candidate);
  // The rules apply in order, and a later one counts only when the earlier ones tie: a name with a
  // configured short name wins, then one without ":latest", then the shorter. On a full tie the
  // result is false, so the name already chosen stays.
  if (chosen_short != candidate_short) return candidate_short;
  const bool chosen_latest = ends_with_latest(chosen);
  const bool candidate_latest = ends_with_latest(candidate);
  if (chosen_latest != candidate_latest) return !candidate_latest;
  return candidate.size() < chosen.size();
}

// What the model list depends on: the server asked, its key, and for
// Ollama the configuration's short names.
std::string probe_target(const std::optional<LocalBackendConfig>& local, const EnvLookup& env,
                         const Config& config) {
  if (local) return "openai\n" + local->base_url + "\n" + local->api_key;
  // The short names belong in the target because they decide both which of several equal models is
  // kept and how it is shown; without them a changed alias would leave the target the same.
  std::string target = "ollama\n" + ollama_base_url(env, config.ollama_host);
  for (const auto& [short_name, tag] : config.models) target += "\n" + short_name + "=" + tag;
  return target;
}

// Expects `models` to be an array of strings, since get_ref throws on any other type. The fallback
// is the first model whose name contains "whisper" in any letter case, or null when there is none.
// A stored "stt_lang" that is not text counts as unset and gives "en".
base::Json voice_json(const ApiState& state, const base::Json& models, const GuiPrefs& prefs) {
  base::Json fallback = nullptr;
  for (const base::Json& model : models) {
    if (base::toLower(model.get_ref<const std::string&>()).find("whisper") != std::string::npos) {
      fallback = model;
      break;
    }
  }
  const auto stt_lang = prefs.find("stt_lang");
  const auto dirs = voice::speech_model_dirs(state.exe_dir, state.home, state.env);
  base::Json voice = base::Json::object();
  voice["local"] = false;
  voice["fallback"] = std::move(fallback);
  voice["langs"] = voice::installed_speech_langs(dirs);
  voice["lang"] = stt_lang != prefs.end() && stt_lang->is_string() ? *stt_lang : base::Json("en");
  voice["feature"] = false;
  voice["hint"] = voice::speech_model_missing_message(state.home);
  return voice;
}

}  // namespace

// The lambda copies its arguments because it may outlive this call when the limit runs out. The
// limit is used twice: the request gets it, and run_bounded applies it to the whole probe.
ModelProbe probe_openai_models(const std::string& base_url, const std::string& api_key,
                               std::chrono::milliseconds limit) {
  return run_bounded(
      [base_url, api_key, limit] {
        auto ids = list_openai_models(base_url, api_key, limit);
        if (!ids) return ModelProbe{};
        return ModelProbe{true, std::move(*ids)};
      },
      limit);
}

// Copies the whole configuration into the lambda for the same reason as the OpenAI probe: a late
// thread still needs it for ollama_model_names after the caller has gone.
ModelProbe probe_ollama_models(const std::string& base_url, const Config& config,
                               std::chrono::milliseconds limit) {
  return run_bounded(
      [base_url, config, limit] {
        const OllamaApiClient client(base_url, limit);
        auto records = list_ollama_models(client);
        if (!records) return ModelProbe{};
        return ModelProbe{true, ollama_model_names(*records, config)};
      },
      limit);
}

// Lists each model once, though Ollama may hold it under several tags. Records with the same
// digest are one model, and names_better picks the tag to keep. For example, "m:latest" and "m:8b"
// with one digest and no short names give "m:8b", as ":latest" loses. The result follows the order
// in which the digests first appear.
std::vector<std::string> ollama_model_names(const std::vector<ModelInfo>& records,
                                            const Config& config) {
  std::vector<std::pair<std::string, std::string>> chosen;  // key, name
  for (const ModelInfo& record : records) {
    if (record.name.empty()) continue;
    // Without a digest the name itself is the key; the "name:" prefix keeps such keys apart from
    // digests.
    const std::string key = record.digest.empty() ? "name:" + record.name : record.digest;
    auto seen = std::find_if(chosen.begin(), chosen.end(),
                             [&](const auto& entry) { return entry.first == key; });
    if (seen == chosen.end()) {
      chosen.emplace_back(key, record.name);
    } else if (names_better(config, seen->second, record.name)) {
      seen->second = record.name;
    }
  }
  std::vector<std::string> names;
  names.reserve(chosen.size());
  for (const auto& [key, name] : chosen) names.push_back(model_short_name(config, name));
  return names;
}

base::Json status_json(ApiState& state) {
  const Config config = load_api_config(state);
  const GuiPrefs prefs = load_gui_prefs(state.home);
  const auto local = local_backend_config(state.env, config);
  // Captures by reference, so it may only be called while this function is running.
  const auto probe_now = [&] {
    return local ? probe_openai_models(local->base_url, local->api_key)
                 : probe_ollama_models(ollama_base_url(state.env, config.ollama_host), config);
  };
  const ModelProbe probe =
      state.model_probes.get(probe_target(local, state.env, config), *state.clock, probe_now);

  base::Json status = base::Json::object();
  status["version"] = kVersion;
  status["busy"] = is_busy(state);
  // Set before the voice part below, which reads the model names back from status["models"].
  status["models"] = probe.models;
  status["ollama_ok"] = probe.ok;
  status["engine"] = local ? std::string(local->label) : std::string("Ollama");
  const auto session = state.session();
  status["session"] = session ? base::Json(*session) : base::Json(nullptr);
  // A path need not be valid UTF-8, but JSON text must be.
  status["workdir"] = base::repairUtf8(state.workdir().string());
  status["offline"] = offline_mode(state.env, config.offline_mode, false);
  status["cloud"] = cloud_view(config);
  status["ask_pending"] = state.pending_ask->pending_id().has_value();
  base::Json reported = base::Json::object();
  for (const char* key : kReportedPrefs) {
    const auto found = prefs.find(key);
    reported[key] = found != prefs.end() ? *found : base::Json(nullptr);
  }
  status["prefs"] = std::move(reported);
  status["voice"] = voice_json(state, status["models"], prefs);
  return status;
}

Reply handle_status(ApiState& state) { return no_store(json_reply(status_json(state))); }

}  // namespace kavrik::general
