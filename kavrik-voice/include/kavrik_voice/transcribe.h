#pragma once
// Transcription of a WAV recording through the model server: the recording
// is decoded, tested for silence, resampled to 16 kHz mono, sent to the
// server's chat endpoint and the answer cleaned. Failures are values, never
// exceptions. voice_upload_task first chooses the model for an upload.
//
// Threading: transcribe_wav and voice_upload_task block the calling thread
// (any thread, also one that drives another run loop): each request runs on
// a helper thread with a run loop of its own. No shared state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"

namespace kavrik::voice {

enum class SttEngine { Sherpa, Ollama };
// "sherpa" / "ollama".
[[nodiscard]] std::string_view engine_text(SttEngine engine);

enum class VoiceErrorKind { BadAudio, NoVoice, SttUnavailable, TranscribeFailed };

struct VoiceError {
  VoiceErrorKind kind = VoiceErrorKind::NoVoice;
  // The reason or error text; empty for NoVoice.
  std::string detail;

  // "bad_audio: <reason>", "no_voice", "stt_unavailable: <reason>",
  // "transcribe_failed: <text>".
  [[nodiscard]] std::string display() const;
  bool operator==(const VoiceError&) const = default;
};

// The reason of SttUnavailable: no model to transcribe with.
inline constexpr std::string_view kBuiltWithoutVoiceFeature = "built_without_voice_feature";

struct Transcript {
  SttEngine engine = SttEngine::Ollama;
  std::string model;
  // Cleaned, at most 500 characters, never empty.
  std::string text;
  // Seconds of the recording at its own rate.
  float duration = 0.0F;
};

struct TranscribeRequest {
  std::vector<std::uint8_t> audio;
  std::string language;
  // Kept for a local recogniser; not used by the server path.
  std::vector<std::filesystem::path> model_dirs;
  // May end in "/".
  std::string ollama_base_url;
  // Absent or empty: no model, so SttUnavailable once the audio passed.
  std::optional<std::string> ollama_model;
};

using TranscribeResult = tl::expected<Transcript, VoiceError>;

[[nodiscard]] TranscribeResult transcribe_wav(const TranscribeRequest& request);

// The text of a chat answer: "message"."content" (else "thinking") trimmed,
// a leading "Thinking Process" / "Analysis" / "Transcript" line removed, cut
// to 500 characters and trimmed again. Empty when nothing usable is left.
[[nodiscard]] std::string clean_transcript(const base::Json& answer);

struct VoiceUploadInput {
  std::string language;
  std::vector<std::filesystem::path> model_dirs;
  // Empty when the upload named none.
  std::string requested_model;
  std::string ollama_base_url;
  std::vector<std::uint8_t> audio;
  bool offline = false;
};

struct VoiceUploadOutput {
  TranscribeResult result;
  std::string language;
};

// Chooses the model (the server's first whisper-named one, else the
// requested one when whisper-named or audio-capable; nothing when offline
// with no requested model) and transcribes with it.
[[nodiscard]] VoiceUploadOutput voice_upload_task(VoiceUploadInput input);

}  // namespace kavrik::voice
