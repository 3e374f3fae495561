/*
 * Transcribes one audio file: the file is read into memory, a request is put together from the
 * command, config and environment, and the transcript is printed. The transcript goes to out and
 * the engine note to err, so a pipe on standard output receives the text alone.
 */
#include "kavrik_cli/voice_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <kavrik_agent/agent/agent_setup.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_conversation/process/child_process.h>
#include <kavrik_conversation/text/path_helpers.h>
#include <kavrik_voice/speech_models.h>
#include <kavrik_voice/transcribe.h>

namespace kavrik::cli {
namespace fs = std::filesystem;
namespace {

// The whole file, or the system's reason.
tl::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
  // terminal path from becoming the controlling terminal.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return tl::unexpected(std::system_category().message(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    // A read may return fewer bytes than asked, so got alone decides how much is appended, and
    // only a zero ends the file.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      return tl::unexpected(std::system_category().message(errno));
    }
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

}  // namespace

tl::expected<void, CommandError> transcribe_command(const VoiceCommand& voice, const Config& config,
                                                    const EnvLookup& env, std::ostream& out,
                                                    std::ostream& err) {
  auto audio = read_whole_file(voice.wav);
  if (!audio) {
    return tl::unexpected(CommandError{"reading " + path_text(voice.wav), {audio.error()}});
  }
  // The home folder serves twice: for finding speech models, and for the message about a missing
  // one.
  const fs::path home = agent_home_dir(env);
  voice::TranscribeRequest request;
  request.audio = std::move(*audio);
  request.language = voice.lang;
  request.model_dirs = voice::speech_model_dirs(program_folder(), home, env);
  request.ollama_base_url = ollama_base_url(env, config.ollama_host);
  request.ollama_model = voice.model;
  const voice::TranscribeResult result = voice::transcribe_wav(request);
  if (!result) {
    const voice::VoiceError& error = result.error();
    // Both the kind and the exact detail must match. That one case gains the advice about missing
    // models; other failures show their own text.
    if (error.kind == voice::VoiceErrorKind::SttUnavailable &&
        error.detail == voice::kBuiltWithoutVoiceFeature) {
      return tl::unexpected(CommandError{fmt::format("{}: {}", voice::kBuiltWithoutVoiceFeature,
                                                     voice::speech_model_missing_message(home)),
                                         {}});
    }
    return tl::unexpected(CommandError{error.display(), {}});
  }
  err << fmt::format("[voice] engine={} {:.1f}s\n", voice::engine_text(result->engine),
                     result->duration);
  err.flush();
  out << result->text << '\n';
  out.flush();
  return {};
}

}  // namespace kavrik::cli
