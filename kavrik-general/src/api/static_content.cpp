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
std::string_view web_index_html_policy();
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
std::string_view builtin_web_index_policy() { return assets::web_index_html_policy(); }

Reply serve_web_index(const EnvLookup& env) {
  Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  auto path = env("KAVRIK_WEB_INDEX");
  if (!path) path = env("DOVRIN_WEB_INDEX");
  std::optional<std::string> page;
  if (path) page = read_whole_file(*path);
  // No other site may frame the page. The built-in page runs nothing but its
  // own inline script and style and talks only to this server, so text that
  // reaches it from a model or a session file cannot load or run anything;
  // an override file is the user's own page and keeps its freedom otherwise.
  if (page) {
    reply.body = std::move(*page);
    reply.set_header("Content-Security-Policy", std::string(kOverridePagePolicy));
  } else {
    reply.body = std::string(builtin_web_index());
    reply.set_header("Content-Security-Policy", std::string(builtin_web_index_policy()));
  }
  reply.set_header("X-Frame-Options", "DENY");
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
