/*
 * Answers read_file calls: it checks that the path exists and is not a folder, then takes one of
 * two routes by file extension. Images are base64-encoded and appended to a JSON queue file in the
 * launch folder. Text comes back whole or as a range of lines, cut to a character limit. Text
 * reads also update a record per file in the context, and its running totals decide when an answer
 * carries a hint or is cut harder.
 */
#include "kavrik_tools/tools/read_file_tool.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include <base/files.h>
#include <base/json.h>
#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/tools/file_tools.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChars = 6000;
constexpr const char* kPendingImagesName = ".qv_pending_images.json";
constexpr std::array<std::string_view, 6> kImageExtensions = {".png",  ".jpg", ".jpeg",
                                                              ".webp", ".gif", ".bmp"};

// Only the extension counts, in either ASCII case; the bytes are not looked at.
bool is_image_path(std::string_view path) {
  const std::string lower = base::asciiLower(path);
  return std::any_of(kImageExtensions.begin(), kImageExtensions.end(),
                     [&](std::string_view extension) { return lower.ends_with(extension); });
}

// A size that cannot be read becomes 0, so a text file then gets the lowest budget and an image
// still meets the limit given to base::readFile.
std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

std::string not_found_text(std::string_view path) {
  return "[not found: " + std::string(path) + "]";
}

// The division rounds down, so 25000000 bytes are shown as 23 MB. The limit of 20 is written into
// the text, so a change to kMaxImageBytes needs one here too.
std::string image_too_large_text(std::string_view path, std::uint64_t size) {
  return "[image too large: " + std::string(path) + " (" + std::to_string(size / 1048576) +
         " MB, limit 20 MB)]";
}

// An image over the limit fails the call; its text tells the model the
// size so that it can go on.
ToolResult read_image(ToolContext& context, std::string_view path) {
  const ResolvedPath where = resolve_in_allowed_dirs(context.workdir, context.workdir, path,
                                                     context.gate.policy().allowed_dirs);
  if (!where.inside) {
    return ToolResult::refused(RefusalKind::boundary,
                               "[blocked: path out of bounds (working-directory boundary guard)]");
  }
  // The file opened is the resolved path that passed the boundary test, while answers and the
  // queue entry keep the path as the call gave it.
  const fs::path image(where.resolved);
  const std::uint64_t size = size_or_zero(image);
  if (size > kMaxImageBytes) {
    return ToolResult::error(image_too_large_text(path, size));
  }
  // The limit is applied again because the file may have grown since its size was taken, or that
  // size may have come back as 0.
  const auto bytes = base::readFile(image, kMaxImageBytes);
  if (!bytes) {
    return bytes.error().code == "too_large" ? ToolResult::error(image_too_large_text(path, size))
                                             : ToolResult::error(not_found_text(path));
  }
  const auto queued = queue_pending_image(context.launch_dir, path, base64_encode(*bytes), size);
  if (!queued) {
    return ToolResult::error("[tool error: could not queue the image: " + queued.error() + "]");
  }
  const std::string kb = std::to_string(size / 1024);
  switch (*queued) {
    case ImageQueueResult::queued:
      return ToolResult::ok(
          "[image attached: " + std::string(path) + " (" + kb +
          " KB)] The image is loaded with this turn's request; you can describe it, read its "
          "text or analyse its content directly.");
    case ImageQueueResult::queue_full:
      return ToolResult::ok("[image queued: " + std::string(path) + " (" + kb +
                            " KB). The attachment queue is full (" +
                            std::to_string(kMaxPendingImages) +
                            " images); analyse the attached images first, then read the next "
                            "one.]");
    // Leaves the switch for the same answer that the size check above gives.
    case ImageQueueResult::too_large:
      break;
  }
  return ToolResult::error(image_too_large_text(path, size));
}

// Lines split at line feeds, a carriage return before a line feed dropped,
// no empty line after a final line feed.
std::vector<std::string_view> range_lines(std::string_view content) {
  // The views point into content, which must outlive them. "a\r\n\nb\r" gives "a", an empty line
  // and "b\r", since the last carriage return has no line feed after it.
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
  }
  return lines;
}

struct ReadPiece {
  std::string text;
  std::string footer;
};

