// scan_leaked_tool_calls: the forms in which models write tool calls as text.
#include <algorithm>
#include <array>

#include <base/text.h>

#include "guards/native_value.h"
#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

using base::Json;

constexpr std::string_view kTagOpen = "<tool_call>";
constexpr std::string_view kTagClose = "</tool_call>";
constexpr std::string_view kFence = "```";
constexpr std::string_view kChannelOpen = "<|channel>";
constexpr std::string_view kChannelClose = "<channel|>";
// native_calls requires at least one of these somewhere in the reply, so "call:name{" in ordinary
// prose is not enough by itself.
constexpr std::array<std::string_view, 5> kNativeSigns = {
    kNativeQuoteMark, "<|tool_call>", "<tool_call|>", kChannelOpen, kChannelClose};

// The character before "call:" may not be a letter, digit or underscore, which rules out
// "recall:x{". The match ends with the opening brace, and native_calls relies on that to find
// where the value starts.
const base::Regex& native_call_head() {
  static const base::Regex pattern =
      detail::unicode_regex(R"((?:^|[^A-Za-z0-9_])call:([A-Za-z_][A-Za-z0-9_.\-]*)\s*\{)");
  return pattern;
}

// The single-argument form
//   (?s)\b(name)[\({]\s*(key)\s*:\s*<\|"\|>(.*?)<\|"\|>\s*[\)}]
// is matched in two parts, its head and its closing quote mark, so that a
// reply with many unclosed heads is still read in one pass.
const base::Regex& single_argument_head() {
  // The head ends just behind the opening quote mark, so its end is the first byte of the value.
  static const base::Regex pattern = detail::unicode_regex(
      R"re((?s)\b([a-zA-Z_][a-zA-Z0-9_.]*)[\({]\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*:\s*<\|"\|>)re");
  return pattern;
}

const base::Regex& single_argument_close() {
  static const base::Regex pattern = detail::unicode_regex(R"re(<\|"\|>\s*[\)}])re");
  return pattern;
}

// Anchored at both ends with a greedy middle that also spans line breaks, so the last parenthesis
// closes the call and the arguments may contain parentheses themselves.
const base::Regex& call_notation() {
  static const base::Regex pattern =
      detail::unicode_regex(R"((?s)^([a-zA-Z_][a-zA-Z0-9_.]*)\s*\((.*)\)$)");
  return pattern;
}

// One keyword argument and the gap (blanks and commas) before it, anchored
// with \G: each match must begin exactly where the previous one ended.
const base::Regex& keyword_argument() {
  static const base::Regex pattern = detail::unicode_regex(
      R"re(\G[ \t\n\r\f,]*(?s)([a-zA-Z_][a-zA-Z0-9_]*)\s*=\s*(<\|"\|>.*?<\|"\|>|"[^"]*"|'[^']*'|-?\d+(?:\.\d+)?|true|false|null))re");
  return pattern;
}

// The text between the first opener and the closer after it, trimmed, as
// the lazy patterns "(?s)<tool_call>\s*(.*?)\s*</tool_call>" and
// "(?s)```(?:json|tool)?\s*(.*?)\s*```" find it; searched without a regular
// expression so that unclosed openers cost one pass.
std::optional<std::string_view> between(std::string_view text, std::string_view open,
                                        std::string_view close, bool fence) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  // The closer is searched from here on. For a fence the opener and the closer are the same text,
  // and an earlier start would find the opener again.
  std::size_t body = start + open.size();
  if (fence) {
    const std::string_view rest = text.substr(body);
    // Both language words have four letters. For "```json {} ```" the body then starts at the
    // blank, and trimming leaves "{}".
    if (rest.starts_with("json") || rest.starts_with("tool")) body += 4;
  }
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_space(text.substr(body, end - body));
}

// Looks at the first character only; whether the text really is JSON is settled by the parser in
// json_calls.
bool begins_json(std::string_view text) { return text.starts_with('{') || text.starts_with('['); }

void add_json_call(const Json& element, std::vector<LeakedCall>& calls) {
  if (!element.is_object()) return;
  // The explicit form. A name that is not a string becomes empty, and arguments that are not an
  // object become {}, so the call is still reported.
  if (element.contains("name") && element.contains("arguments")) {
    const Json& name = element["name"];
    const Json& arguments = element["arguments"];
    calls.push_back(LeakedCall{name.is_string() ? name.get<std::string>() : std::string(),
                               arguments.is_object() ? arguments : Json::object()});
    return;
  }
  // The short form, in which the only key is the tool name: {"read_file": {"path": "a"}} gives the
  // call read_file with the argument path.
  if (element.size() == 1 && element.begin().value().is_object()) {
    calls.push_back(LeakedCall{element.begin().key(), element.begin().value()});
  }
}

