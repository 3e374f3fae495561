/*
 * Carries out the file tools: create, append, edit, delete and list, each ending in a ToolResult
 * whose text tells the model what happened. Paths are joined to the working directory first; text
 * goes through the context's file system, while deleting, listing and backups work on the local
 * disk directly. An edit runs in two steps, read_for_edit and then write_edit, which backs up the
 * old content before writing. Where trash and backups go depends on whether the launch and working
 * directories are the same folder. The functions at the end return only the text of a result.
 */
#include "kavrik_tools/tools/file_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <base/files.h>
#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// The smallest file the overwrite guard in create_file_result looks at; 300 bytes or fewer can be
// overwritten freely.
constexpr std::uintmax_t kGuardMinBytes = 301;

// The extension after the last "."; a name whose only "." leads has none.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return "";
  }
  // Lower case lets "NOTES.TXT" count as "txt" in escape_repair; "a.tar.gz" gives "gz".
  return base::asciiLower(std::string_view(name).substr(dot + 1));
}

// For the local disk only: a file whose bytes are not UTF-8 would be
// written back re-encoded after decoding, so it is refused.
std::optional<std::string> encoding_refusal(const ToolContext& context, const fs::path& resolved,
                                            std::string_view path) {
  // With another file system behind the context, the resolved path need not name a file on this
  // disk, so its bytes are not examined.
  if (dynamic_cast<const LocalFiles*>(context.fs.get()) == nullptr) {
    return std::nullopt;
  }
  std::error_code error;
  // A file that does not exist yet has no encoding to lose, which lets an append create it.
  if (!fs::is_regular_file(resolved, error)) {
    return std::nullopt;
  }
  const auto bytes = base::readFile(resolved);
  // Bytes that cannot be read are no reason to refuse here; the caller's own file access reports
  // its error.
  if (!bytes || base::isValidUtf8(*bytes)) {
    return std::nullopt;
  }
  return "[tool error: " + std::string(path) +
         " is not UTF-8 text; changing it here would re-encode it. Change it with run_bash "
         "(a tool that keeps its encoding), or rewrite it whole with create_file.]";
}

// The file name plus the UTC time of day: "a.txt" deleted at 09:05:07 becomes "a.txt.090507". The
// date is not part of it, so equal names can recur and free_trash_path has to number them.
std::string trash_name(const fs::path& resolved, base::WallTime now) {
  const std::string name = path_text(resolved.filename());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{}.{:02}{:02}{:02}", name, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// A free name in the trash: "<stem>.trash", then "<stem>.1.trash", ...
fs::path free_trash_path(const fs::path& folder, const std::string& stem) {
  fs::path candidate = folder / (stem + ".trash");
  for (int number = 1;; ++number) {
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link also counts as taken and is not
    // replaced by the rename.
    if (!fs::exists(fs::symlink_status(candidate, error))) {
      return candidate;
    }
    candidate = folder / (stem + "." + std::to_string(number) + ".trash");
  }
}

// Moves into the trash; across devices copies, then removes the original.
std::error_code move_to_trash(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  // Success leaves the code empty, which also differs from cross_device_link, so this returns for
  // a finished rename as well as for other failures.
  if (error != std::errc::cross_device_link) {
    return error;
  }
  error.clear();
  // Links are copied as links; following them would pull their targets into the trash.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    // A partial copy is cleared away. The original has not been touched yet, so the failed delete
    // loses nothing.
    fs::remove_all(to, ignored);
    return error;
  }
  // The original goes only after the copy is complete. If removing it fails, the error is returned
  // and the copy stays in the trash.
  fs::remove_all(from, error);
  return error;
}

}  // namespace

// Joining follows std::filesystem: with workdir /w, "a/b" gives /w/a/b, while an absolute path
// replaces the workdir altogether. Nothing is normalized, so ".." parts stay in the path.
fs::path resolve_tool_path(const ToolContext& context, std::string_view path) {
  return context.workdir / fs::path(std::string(path));
}