ReadPiece range_piece(std::string_view content, const prepared::ReadFile& call) {
  const std::vector<std::string_view> lines = range_lines(content);
  const std::size_t count = lines.size();
  const std::size_t end =
      call.end_line && *call.end_line != 0 && *call.end_line <= count ? *call.end_line : count;
  const std::size_t first = call.start_line && *call.start_line != 0 ? *call.start_line - 1 : 0;
  const std::size_t begin = std::min(first, count);
  std::string text;
  for (std::size_t i = begin; first < end && i < end; ++i) {
    if (i > begin) {
      text += '\n';
    }
    text += lines[i];
  }
  return {truncate_chars(text, kReadChars),
          "\n[file has " + std::to_string(count) + " lines; read lines " +
              std::to_string(begin + 1) + "-" + std::to_string(end) +
              ". For other parts use read_file(start_line=.., end_line=..).]"};
}

ReadPiece whole_piece(std::string_view content) {
  ReadPiece piece{truncate_chars(content, kReadChars), ""};
  // Both sizes are in bytes, so multibyte text within the limit is not taken for cut text; the
  // footer then counts code points.
  if (piece.text.size() < content.size()) {
    // Without this a model takes the excerpt for the whole file, and a later
    // create_file of that text would cut the file short.
    piece.footer = "\n[showing the first " + std::to_string(kReadChars) + " of " +
                   std::to_string(base::codePointCount(content)) +
                   " characters; use start_line/end_line]";
  }
  return piece;
}

std::string over_budget_answer(const ToolContext& context, ReadRecord& record,
                               std::string_view path, std::uint64_t budget,
                               const ReadPiece& piece) {
  const CrawlLimits& limits = context.crawl_limits;
  const std::string p(path);
  std::string note;
  // The flag lives in the file's record, so the long notice appears once per file and later
  // answers get the short one.
  if (!record.noticed) {
    record.noticed = true;
    note = "[crawl-guard: '" + p + "' has been read " + std::to_string(record.bytes_read) +
           " bytes in total, over this file's budget of " + std::to_string(budget) + " (" +
           std::to_string(limits.factor) +
           "\u00d7 the file size). Reads are not refused, but each further read of this file "
           "returns at most " +
           std::to_string(limits.capped_chars) +
           " chars. To process this file efficiently, run a python script via run_bash that does "
           "the counting/searching/aggregating in one pass, e.g.:\n  python -c \"import "
           "collections; ls=open(r'" +
           p +
           "',encoding='utf-8').readlines(); print(collections.Counter(w for l in ls for w in "
           "l.split()).most_common(10))\"\nWrite the result to an output file and come back for "
           "specific details only when needed.]";
  } else {
    note = "[crawl-guard: reads of '" + p + "' are rate-limited (at most " +
           std::to_string(limits.capped_chars) + " chars per read, " +
           std::to_string(record.bytes_read) + "/" + std::to_string(budget) +
           " so far). A run_bash script can take it all in one go.]";
  }
  // The footer is added after the cut, so the tighter limit cannot remove the line or character
  // counts.
  return note + "\n" + truncate_chars(piece.text, limits.capped_chars) + piece.footer;
}

ToolResult read_text(ToolContext& context, const fs::path& resolved,
                     const prepared::ReadFile& call) {
  // The record is keyed by absolute path and held by reference, so the changes below carry over to
  // later reads made with the same context.
  ReadRecord& record = context.read_records[path_text(absolute_path(resolved))];
  // Counted before the read, so a failed attempt also moves the file towards its next hint, though
  // it adds no bytes.
  ++record.reads;
  const auto content = context.fs->read_text(resolved);
  if (!content) {
    return ToolResult::error(write_error_text(resolved, content.error()));
  }
  const bool range =
      (call.start_line && *call.start_line != 0) || (call.end_line && *call.end_line != 0);
  const ReadPiece piece = range ? range_piece(*content, call) : whole_piece(*content);
  // Adds the piece before the crawl limit shortens it, so an over-budget read raises the total by
  // more than may be returned.
  record.bytes_read += piece.text.size();
  const CrawlLimits& limits = context.crawl_limits;
  // The budget is the file size times the factor, held between floor and cap. With a floor of
  // 10000, a cap of 100000 and a factor of 3, files of 2000, 20000 and 50000 bytes get 10000,
  // 60000 and 100000.
  const std::uint64_t budget =
      std::min(limits.cap, std::max(limits.floor, size_or_zero(resolved) * limits.factor));
  // Tested before the hint, so an over-budget answer carries only the crawl notice. Reaching the
  // budget exactly is still within it.
  if (record.bytes_read > budget) {
    return ToolResult::ok(over_budget_answer(context, record, call.path, budget, piece));
  }
  const bool hint_read = std::find(limits.hint_reads.begin(), limits.hint_reads.end(),
                                   record.reads) != limits.hint_reads.end();
  // A file gets at most two hints, however many read numbers hint_reads holds.
  if (hint_read && record.hints < 2) {
    ++record.hints;
    return ToolResult::ok(
        "[hint: this is read number " + std::to_string(record.reads) + " of '" + call.path +
        "'. If you are counting/searching/aggregating, a python script via run_bash does it in "
        "one pass; ignore this hint if you are just re-reading.]\n" +
        piece.text + piece.footer);
  }
  return ToolResult::ok(piece.text + piece.footer);
}

}  // namespace

