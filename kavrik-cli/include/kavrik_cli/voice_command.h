#pragma once
// `kavrik voice WAV [--lang L] [--model M]`: transcribes a WAV recording and
// prints the transcript, alone, on standard output (so that it can be
// piped); the engine and the recording's length go to standard error as
// "[voice] engine=ollama 2.5s". Without a usable recogniser (no --model)
// the command fails with "built_without_voice_feature: " and the hint that
// says where the local speech model belongs in the agent home.
//
// Threading: blocks the calling thread; the model-server request runs on a
// helper thread of the voice library.
#include <ostream>

#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <tl/expected.hpp>

#include "kavrik_cli/cli.h"
#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// Reads the whole file ("reading " and the path as typed, with the system's
// reason, when it cannot), transcribes it against `ollama_base_url` of the
// configuration and prints as above. The voice library's error text
// otherwise ("bad_audio: not_a_wav", "no_voice", ...).
tl::expected<void, CommandError> transcribe_command(const VoiceCommand& voice, const Config& config,
                                                    const EnvLookup& env, std::ostream& out,
                                                    std::ostream& err);

}  // namespace kavrik::cli
