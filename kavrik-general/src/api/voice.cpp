/*
 * Answers a voice upload: the recorded audio comes in as the raw request body, and the recognised
 * text goes out as JSON. handle_voice gathers the language, model, directories and backend
 * settings into one input and gives it to the supplied task on a separate thread, waiting until
 * that ends. Failures take two routes: a task that throws or cannot be started becomes a plain
 * 500, while an error the task itself reports is mapped to a status by voice_reply.
 */
#include "kavrik_general/api/voice.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <kavrik_conversation/config/backend_choice.h>
#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_voice/speech_models.h>

#include "kavrik_general/api/settings.h"

namespace kavrik::general {
namespace {

// Runs the task on a thread of its own and waits for it; a thread that
// cannot start or a task that throws is the worker's failure text.
tl::expected<voice::VoiceUploadOutput, std::string> run_on_worker(const VoiceTask& task,
                                                                  voice::VoiceUploadInput input) {
  std::optional<voice::VoiceUploadOutput> output;
  std::string failure;
  try {
    // Capturing locals by reference works because join comes before any of them is read or
    // destroyed; after the join they need no lock.
    std::thread worker([&] {
      try {
        output = task(std::move(input));
      } catch (const std::exception& error) {
        failure = error.what();
      } catch (...) {
        failure = "the transcription failed";
      }
    });
    worker.join();
  } catch (const std::system_error& error) {
    return tl::unexpected(std::string("could not start the transcription: ") + error.what());
  }
  // An exception may carry an empty message, so the general text stands in for it.
  if (!output) return tl::unexpected(failure.empty() ? "the transcription failed" : failure);
  return std::move(*output);
}

}  // namespace

// Goes through the shortest decimal text of the float so that the JSON shows no conversion digits:
// 0.1f is written as "0.1" and read back as the double 0.1, where a direct cast would give
// 0.10000000149011612. Infinity and NaN have no JSON form and become null.
base::Json seconds_json(float seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), seconds);
  double value = 0;
  std::from_chars(text, written.ptr, value);
  return value;
}

Reply voice_reply(const voice::VoiceUploadOutput& output) {
  if (output.result) {
    base::Json reply = base::Json::object();
    reply["text"] = output.result->text;
    reply["engine"] = std::string(voice::engine_text(output.result->engine));
    reply["lang"] = output.language;
    reply["secs"] = seconds_json(output.result->duration);
    return no_store(json_reply(reply));
  }
  const voice::VoiceError& error = output.result.error();
  switch (error.kind) {
    case voice::VoiceErrorKind::BadAudio:
      return api_error(400, error.detail);
    case voice::VoiceErrorKind::NoVoice:
      return api_error(422, "no_voice");
    case voice::VoiceErrorKind::SttUnavailable:
      return api_error(503, error.detail);
    case voice::VoiceErrorKind::TranscribeFailed:
      // Leaves the switch for the 500 below, which also catches any kind not listed here.
      break;
  }
  return api_error(500, error.detail);
}

Reply handle_voice(ApiState& state, const ApiRequest& request, const VoiceTask& task) {
  auto lang = query_param(request, "lang");
  // The error already holds the finished reply, so it is returned as it is.
  if (!lang) return std::move(lang.error());
  auto model = query_param(request, "model");
  if (!model) return std::move(model.error());

  const Config config = load_api_config(state);
  const GuiPrefs prefs = load_gui_prefs(state.home);
  voice::VoiceUploadInput input;
  // The request's own language comes first, then the stored preference if it is text, then "en".
  if (*lang) {
    input.language = std::move(**lang);
  } else if (const auto stored = prefs.find("stt_lang");
             stored != prefs.end() && stored->is_string()) {
    input.language = stored->get<std::string>();
  } else {
    input.language = "en";
  }
  input.model_dirs = voice::speech_model_dirs(state.exe_dir, state.home, state.env);
  input.ollama_base_url = ollama_base_url(state.env, config.ollama_host);
  input.offline = offline_mode(state.env, config.offline_mode, false);
  input.requested_model = model->value_or("");
  input.audio.assign(request.raw_body.begin(), request.raw_body.end());

  auto output = run_on_worker(task, std::move(input));
  if (!output) return api_error(500, output.error());
  return voice_reply(*output);
}

}  // namespace kavrik::general
