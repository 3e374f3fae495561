/*
 * Turns the host app's tool list into prompt text and finds which of those tools a message
 * mentions. The wording of the note depends on whether the definitions were inlined. Matching
 * reduces both the message and the tool names to lower-case words with single spaces between them,
 * then looks for whole-word runs. A separate check judges from a tool's name alone whether it
 * looks like one that writes.
 */
#include "kavrik_tools/tools/host_tools.h"

#include <algorithm>
#include <array>

#include <base/icu_library.h>
#include <base/text.h>

#include "kavrik_conversation/text/utf8_walk.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 12> kWritingPrefixes = {
    "create_",   "write_", "render_", "export_",  "update_", "save_",
    "generate_", "build_", "insert_", "convert_", "import_", "add_"};

std::string items_text(const HostTools& tools) {
  std::string items;
  // Names and labels are parallel lists; the shorter one bounds the loop, so neither is read past
  // its end.
  const std::size_t count = std::min(tools.names.size(), tools.labels.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!items.empty()) items += ", ";
    items += tools.names[i] + " (" + tools.labels[i] + ")";
  }
  return items;
}

// The caller pads the text with a space at both ends. The spaces make matches stop at word
// borders: "run report" is not found in " rerun report ".
bool contains_words(std::string_view padded_text, std::string_view words) {
  return padded_text.find(" " + std::string(words) + " ") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> host_tools_note(const HostTools& tools) {
  if (tools.names.empty()) return std::nullopt;
  const std::string items = items_text(tools);
  if (tools.inlined) {
    return "HOST TOOLS: the app you are running in gave you its own tools: " + items +
           ". They are in your tool list: call them directly (no enable_tools) whenever the user "
           "asks for one of the app's automations, by its name or in their own words, or asks "
           "what one returned. Report what the tool returned.";
  }
  return "HOST TOOLS: the app you are running in has its own tools: " + items +
         ". To run one, call mcp_call with server and tool (the parts before and after the dot) "
         "and its arguments, whenever the user asks for one of the app's automations, by its "
         "name or in their own words, or asks what one returned.";
}

std::string mention_words(std::string_view text) {
  const std::string lower = base::toLower(text);
  std::string out;
  bool in_word = false;
  for (std::size_t pos = 0; pos < lower.size();) {
    const detail::Utf8Char c = detail::utf8_char_at(lower, pos);
    const bool word_char = c.valid && base::isLetterOrDigit(c.code_point);
    if (word_char) {
      // The space is written only when a further word starts, so "Daily -- Report!" becomes "daily
      // report" with nothing trailing.
      if (!in_word && !out.empty()) out += ' ';
      out.append(lower, pos, c.length);
    }
    in_word = word_char;
    pos += c.length;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> find_host_mentions(const HostTools& tools,
                                                                    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> mentioned;
  const std::string padded = " " + mention_words(text) + " ";
  const std::size_t count = std::min(tools.names.size(), tools.labels.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string label = mention_words(tools.labels[i]);
    // A one-word label could turn up in ordinary speech, so only labels of two or more words
    // count. Such a tool can still be found by its full name, "app.make_pdf" being matched as "app
    // make pdf".
    const bool by_label = label.find(' ') != std::string::npos && contains_words(padded, label);
    if (by_label || contains_words(padded, mention_words(tools.names[i]))) {
      mentioned.emplace_back(tools.names[i], tools.labels[i]);
    }
  }
  return mentioned;
}

bool is_write_like_tool(std::string_view name) {
  const std::size_t dot = name.find('.');
  // A name without a dot is never write-like; "docs.create_page" is tested as "create_page".
  if (dot == std::string_view::npos) return false;
  const std::string_view tool = name.substr(dot + 1);
  return std::any_of(kWritingPrefixes.begin(), kWritingPrefixes.end(),
                     [tool](std::string_view prefix) { return tool.starts_with(prefix); });
}

}  // namespace kavrik