std::string no_access_text(const fs::path& resolved) {
  return "[no access: " + path_text(resolved) + " (not shared with this assistant)]";
}

namespace {

ToolResult write_error_result(const fs::path& resolved, const KernelError& error) {
  return ToolResult::error(write_error_text(resolved, error));
}

}  // namespace

// An I/O error that means denied access is worded like the other no-access answers; every other
// error keeps its own text.
std::string write_error_text(const fs::path& resolved, const KernelError& error) {
  const auto* io = error.get_if<KernelError::Io>();
  if (io != nullptr && is_access_denied(io->source)) {
    return no_access_text(resolved);
  }
  return "[tool error: " + error.text() + "]";
}

// Turns literal backslash-n and backslash-t into real line feeds and tabs, for txt and md files
// only, since in source code such sequences are usually meant. A count of two is left alone as
// possibly intended; from three on the whole text is converted. `changed` drives the note in the
// answers.
EscapeRepair escape_repair(const fs::path& resolved, std::string_view text) {
  const std::string extension = lower_extension(resolved);
  if ((extension != "txt" && extension != "md") || text.find('\\') == std::string_view::npos) {
    return {std::string(text), false};
  }
  if (count_backslash_runs(text, "nt") <= 2) {
    return {std::string(text), false};
  }
  // One pass equals the line feeds first and the tabs after: neither
  // replacement yields a backslash.
  std::string repaired = replace_backslash_runs(text, "nt", "\n\t");
  const bool changed = repaired != text;
  return {std::move(repaired), changed};
}

bool is_internal_file(std::string_view name) {
  // The length test keeps a file named just ".bak" visible, while "a.bak" is hidden.
  return (name.size() > 4 && name.ends_with(".bak")) || name == ".pellimar_trash" ||
         name.starts_with(".agent_state") || name == ".qv_pending_images.json";
}

