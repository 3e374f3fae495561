/*
 * Converts between the protocol's JSON and the host's own types, for MCP servers, prompt images
 * and notices. Server members of the wrong type are skipped instead of reported, so a malformed
 * entry does not spoil the rest of the list. Images are reduced to bare base64 with an estimated
 * size, which describe_prompt_image later turns into a short text. The functions share no state
 * and can be called in any order.
 */
#include "kavrik_coding/acp_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik::coding {
namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::string_view kFileScheme = "file://";
constexpr std::uint64_t kMebibyte = 1048576;

// The pointer leads into the object itself and is valid only as long as that object is unchanged.
const std::string* member_text(const base::Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// A list of {"name", "value"} pairs as a map; the last of a name wins.
std::map<std::string, std::string> pair_map(const base::Json& object, std::string_view key) {
  std::map<std::string, std::string> map;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return map;
  for (const base::Json& pair : *found) {
    if (!pair.is_object()) continue;
    const std::string* name = member_text(pair, "name");
    const std::string* value = member_text(pair, "value");
    if (name && value) map.insert_or_assign(*name, *value);
  }
  return map;
}

// An HTTP or SSE server names its transport in "type"; a stdio server has
// none.
bool is_remote_server(const base::Json& server) {
  // A "type" text decides alone, so an entry with type "stdio" and a url is not remote. The url is
  // consulted only when no such text is present.
  if (const std::string* type = member_text(server, "type")) {
    return *type == "http" || *type == "sse";
  }
  return member_text(server, "url") != nullptr;
}

ServerConfig server_from_acp(const base::Json& server) {
  ServerConfig config;
  // Fills either the url and headers or the command, args and env, never members of both groups.
  if (is_remote_server(server)) {
    if (const std::string* url = member_text(server, "url")) config.url = *url;
    config.headers = pair_map(server, "headers");
    return config;
  }
  if (const std::string* command = member_text(server, "command")) config.command = *command;
  const auto args = server.find("args");
  if (args != server.end() && args->is_array()) {
    for (const base::Json& arg : *args) {
      // Arguments that are no text are left out and the later ones move up: "-v", 3, "x" becomes
      // "-v", "x".
      if (arg.is_string()) config.args.push_back(arg.get<std::string>());
    }
  }
  config.env = pair_map(server, "env");
  return config;
}

// The payload of a data URI, or the whole text.
std::string_view strip_data_uri(std::string_view text) {
  // "data:image/png;base64,AAAA" becomes "AAAA"; a text without the prefix is taken as bare base64
  // already.
  if (text.size() < 5 || !text.starts_with(kDataPrefix)) return text;
  const std::string_view rest = text.substr(kDataPrefix.size());
  const std::size_t marker = rest.find(kBase64Marker);
  // A data URI that is not marked as base64 comes back whole, prefix included.
  if (marker == std::string_view::npos) return text;
  return rest.substr(marker + kBase64Marker.size());
}

bool is_payload_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Four base64 characters carry three bytes, less one for each "=" at the end: 8 characters ending
// in "==" give 6 - 2 = 4. The division comes first, so an incomplete last group adds nothing.
std::uint64_t approx_decoded_bytes(std::string_view data) {
  const std::size_t kept = data.find_last_not_of('=');
  // In a text that is empty or made of "=" alone the search finds nothing, and the whole length
  // counts as padding.
  const std::uint64_t padding =
      kept == std::string_view::npos ? data.size() : data.size() - kept - 1;
  const std::uint64_t whole = data.size() / 4 * 3;
  // The values are unsigned, so a plain subtraction would wrap around: "====" has 3 - 4 and must
  // give 0.
  return whole > padding ? whole - padding : 0;
}

}  // namespace

McpServers mcp_servers_from_acp(const base::Json& servers) {
  McpServers map;
  if (!servers.is_array()) return map;
  for (const base::Json& server : servers) {
    if (!server.is_object()) continue;
    const std::string* name = member_text(server, "name");
    if (!name) continue;
    // The last entry of a name replaces the earlier ones, while entries without a name are skipped
    // above.
    map.insert_or_assign(*name, server_from_acp(server));
  }
  return map;
}

PromptImage make_prompt_image(std::uint32_t number, std::string mime_type, std::string_view data,
                              std::optional<std::string_view> uri) {
  PromptImage image;
  image.mime_type = std::move(mime_type);
  image.number = number;
  // Trimmed first, because strip_data_uri looks for the prefix at the very start.
  const std::string_view payload = strip_data_uri(trim_space(data));
  image.data.reserve(payload.size());
  std::copy_if(payload.begin(), payload.end(), std::back_inserter(image.data),
               [](char c) { return !is_payload_blank(c); });
  // Measured after the blanks are gone, since line breaks inside the base64 would raise the
  // estimate.
  image.approx_bytes = approx_decoded_bytes(image.data);
  if (uri) {
    image.path =
        std::string(uri->starts_with(kFileScheme) ? uri->substr(kFileScheme.size()) : *uri);
  }
  return image;
}

std::string describe_prompt_image(const PromptImage& image) {
  const std::uint64_t bytes = image.approx_bytes;
  // Kilobytes are rounded up, so 1 byte reads "1 KB" and 1025 bytes "2 KB". From 1048576 bytes on
  // the size has one decimal: 1572864 reads "1.5 MB".
  std::string size =
      bytes < kMebibyte
          ? fmt::format("{} KB", (bytes + 1023) / 1024)
          : fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMebibyte));
  std::string text = fmt::format("{}, {}", image.mime_type, size);
  if (image.path) text += ", " + *image.path;
  return text;
}

base::Json notice_from_text(std::string_view text) {
  // Splits after the first sentence: "Engine offline. Try later." gets the title "Engine offline"
  // and the description "Try later.". A dot without a space behind it, as in "v1.2", does not
  // split.
  const std::size_t stop = text.find(". ");
  std::string_view title = stop == std::string_view::npos ? text : text.substr(0, stop);
  while (title.ends_with('.')) title.remove_suffix(1);
  base::Json notice = base::Json::object();
  notice["sessionUpdate"] = "notice";
  notice["severity"] = "info";
  notice["title"] = std::string(title);
  // A text that ends right after ". " gets no description member instead of an empty one.
  if (stop != std::string_view::npos && stop + 2 < text.size()) {
    notice["description"] = std::string(text.substr(stop + 2));
  }
  return notice;
}

}  // namespace kavrik::coding
