#pragma once
// Conversions between the records an ACP client sends and the agent's own:
// the MCP servers named by session/new and session/load become the agent's
// server map; an image of a prompt becomes a PromptImage with its payload
// cleaned and its size estimated, and gets a one-line description; a plain
// text becomes a "notice" session update.
//
// Threading: pure functions of their arguments, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>

#include "kavrik_tools/mcp/mcp_files.h"

namespace kavrik::coding {

// One image taken from a prompt.
struct PromptImage {
  // The block's MIME type, unchanged.
  std::string mime_type;
  // The base64 payload without a data-URI prefix and without ASCII blanks.
  std::string data;
  // The block's URI without a leading "file://"; absent without a URI.
  std::optional<std::string> path;
  // The image's place among the prompt's images, from 1.
  std::uint32_t number = 0;
  // The decoded size estimated from `data`.
  std::uint64_t approx_bytes = 0;

  bool operator==(const PromptImage&) const = default;
};

// The servers of a session request's "mcpServers" list, by name: a stdio
// server's command, args and env; an HTTP or SSE server's url and headers.
// A later server or pair of the same name replaces an earlier one. Entries
// that are not objects or have no text "name" are skipped, as are members
// of the wrong type; anything but a list gives the empty map.
McpServers mcp_servers_from_acp(const base::Json& servers);

// The image of a prompt's image block (or embedded image resource): the
// data trimmed, a "data:...;base64," prefix dropped, ASCII blanks removed;
// the size as a quarter of its length times 3 less the "=" padding; the
// URI without "file://" as the path.
PromptImage make_prompt_image(std::uint32_t number, std::string mime_type, std::string_view data,
                              std::optional<std::string_view> uri);

// "<mime type>, <size>[, <path>]": the size in KB rounded up below 1 MiB,
// else in MB with one decimal.
std::string describe_prompt_image(const PromptImage& image);

// An "info" notice update: the title is the text before the first ". "
// with trailing full stops removed; the description what follows it, when
// anything does.
base::Json notice_from_text(std::string_view text);

}  // namespace kavrik::coding