// Text that does not parse gives an empty list, which lets the scan go on to the other forms. In
// an array each element is judged by itself, and unsuitable ones are skipped.
std::vector<LeakedCall> json_calls(std::string_view text) {
  std::vector<LeakedCall> calls;
  if (!begins_json(text)) return calls;
  const std::optional<Json> document = base::tryParseJson(text);
  if (!document) return calls;
  if (!document->is_array()) {
    add_json_call(*document, calls);
    return calls;
  }
  for (const Json& element : *document) add_json_call(element, calls);
  return calls;
}

// Every "<|channel>...<channel|>" block replaced by one blank.
std::string blank_channel_blocks(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  while (true) {
    const std::size_t open = text.find(kChannelOpen, copied);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(kChannelClose, open + kChannelOpen.size());
    // Without a closer the rest, opener included, is copied as it stands.
    if (close == std::string_view::npos) break;
    out.append(text.substr(copied, open - copied));
    // The blank keeps the texts on both sides apart: "a<|channel>x<channel|>b" becomes "a b". It
    // also provides the separator that native_call_head needs before "call:".
    out += ' ';
    copied = close + kChannelClose.size();
  }
  out.append(text.substr(copied));
  return out;
}

// A dotted name is accepted without a lookup; any other must be the name of a built-in tool.
bool callable_name(std::string_view name, const ToolNamePredicate& is_builtin_tool_name) {
  return name.find('.') != std::string_view::npos || is_builtin_tool_name(name);
}

std::vector<LeakedCall> native_calls(std::string_view text,
                                     const ToolNamePredicate& is_builtin_tool_name) {
  std::vector<LeakedCall> calls;
  // Tested on the original text, because the channel marks are signs themselves and are gone once
  // their blocks are blanked.
  const bool signed_native = std::any_of(
      kNativeSigns.begin(), kNativeSigns.end(),
      [text](std::string_view sign) { return text.find(sign) != std::string_view::npos; });
  if (!signed_native) return calls;
  const std::string blanked = blank_channel_blocks(text);
  auto heads = native_call_head().findAll(blanked);
  if (!heads) return calls;
  for (const base::RegexMatch& head : *heads) {
    const std::string_view name = head.str(1);
    if (!callable_name(name, is_builtin_tool_name)) continue;
    // Steps back onto the opening brace, where read_native_value begins. If it gives no object,
    // only this head is skipped and later ones are still tried.
    std::size_t pos = head.end() - 1;
    std::optional<Json> body = read_native_value(blanked, pos);
    if (!body || !body->is_object()) continue;
    calls.push_back(LeakedCall{std::string(name), std::move(*body)});
  }
  return calls;
}

std::vector<LeakedCall> single_argument_calls(std::string_view text) {
  std::vector<LeakedCall> calls;
  if (text.find(kNativeQuoteMark) == std::string_view::npos) return calls;
  // Closers are collected first: if there are none, no head can be completed and the second search
  // is spared.
  auto closes = single_argument_close().findAll(text);
  if (!closes || closes->empty()) return calls;
  auto heads = single_argument_head().findAll(text);
  if (!heads) return calls;
  // A head holds no ")" or "}", so none straddles the end of a whole match:
  // the heads left after one are those a fresh search from its end finds.
  std::size_t pos = 0;
  for (const base::RegexMatch& head : *heads) {
    // A head that begins inside the previous call is part of that call's value, not a call of its
    // own.
    if (head.begin() < pos) continue;
    const std::size_t body = head.end();
    // The matches are in text order, so a binary search finds the first closer at or behind the
    // value's start. In say(text:<|"|>hi<|"|>) the value starts at 14 and the closer at 16, which
    // gives "hi" and moves pos to 22.
    const auto close = std::lower_bound(
        closes->begin(), closes->end(), body,
        [](const base::RegexMatch& match, std::size_t at) { return match.begin() < at; });
    // Every later head starts its value further on, so none can close either.
    if (close == closes->end()) break;
    Json arguments = Json::object();
    arguments[std::string(head.str(2))] =
        std::string(trim_space(text.substr(body, close->begin() - body)));
    calls.push_back(LeakedCall{std::string(head.str(1)), std::move(arguments)});
    pos = close->end();
  }
  return calls;
}

