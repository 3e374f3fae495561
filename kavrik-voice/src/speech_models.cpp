/*
 * Looks for a complete speech model on disk by trying base folders in order. speech_model_dirs
 * builds that list, find_speech_model_files walks it, and installed_speech_langs repeats the walk
 * for each row of the model table. The file system queries use the error_code forms, so a missing
 * or unreadable folder counts as not found. Nothing is cached: a model unpacked while the program
 * runs is seen by the next call.
 */
#include "kavrik_voice/speech_models.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"

namespace kavrik::voice {
namespace fs = std::filesystem;

namespace {

// Adds "/" only when the path does not already end with one.
fs::path join_path(const fs::path& base, std::string_view name) {
  std::string text = base.string();
  if (!text.empty() && text.back() != '/') {
    text += '/';
  }
  text += name;
  return fs::path(text);
}

bool last_component_is(const fs::path& path, std::string_view name) {
  fs::path trimmed = path;
  std::string text = trimmed.string();
  // filename() of a path ending in "/" is empty, so "/m/name/" would never match without this.
  // Stopping at one character keeps the root "/" whole.
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return fs::path(text).filename().string() == name;
}

bool folder_exists(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool regular_file_exists(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::vector<std::string> sorted_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return names;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      break;
    }
    std::string name = it->path().filename().string();
    if (base::isValidUtf8(name)) {
      names.push_back(std::move(name));
    }
  }
  // Directory order is unspecified. Sorting makes first_network choose the same file each time
  // when several fit.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> first_network(const std::vector<std::string>& names,
                                         std::string_view part) {
  for (const auto& name : names) {
    if (name.ends_with(".onnx") && name.find("int8") != std::string::npos &&
        name.find(part) != std::string::npos) {
      return name;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> model_folder_in(const fs::path& base, std::string_view folder_name) {
  // For base "/m" and name "x" these are "/m/stt/x", "/m/x" and "/m". The last passes the name
  // test only when the base is itself the model folder, which lets a setting point straight at it.
  const fs::path candidates[] = {join_path(join_path(base, "stt"), folder_name),
                                 join_path(base, folder_name), base};
  for (const auto& candidate : candidates) {
    if (last_component_is(candidate, folder_name) && folder_exists(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> speech_model_dirs(const fs::path& first, const fs::path& second,
                                        const EnvLookup& env) {
  std::vector<fs::path> dirs;
  if (auto own = env("KAVRIK_STT_DIR")) {
    if (!own->empty()) {
      dirs.emplace_back(*own);
    }
  } else if (auto earlier = env("DOVRIN_STT_DIR"); earlier && !earlier->empty()) {
    dirs.emplace_back(*earlier);
  }
  // Neither folder is tested for existence here. They come after the environment's folder, so a
  // complete model there wins over one in these.
  dirs.push_back(first);
  dirs.push_back(second);
  return dirs;
}

std::optional<SpeechModelFiles> find_speech_model_files(const std::vector<fs::path>& bases,
                                                        std::string_view folder_name) {
  for (const auto& base : bases) {
    const auto folder = model_folder_in(base, folder_name);
    if (!folder) {
      continue;
    }
    const fs::path tokens = join_path(*folder, "tokens.txt");
    if (!regular_file_exists(tokens)) {
      continue;
    }
    const auto names = sorted_entry_names(*folder);
    const auto encoder = first_network(names, "encoder");
    const auto decoder = first_network(names, "decoder");
    const auto joiner = first_network(names, "joiner");
    // All three networks must come from the folder that holds tokens.txt. An incomplete folder
    // sends the search to the next base, so parts of two bases are never mixed.
    if (!encoder || !decoder || !joiner) {
      continue;
    }
    return SpeechModelFiles{tokens, join_path(*folder, *encoder), join_path(*folder, *decoder),
                            join_path(*folder, *joiner)};
  }
  return std::nullopt;
}

std::vector<std::string> installed_speech_langs(const std::vector<fs::path>& bases) {
  std::vector<std::string> langs;
  for (const auto& model : kLocalSpeechModels) {
    if (find_speech_model_files(bases, model.folder_name)) {
      langs.emplace_back(model.language);
    }
  }
  return langs;
}

std::string speech_model_missing_message(const fs::path& home) {
  // Names the first table row only, so the table must keep at least one entry. The place given,
  // <home>/stt/<name>, is the first one model_folder_in tries when `home` is among the bases.
  const std::string_view name = kLocalSpeechModels[0].folder_name;
  std::string text = "Speech model not installed: download ";
  text += kSpeechModelDownloadBase;
  text += name;
  text += ".tar.bz2 and unpack it into ";
  text += home.string();
  text += "/stt/";
  text += name;
  text += "/ (only the *int8.onnx files and tokens.txt are needed)";
  return text;
}

}  // namespace kavrik::voice
