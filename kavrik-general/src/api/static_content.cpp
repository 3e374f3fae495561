#include "kavrik_general/api/static_content.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kavrik::general {
namespace assets {
// Defined in the source the build generates from assets/.
std::string_view web_index_html();
std::string_view logo_png();
}  // namespace assets

namespace {

std::optional<std::string> read_whole_file(const std::string& path) {
  std::error_code error;
  if (path.empty() || std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::string_view builtin_web_index() { return assets::web_index_html(); }
std::string_view builtin_logo() { return assets::logo_png(); }

Reply serve_web_index(const EnvLookup& env) {
  Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  auto path = env("KAVRIK_WEB_INDEX");
  if (!path) path = env("DOVRIN_WEB_INDEX");
  std::optional<std::string> page;
  if (path) page = read_whole_file(*path);
  reply.body = page ? std::move(*page) : std::string(builtin_web_index());
  return no_store(std::move(reply));
}

Reply serve_logo() {
  Reply reply;
  reply.content_type = "image/png";
  reply.static_body = builtin_logo();
  reply.set_header("Cache-Control", "public, max-age=86400");
  return reply;
}

}  // namespace kavrik::general