tl::expected<ImageQueueResult, std::string> queue_pending_image(const fs::path& launch_dir,
                                                                std::string_view path,
                                                                std::string_view data,
                                                                std::uint64_t size) {
  // The size is that of the image itself, not of the longer base64 text in data.
  if (size > kMaxImageBytes) {
    return ImageQueueResult::too_large;
  }
  const fs::path list_file = launch_dir / kPendingImagesName;
  // Stays an empty array when the list file is missing, unreadable or not a JSON array; the write
  // below then starts a new list.
  base::Json list = base::Json::array();
  if (const auto text = base::readFile(list_file)) {
    std::optional<base::Json> parsed = base::tryParseJson(*text);
    if (parsed && parsed->is_array()) {
      list = std::move(*parsed);
    }
  }
  // Tested before anything is added, so a full queue leaves the file as it was.
  if (list.size() >= kMaxPendingImages) {
    return ImageQueueResult::queue_full;
  }
  base::Json entry = base::Json::object();
  entry["path"] = std::string(path);
  entry["b64"] = std::string(data);
  list.push_back(std::move(entry));
  base::AtomicWriteOptions options;
  options.createParents = true;
  // The whole list is rewritten in one atomic step, so a reader sees either the old list or the
  // new one, not a half-written file.
  if (auto written = base::writeFileAtomic(list_file, base::dumpCompact(list), options); !written) {
    return tl::unexpected(written.error().message);
  }
  return ImageQueueResult::queued;
}

// Three bytes become four characters, and a short last group is padded: "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==".
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned casts a byte above 127 could be sign-extended and overwrite the bits of
    // its neighbours. "Man" packs to 0x4D616E, whose six-bit parts are 19, 22, 5 and 46.
    const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) {
    return out;
  }
  // Leftover bytes sit at the top of the group with zero bits below, so the shifts stay the same.
  // "Ma" is 0x4D6100 and gives 19, 22 and 4 before the padding.
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) {
    group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  }
  out += kAlphabet[(group >> 18) & 63];
  out += kAlphabet[(group >> 12) & 63];
  out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  out += '=';
  return out;
}

ToolResult read_file_result(ToolContext& context, const prepared::ReadFile& call) {
  const fs::path resolved = resolve_tool_path(context, call.path);
  std::error_code error;
  // Called only for its error, so that a denied path gets its own answer instead of passing for a
  // missing one.
  static_cast<void>(fs::symlink_status(resolved, error));
  if (error && is_access_denied(error)) {
    return ToolResult::error(no_access_text(resolved));
  }
  // This call follows links: a link to a folder gets the folder answer, and a dangling link counts
  // as not found.
  const fs::file_status status = fs::status(resolved, error);
  if (error || !fs::exists(status)) {
    return ToolResult::error(not_found_text(call.path));
  }
  if (fs::is_directory(status)) {
    return ToolResult::error("[not a file: " + call.path + " is a directory; use list_dir]");
  }
  // Comes after the folder test, so a folder named "shots.png" is not read as an image.
  if (is_image_path(call.path)) {
    return read_image(context, call.path);
  }
  return read_text(context, resolved, call);
}

std::string read_file_tool(ToolContext& context, const prepared::ReadFile& call) {
  return read_file_result(context, call).text;
}

}  // namespace kavrik
