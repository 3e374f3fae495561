/*
 * Turns a JSON hook file into a list of hooks, plus warnings and event names it does not know.
 * read_hook_file walks the top-level "hooks" object event by event and passes each array element
 * to add_entry, which settles the matcher once and hands it to add_hook for each hook found.
 * Everything gathers in one HookFileContents passed down by reference, so a bad piece is dropped
 * while its siblings are still read.
 */
#include "hooks/hook_file_reader.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/file_reading.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik::detail {
namespace {

// The position in this array is cast straight to HookEvent, so the order must follow the enum's
// values.
constexpr std::array<std::string_view, 4> kEventNames = {"sessionstart", "pretooluse",
                                                         "posttooluse", "stop"};

// Case is ignored: "PreToolUse" is lowered to "pretooluse" and found at index 1.
std::optional<HookEvent> event_named(std::string_view name) {
  std::string lower = base::asciiLower(name);
  for (std::size_t i = 0; i < kEventNames.size(); ++i) {
    if (lower == kEventNames[i]) {
      return static_cast<HookEvent>(i);
    }
  }
  return std::nullopt;
}

// Positive seconds, with nanosecond precision; anything else, or a value too
// large to hold, gives the 60-second default.
std::chrono::nanoseconds timeout_of(const base::Json& hook) {
  constexpr std::chrono::nanoseconds kDefault = std::chrono::seconds(60);
  auto it = hook.find("timeout");
  if (it == hook.end() || !it->is_number()) {
    return kDefault;
  }
  double seconds = it->get<double>();
  double nanoseconds = std::round(seconds * 1e9);
  // The negated comparisons also send NaN to the default. The upper bound sits just under the
  // int64_t maximum, about 9.22e18, beyond which the cast below would be undefined; 1.5 seconds
  // passes as 1500000000.
  if (!(seconds > 0) || !(nanoseconds < 9.2e18)) {
    return kDefault;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

void add_hook(const base::Json& object, HookEvent event, const std::optional<base::Regex>& matcher,
              const std::string& source, HookFileContents& out) {
  if (!object.is_object()) {
    return;
  }
  auto type = object.find("type");
  // A missing or non-string type counts as "command"; only a different string rules the hook out.
  if (type != object.end() && type->is_string() && type->get<std::string>() != "command") {
    return;
  }
  auto command = object.find("command");
  if (command == object.end() || !command->is_string()) {
    return;
  }
  out.hooks.push_back(
      Hook{event, matcher, command->get<std::string>(), timeout_of(object), source});
}

// The entry's matcher: none for a missing, blank or "*" one; the warning text
// when the pattern does not compile.
tl::expected<std::optional<base::Regex>, std::string> matcher_of(const base::Json& entry,
                                                                 const std::string& source) {
  auto it = entry.find("matcher");
  if (it == entry.end() || !it->is_string()) {
    return std::nullopt;
  }
  std::string_view text = trim_space(it->get_ref<const std::string&>());
  if (text.empty() || text == "*") {
    return std::nullopt;
  }
  // The group makes the anchors hold for the whole pattern: without it, "a|b" would become "^a|b$"
  // and match any text that starts with a.
  auto regex = base::Regex::compile(fmt::format("^(?:{})$", text), base::Regex::Mode::Unicode);
  if (!regex) {
    return tl::unexpected(fmt::format("hooks: {}: matcher {} is not a regex: {}", source,
                                      quote_text(text), regex.error().message));
  }
  return std::move(*regex);
}

void add_entry(const base::Json& entry, HookEvent event, const std::string& source,
               HookFileContents& out) {
  if (!entry.is_object()) {
    return;
  }
  auto matcher = matcher_of(entry, source);
  if (!matcher) {
    out.warnings.push_back(std::move(matcher.error()));
    return;
  }
  auto hooks = entry.find("hooks");
  // Without a "hooks" array the entry is itself read as a single hook, with its command beside the
  // matcher.
  if (hooks == entry.end() || !hooks->is_array()) {
    add_hook(entry, event, *matcher, source, out);
    return;
  }
  for (const base::Json& hook : *hooks) {
    add_hook(hook, event, *matcher, source, out);
  }
}

}  // namespace

HookFileContents read_hook_file(const std::filesystem::path& path) {
  HookFileContents out;
  auto bytes = read_file_bytes(path);
  // An unreadable file or invalid UTF-8 gives an empty result without a warning, unlike malformed
  // JSON below.
  if (!bytes || !base::isValidUtf8(*bytes)) {
    return out;
  }
  const std::string source = path.string();
  auto parsed = parse_json_text(*bytes);
  if (!parsed) {
    out.warnings.push_back(
        fmt::format("hooks: {} is not JSON: {}", source, KernelError::format(parsed.error())));
    return out;
  }
  if (!parsed->is_object()) {
    return out;
  }
  auto events = parsed->find("hooks");
  if (events == parsed->end() || !events->is_object()) {
    return out;
  }
  for (const auto& [name, entries] : events->items()) {
    std::optional<HookEvent> event = event_named(name);
    if (!event) {
      // The name is kept as the file spells it, and its entries are not looked at.
      out.unknown_events.push_back(name);
      continue;
    }
    if (!entries.is_array()) {
      continue;
    }
    for (const base::Json& entry : entries) {
      add_entry(entry, *event, source, out);
    }
  }
  return out;
}

}  // namespace kavrik::detail
