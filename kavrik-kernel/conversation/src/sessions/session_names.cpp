// The names of a session's files in the sessions folder.
#include <array>
#include <system_error>

#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik {
namespace {

// Finding any one of these beside an id means that the id is in use.
constexpr std::array<std::string_view, 5> kIdTakingSuffixes = {".json", ".meta.json", ".state.json",
                                                               ".transcript.jsonl", ".files"};

}  // namespace

// The suffix is appended as text, so a name with dots stays whole: "a.b" with ".json" gives
// "a.b.json". The name should already be checked, since joining an absolute path would discard
// `folder`.
std::filesystem::path session_file(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view suffix) {
  std::string file(name);
  file.append(suffix);
  return folder / file;
}

std::filesystem::path session_state_dir(const std::filesystem::path& sessions_dir,
                                        const std::string& session_id) {
  return session_file(sessions_dir, session_id, ".files");
}

std::filesystem::path session_checkpoint_path(const std::filesystem::path& sessions_dir,
                                              const std::string& session_id) {
  return session_file(sessions_dir, session_id, ".state.json");
}

bool session_files_exist(const std::filesystem::path& sessions_dir, std::string_view id) {
  for (const std::string_view suffix : kIdTakingSuffixes) {
    std::error_code error;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // taking the id.
    const auto status =
        std::filesystem::symlink_status(session_file(sessions_dir, id, suffix), error);
    if (!error && std::filesystem::exists(status)) return true;
  }
  return false;
}

}  // namespace kavrik
