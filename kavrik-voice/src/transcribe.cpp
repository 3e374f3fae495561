/*
 * Turns an uploaded WAV recording into text through the model server's chat endpoint.
 * voice_upload_task picks a model name and hands over to transcribe_wav, which decodes, tests for
 * silence, resamples, re-encodes, sends and cleans the reply. The first step that fails returns a
 * VoiceError, so bad or silent audio is reported ahead of a missing model and costs no chat
 * request. The model list and the chat request go through run_on_fresh_run_loop because the
 * calling thread may already drive a run loop.
 */
#include "kavrik_voice/transcribe.h"

#include <array>
#include <chrono>

#include "base/text.h"
#include "kavrik_conversation/chat/fresh_run_loop.h"
#include "kavrik_conversation/ollama/ollama_api.h"
#include "kavrik_tools/tools/read_file_tool.h"
#include "kavrik_voice/ollama/ollama_requests.h"
#include "kavrik_voice/wav/wav.h"

namespace kavrik::voice {

namespace {

constexpr std::chrono::seconds kChatTimeout{600};
constexpr std::size_t kTranscriptCharacters = 500;
constexpr std::string_view kInstruction =
    "Transcribe this audio to text. Output only the transcript, with no explanation.";
constexpr std::array<std::string_view, 3> kHeaderStarts = {"Thinking Process", "Analysis",
                                                           "Transcript"};

// The code points with the Unicode White_Space property. The zero-width space U+200B is not one of
// them and is therefore kept by trimming.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` and its length; valid UTF-8 assumed.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - at);
  // The shift leaves the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C2 A0 the lead gives 2, and the loop makes (2 << 6) | 0x20 = 0xA0.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {c, length};
}

std::string trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, length] = code_point_at(text, start);
    if (!is_unicode_space(c)) {
      break;
    }
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    // Steps back over continuation bytes to the start of the last character, so a trailing U+3000
    // (E3 80 80) is dropped as a whole.
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    if (!is_unicode_space(code_point_at(text, lead).first)) {
      break;
    }
    end = lead;
  }
  return std::string(text.substr(start, end - start));
}

// A missing key, a wrong type and a blank text all give the empty string, which is what makes
// clean_transcript fall back from "content" to "thinking".
std::string message_text(const base::Json& answer, const char* key) {
  if (!answer.is_object()) {
    return {};
  }
  auto message = answer.find("message");
  if (message == answer.end() || !message->is_object()) {
    return {};
  }
  auto value = message->find(key);
  if (value == message->end() || !value->is_string()) {
    return {};
  }
  return trim_unicode(value->get<std::string>());
}

bool contains_whisper(std::string_view name) {
  return base::toLower(name).find("whisper") != std::string::npos;
}

}  // namespace

std::string_view engine_text(SttEngine engine) {
  return engine == SttEngine::Sherpa ? "sherpa" : "ollama";
}

std::string VoiceError::display() const {
  switch (kind) {
    case VoiceErrorKind::BadAudio:
      return "bad_audio: " + detail;
    case VoiceErrorKind::NoVoice:
      return "no_voice";
    case VoiceErrorKind::SttUnavailable:
      return "stt_unavailable: " + detail;
    case VoiceErrorKind::TranscribeFailed:
      return "transcribe_failed: " + detail;
  }
  return "no_voice";
}

std::string clean_transcript(const base::Json& answer) {
  std::string text = message_text(answer, "content");
  if (text.empty()) {
    text = message_text(answer, "thinking");
  }
  // The text is already trimmed, so a header can only stand at index 0. At most one line goes:
  // "Analysis\nhello" leaves "hello", and a reply that is nothing but the header line leaves an
  // empty text.
  for (std::string_view start : kHeaderStarts) {
    if (text.starts_with(start)) {
      const auto line_end = text.find('\n');
      text = line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
      break;
    }
  }
  // Trimmed again because removing the header or cutting at the limit can leave white space at
  // either end.
  return trim_unicode(first_characters(text, kTranscriptCharacters));
}

TranscribeResult transcribe_wav(const TranscribeRequest& request) {
  auto decoded = decode_wav(request.audio);
  if (!decoded) {
    return tl::unexpected(VoiceError{VoiceErrorKind::BadAudio, decoded.error()});
  }
  if (is_silent(decoded->samples)) {
    return tl::unexpected(VoiceError{VoiceErrorKind::NoVoice, {}});
  }
  // Depends on the decoded sample count, so it must be read before the samples are dropped below.
  const float duration = wav_duration(*decoded);
  const auto resampled = resample_to_16k(decoded->samples, decoded->sample_rate);
  decoded->samples = {};
  if (!request.ollama_model || request.ollama_model->empty()) {
    return tl::unexpected(
        VoiceError{VoiceErrorKind::SttUnavailable, std::string(kBuiltWithoutVoiceFeature)});
  }
  const auto file = encode_wav16_mono(resampled);
  std::string encoded =
      base64_encode(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  const std::string url = without_trailing_slashes(request.ollama_base_url) + "/api/chat";

  base::Json body = base::Json::object();
  body["model"] = *request.ollama_model;
  base::Json message = base::Json::object();
  message["role"] = "user";
  message["content"] = kInstruction;
  // The recording travels as base64 text in the message's image list. `encoded` is moved from here
  // and must not be read afterwards.
  message["images"] = base::Json::array({std::move(encoded)});
  body["messages"] = base::Json::array({std::move(message)});
  body["stream"] = false;
  body["think"] = false;
  body["options"] = base::Json{{"num_predict", 800}};

  auto answer = run_on_fresh_run_loop(
      [&url, &body](base::RunLoop&) { return post_json(url, body, kChatTimeout); });
  if (!answer) {
    return tl::unexpected(VoiceError{VoiceErrorKind::TranscribeFailed, answer.error()});
  }
  std::string text = clean_transcript(*answer);
  // An answer without usable text counts as no speech, not as a failed request. This keeps
  // Transcript::text from ever being empty.
  if (text.empty()) {
    return tl::unexpected(VoiceError{VoiceErrorKind::NoVoice, {}});
  }
  return Transcript{SttEngine::Ollama, *request.ollama_model, std::move(text), duration};
}

VoiceUploadOutput voice_upload_task(VoiceUploadInput input) {
  std::optional<std::string> chosen;
  // Offline with no requested model skips the server queries; `chosen` stays empty and
  // transcribe_wav ends in SttUnavailable once the audio has passed its checks.
  if (!(input.offline && input.requested_model.empty())) {
    const std::string base = without_trailing_slashes(input.ollama_base_url);
    const auto names =
        run_on_fresh_run_loop([&base](base::RunLoop&) { return list_model_names(base); });
    // An installed whisper model wins even over the model the upload asked for; the first in the
    // server's order is taken.
    for (const auto& name : names) {
      if (contains_whisper(name)) {
        chosen = name;
        break;
      }
    }
    if (!chosen && !input.requested_model.empty()) {
      // The name test comes first, so the server is asked about audio support only when the name
      // does not settle it.
      if (contains_whisper(input.requested_model) ||
          model_supports_audio_blocking(input.ollama_base_url, input.requested_model)) {
        chosen = input.requested_model;
      }
    }
  }
  // The language is copied, not moved, because the output below still needs it.
  TranscribeRequest request{std::move(input.audio), input.language, std::move(input.model_dirs),
                            std::move(input.ollama_base_url), std::move(chosen)};
  return VoiceUploadOutput{transcribe_wav(request), std::move(input.language)};
}

}  // namespace kavrik::voice
