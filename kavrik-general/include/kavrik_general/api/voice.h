#pragma once
// POST /api/voice: a WAV recording from the page's microphone button turned
// into text for the chat box. The language comes from the query's `lang`,
// else the preferences' "stt_lang" text, else "en"; the query's `model`
// names the model to try. The transcription runs on a worker thread of its
// own, never on the thread that serves requests, and its one outcome maps to
// the reply: 200 {"text", "engine", "lang", "secs"}, 400 with the bad-audio
// reason ("not_a_wav", ...), 422 "no_voice", 503 with the missing engine's
// reason, 500 with the failure text.
//
// Threading: the handler runs on a server worker and waits for its own
// transcription thread; requests are neither limited nor serialised.

#include <functional>
#include <optional>

#include <base/json.h>
#include <kavrik_voice/transcribe.h>

#include "kavrik_general/api/api_router.h"
#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/reply.h"

namespace kavrik::general {

// The length of a recording as a JSON number written in the shortest form
// that reads back as the same single-precision value (1.1f is 1.1, never
// 1.100000023841858); null when it is not finite.
base::Json seconds_json(float seconds);

// The reply of one transcription outcome.
Reply voice_reply(const voice::VoiceUploadOutput& output);

// The transcription task; the server's is voice::voice_upload_task.
using VoiceTask = std::function<voice::VoiceUploadOutput(voice::VoiceUploadInput)>;

Reply handle_voice(ApiState& state, const ApiRequest& request,
                   const VoiceTask& task = voice::voice_upload_task);

}  // namespace kavrik::general