// Gives the names unsorted and without the internal files. Only a folder that cannot be opened is
// an error; a failure part way ends the listing with the names found so far.
tl::expected<std::vector<std::string>, std::error_code> list_dir_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    return tl::unexpected(error);
  }
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    std::string name = path_text(entries->path().filename());
    if (!is_internal_file(name)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// In a shared folder the trash sits among the user's files, so it takes the name that
// is_internal_file hides from listings.
fs::path trash_folder(const ToolContext& context) {
  if (same_folder(context.launch_dir, context.workdir)) {
    return context.workdir / ".pellimar_trash";
  }
  return context.launch_dir / "trash";
}

// No value means there is no separate backup folder; write_edit then mentions the .bak file in its
// answer.
std::optional<fs::path> edit_backups_folder(const ToolContext& context) {
  if (same_folder(context.launch_dir, context.workdir)) {
    return std::nullopt;
  }
  return context.launch_dir / "backups";
}

ToolResult create_file_result(ToolContext& context, const prepared::CreateFile& call) {
  // Nothing here expands "~" as a shell would, so the path is refused before the disk is touched.
  if (call.path.starts_with("~")) {
    return ToolResult::refused(
        RefusalKind::risk,
        "[safety net: a path starting with ~ would be created literally, outside the home "
        "directory; rejected. Use a relative path inside the current working directory (e.g. "
        "outputs/data.json).]");
  }
  const fs::path resolved = resolve_tool_path(context, call.path);
  const std::size_t chars = base::codePointCount(call.content);
  if (!call.replace) {
    std::error_code error;
    // A missing file makes file_size fail, and the guard is skipped for a new file.
    const std::uintmax_t size = fs::file_size(resolved, error);
    // The new length in code points is compared with half the old size in bytes: against 301
    // bytes, 150 characters are refused and 151 pass.
    if (!error && size >= kGuardMinBytes &&
        static_cast<double>(chars) < static_cast<double>(size) / 2.0) {
      return ToolResult::error(fmt::format(
          "[overwrite guard: '{}' already holds {} bytes and your new content is only {} bytes "
          "(this looks like a large file being overwritten with a small fragment). To replace "
          "the whole file, retry with replace=true; to add content, use append_file; for a local "
          "change, use edit_file.]",
          call.path, size, chars));
    }
  }
  // The guard has measured the content as given; only what is written is repaired.
  const EscapeRepair repaired = escape_repair(resolved, call.content);
  if (auto written = context.fs->write_text(resolved, repaired.text); !written) {
    return write_error_result(resolved, written.error());
  }
  const std::string note =
      repaired.changed ? std::string("escapes auto-repaired") : fmt::format("{} bytes", chars);
  return ToolResult::ok("[created " + call.path + " (" + note + ")]");
}

// Appends on a line of its own: "b" added to a file holding "a" gives "a", a line break, "b".
ToolResult append_file_result(ToolContext& context, const prepared::AppendFile& call) {
  const fs::path resolved = resolve_tool_path(context, call.path);
  if (auto refusal = encoding_refusal(context, resolved, call.path)) {
    return ToolResult::error(std::move(*refusal));
  }
  // Repair comes before the line-break test, so a leading escape that was turned into a real line
  // feed counts as one and no second is added. Only the new piece is repaired, not the text
  // already in the file.
  std::string text = escape_repair(resolved, call.content).text;
  // If the read fails, as for a file not yet created, no line break is put in front and the append
  // decides the outcome.
  const auto existing = context.fs->read_text(resolved);
  if (existing && !existing->empty() && !existing->ends_with('\n') && !text.empty() &&
      !text.starts_with('\n')) {
    text.insert(text.begin(), '\n');
  }
  if (auto appended = context.fs->append_text(resolved, text); !appended) {
    return write_error_result(resolved, appended.error());
  }
  return ToolResult::ok("[appended " + call.path + "]");
}

// First step of an edit. The encoding is checked on the raw bytes, because the decoded text no
// longer shows whether the file was UTF-8.
tl::expected<std::string, ToolResult> read_for_edit(ToolContext& context, std::string_view path) {
  const fs::path resolved = resolve_tool_path(context, path);
  auto text = context.fs->read_text(resolved);
  if (!text) {
    return tl::unexpected(write_error_result(resolved, text.error()));
  }
  if (auto refusal = encoding_refusal(context, resolved, path)) {
    return tl::unexpected(ToolResult::error(std::move(*refusal)));
  }
  return std::move(*text);
}

// Last step of an edit. `old_text` must be the text as read before the change, since it serves as
// the backup when the file cannot be copied.
ToolResult write_edit(ToolContext& context, const fs::path& resolved, std::string_view path,
                      std::string_view old_text, std::string_view new_text) {
  if (dynamic_cast<const LocalFiles*>(context.fs.get()) != nullptr) {
    std::error_code error;
    // The link itself is checked, so a dangling link still counts as present.
    if (!fs::exists(fs::symlink_status(resolved, error))) {
      // Writing now would bring back a file that someone removed meanwhile.
      return ToolResult::error(
          "[not found: " + std::string(path) +
          " (it was removed before the edit could be written; nothing was written)]");
    }
  }
  const std::optional<fs::path> backups = edit_backups_folder(context);
  // The backup has to be taken before the write below, which replaces the old content.
  const fs::path backup = claim_backup_path(resolved, context.workdir, backups, context.backups);
  // The file's own bytes when the disk has them; the text as read otherwise.
  bool backed_up = copy_to_backup(resolved, backup);
  if (!backed_up) {
    // The backup path is on the local disk even when the edited file is not, hence LocalFiles
    // instead of the context's file system.
    backed_up = static_cast<bool>(LocalFiles().write_text(backup, old_text));
  }
  // The repair sees the whole edited text, so sequences outside the replaced part count and are
  // converted too.
  const EscapeRepair repaired = escape_repair(resolved, new_text);
  if (auto written = context.fs->write_text(resolved, repaired.text); !written) {
    return write_error_result(resolved, written.error());
  }
  // A failed backup does not stop the edit; it only shows in the note.
  std::string note = backed_up ? "backed up" : "backup failed";
  if (repaired.changed) {
    note += ", escapes auto-repaired";
  }
  if (backed_up && !backups) {
    return ToolResult::ok("[edited " + std::string(path) + " (" + note +
                          "); .bak backup available]");
  }
  return ToolResult::ok("[edited " + std::string(path) + " (" + note + ")]");
}

// Moves the file or folder into the trash instead of erasing it.
ToolResult delete_file_result(ToolContext& context, const prepared::DeleteFile& call) {
  const fs::path resolved = resolve_tool_path(context, call.path);
  std::error_code error;
  const fs::file_status own = fs::symlink_status(resolved, error);
  // Denied access leaves the status type at none. It is tested first, or the file would be
  // reported as not found.
  if (own.type() == fs::file_type::none && is_access_denied(error)) {
    return ToolResult::error(no_access_text(resolved));
  }
  // This check follows links, so a link whose target is gone is answered as not found.
  if (!fs::exists(fs::status(resolved, error)) || error) {
    return ToolResult::error("[not found: " + call.path + "]");
  }
  const fs::path folder = trash_folder(context);
  fs::create_directories(folder, error);
  if (error) {
    return write_error_result(resolved, KernelError::io(path_text(folder), error));
  }
  const fs::path target = free_trash_path(folder, trash_name(resolved, context.clock->now()));
  // A set error code means the move failed.
  if (std::error_code moved = move_to_trash(resolved, target)) {
    return write_error_result(resolved, KernelError::io(path_text(resolved), moved));
  }
  if (same_folder(context.launch_dir, context.workdir)) {
    return ToolResult::ok("[deleted " + call.path +
                          " \u2192 moved to .pellimar_trash/ (recoverable)]");
  }
  return ToolResult::ok("[deleted " + call.path + " (recoverable)]");
}

ToolResult list_dir_result(ToolContext& context, const prepared::ListDir& call) {
  const fs::path resolved = resolve_tool_path(context, call.path);
  auto names = list_dir_entries(resolved);
  if (!names) {
    return ToolResult::error(is_access_denied(names.error())
                                 ? no_access_text(resolved)
                                 : "[not a dir: " + path_text(resolved) + "]");
  }
  // Directory iteration has no fixed order, so sorting makes the answer repeatable. The order is
  // by bytes, with ASCII capitals before small letters.
  std::sort(names->begin(), names->end());
  std::string text;
  for (const std::string& name : *names) {
    if (!text.empty()) {
      text += '\n';
    }
    text += name;
  }
  // An empty folder, or one holding only internal files, gives an ok result with empty text.
  return ToolResult::ok(std::move(text));
}

// Drops the outcome, so a caller can tell failure from success only by the text.
std::string write_with_backup(ToolContext& context, const fs::path& resolved, std::string_view path,
                              std::string_view old_text, std::string_view new_text) {
  return write_edit(context, resolved, path, old_text, new_text).text;
}

std::string create_file_tool(ToolContext& context, const prepared::CreateFile& call) {
  return create_file_result(context, call).text;
}

std::string append_file_tool(ToolContext& context, const prepared::AppendFile& call) {
  return append_file_result(context, call).text;
}

std::string delete_file_tool(ToolContext& context, const prepared::DeleteFile& call) {
  return delete_file_result(context, call).text;
}

std::string list_dir_tool(ToolContext& context, const prepared::ListDir& call) {
  return list_dir_result(context, call).text;
}

// Systems report a refusal as either of two codes (EACCES or EPERM); both count as no access.
bool is_access_denied(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace kavrik
