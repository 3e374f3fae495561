#pragma once
// Where the files of a local streaming speech recogniser would lie: the
// table of known models, the folders searched, the test that a folder holds
// a complete model and the hint that tells a person where to put one. No
// recogniser runs them here (transcription goes to the model server); these
// are plain lookups that read the file system and never write it.
//
// Threading: reads the given lookup and the file system only.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik::voice {

struct LocalSpeechModel {
  std::string_view language;
  std::string_view folder_name;
};

inline constexpr std::array<LocalSpeechModel, 1> kLocalSpeechModels = {{
    {"en", "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17"},
}};

// The release downloads of the published model collection; a model's archive
// is this followed by its folder name and ".tar.bz2".
inline constexpr std::string_view kSpeechModelDownloadBase =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/";

struct SpeechModelFiles {
  std::filesystem::path tokens;
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::filesystem::path joiner;
};

// The candidate base folders: KAVRIK_STT_DIR when set and not empty (an
// empty one adds nothing and hides DOVRIN_STT_DIR), else DOVRIN_STT_DIR when
// set and not empty; then `first` and `second`, always. Values are taken
// verbatim.
[[nodiscard]] std::vector<std::filesystem::path> speech_model_dirs(
    const std::filesystem::path& first, const std::filesystem::path& second, const EnvLookup& env);

// The files of the first base folder that holds a complete model of that
// folder name, tried at <base>/stt/<name>, <base>/<name> and the base itself
// (the first that is a folder named <name>): tokens.txt and the first
// "*.onnx" names, in byte order, holding "int8" and "encoder", "decoder",
// "joiner". Never fails: anything missing or unreadable is "not found".
[[nodiscard]] std::optional<SpeechModelFiles> find_speech_model_files(
    const std::vector<std::filesystem::path>& bases, std::string_view folder_name);

// The languages of kLocalSpeechModels, in table order, whose model is found.
[[nodiscard]] std::vector<std::string> installed_speech_langs(
    const std::vector<std::filesystem::path>& bases);

// Where to download the model from and where to unpack it below `home`.
[[nodiscard]] std::string speech_model_missing_message(const std::filesystem::path& home);

}  // namespace kavrik::voice