// Expects a value matched by keyword_argument. That pattern guarantees both quotes of a quoted
// value, so taking two from the size cannot underflow. Numbers, true, false and null go through
// native_scalar, and null stands in for what it cannot read.
Json keyword_value(std::string_view value) {
  if (value.starts_with(kNativeQuoteMark)) {
    value.remove_prefix(kNativeQuoteMark.size());
    if (value.size() > 4 && value.ends_with(kNativeQuoteMark)) {
      value.remove_suffix(kNativeQuoteMark.size());
    }
    return Json(std::string(value));
  }
  if (value.starts_with('"') || value.starts_with('\'')) {
    return Json(std::string(value.substr(1, value.size() - 2)));
  }
  return native_scalar(value).value_or(Json(nullptr));
}

std::optional<Json> keyword_arguments(std::string_view text) {
  // The pattern allows commas in the gap before an argument, so a leading comma would otherwise be
  // swallowed unnoticed.
  if (text.starts_with(',')) return std::nullopt;
  auto found = keyword_argument().findAll(text);
  if (!found) return std::nullopt;
  Json arguments = Json::object();
  std::size_t end = 0;
  for (const base::RegexMatch& match : *found) {
    // When a key is repeated, the last value replaces the earlier one.
    arguments[std::string(match.str(1))] = keyword_value(match.str(2));
    end = match.end();
  }
  // Only blanks and commas may follow the last argument. In "a=1, b" the matches end at 3 and the
  // gap at 5, but the size is 6, so the whole list is refused. Text without any match leaves end
  // at 0 and is refused too.
  constexpr std::string_view kGap = " \t\n\r\f,";
  while (end < text.size() && kGap.find(text[end]) != std::string_view::npos) ++end;
  if (end != text.size()) return std::nullopt;
  return arguments;
}

// The whole text must be a single call. "f(a=1) g(b=2)" matches the outer shape with the arguments
// "a=1) g(b=2", which keyword_arguments then refuses.
std::vector<LeakedCall> notation_calls(std::string_view text,
                                       const ToolNamePredicate& is_builtin_tool_name) {
  if (!text.ends_with(')')) return {};
  auto found = call_notation().search(text);
  if (!found || !*found) return {};
  const std::string_view name = (*found)->str(1);
  if (!callable_name(name, is_builtin_tool_name)) return {};
  const std::string_view argument_text = trim_space((*found)->str(2));
  // Empty parentheses are a valid call without arguments, whereas an unreadable list means no call
  // at all.
  std::optional<Json> arguments =
      argument_text.empty() ? Json::object() : keyword_arguments(argument_text);
  if (!arguments) return {};
  return {LeakedCall{std::string(name), std::move(*arguments)}};
}

}  // namespace

// Tries JSON, native, single-argument and keyword notation in that order and returns the calls of
// the first form that yields any, so the forms are not mixed. The flag in the result is true only
// for native calls.
std::optional<LeakScan> scan_leaked_tool_calls(std::string_view reply,
                                               const ToolNamePredicate& is_builtin_tool_name) {
  // The patterns read UTF-8; a reply with broken bytes is read repaired.
  std::string repaired;
  std::string_view text = reply;
  if (!base::isValidUtf8(reply)) {
    repaired = base::repairUtf8(reply);
    text = repaired;
  }
  std::string_view t = trim_space(text);
  // Text that already begins like JSON is not unwrapped, so a tag or fence inside one of its
  // strings cannot cut it short. Otherwise a tag goes before a fence, and an unclosed one leaves
  // the text whole.
  if (!begins_json(t)) {
    if (t.find(kTagOpen) != std::string_view::npos) {
      t = between(t, kTagOpen, kTagClose, false).value_or(t);
    } else if (t.find(kFence) != std::string_view::npos) {
      t = between(t, kFence, kFence, true).value_or(t);
    }
  }
  if (auto calls = json_calls(t); !calls.empty()) return LeakScan{std::move(calls), false};
  // Reads the whole reply, not the unwrapped part, so native calls outside a tag or fence are
  // found as well.
  if (auto calls = native_calls(text, is_builtin_tool_name); !calls.empty()) {
    return LeakScan{std::move(calls), true};
  }
  if (auto calls = single_argument_calls(t); !calls.empty()) {
    return LeakScan{std::move(calls), false};
  }
  if (auto calls = notation_calls(t, is_builtin_tool_name); !calls.empty()) {
    return LeakScan{std::move(calls), false};
  }
  return std::nullopt;
}

}  // namespace kavrik
