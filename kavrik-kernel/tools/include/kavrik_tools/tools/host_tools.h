#pragma once
// Host tools: the MCP tools that an application running kavrik gives it of
// its own (an application's automations, for instance). This header holds
// the texts that tell the model about them: the HOST TOOLS paragraph of the
// system prompt, the search for host tools that a user message names, and
// the test by which a call of an MCP tool with a writing name counts as
// progress.
//
// Threading: plain values and pure functions, safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>

namespace kavrik {

// The host tools of one turn.
struct HostTools {
  // "{server}.{tool}".
  std::vector<std::string> names;
  // The tool's title, else its tool name with "_" and "-" as blanks.
  std::vector<std::string> labels;
  // The function-tool definitions offered to the model one by one.
  std::vector<base::Json> definitions;
  // True when every host tool is offered directly; false when they are
  // reached through mcp_call.
  bool inlined = false;
};

// The HOST TOOLS paragraph, or nullopt without host tools. Names every host
// tool, also those beyond the cap.
std::optional<std::string> host_tools_note(const HostTools& tools);

// Lower-cased (full Unicode), split at every character that is not a letter
// or digit of any script, the words joined by single blanks.
std::string mention_words(std::string_view text);

// The (name, label) pairs of the host tools the text mentions, in the host
// tools' order: a label of two words or more by its words, otherwise the
// whole name (server and tool) by its words.
std::vector<std::pair<std::string, std::string>> find_host_mentions(const HostTools& tools,
                                                                    std::string_view text);

// True when the part after the first "." begins with a writing prefix
// ("create_", "write_", "export_", ...). A name without a dot never is.
bool is_write_like_tool(std::string_view name);

}  // namespace kavrik
