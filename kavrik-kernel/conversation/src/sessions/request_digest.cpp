/*
 * Reduces a model request to a small digest and explains how one request differs from the one
 * before. Tools and messages are hashed from their JSON text, with short excerpts kept for people
 * to read. A digest can be saved as JSON next to the session, read back later and compared with
 * the next request's. RequestDigestCache does the same work across a run of requests, and hashes
 * again only what changed since its previous call.
 */
#include "kavrik_conversation/sessions/request_digest.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <base/files.h>
#include <base/json_sink.h>
#include <base/sha1.h>
#include <base/text.h>
#include <base/text_walk.h>
#include <fmt/format.h>

#include "kavrik_conversation/sessions/json_file.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "sessions/session_paths.h"

namespace kavrik {
namespace {

constexpr std::size_t kDigestExcerptChars = 80;
// The first 8 of SHA-1's 20 bytes, which gives 16 hex digits.
constexpr std::size_t kShortHashBytes = 8;
constexpr std::size_t kPromptContextChars = 60;
constexpr std::size_t kPromptExcerptChars = 120;

// Up to `count` characters from character `from` on, line feeds as "⏎".
std::string prompt_excerpt(std::string_view text, std::size_t from, std::size_t count) {
  // Positions are counted in characters, so the byte offset has to be found by walking; a start
  // beyond the end gives an empty excerpt.
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < from && at < text.size(); ++skipped) {
    at += base::utf8CharAt(text, at).length;
  }
  std::string excerpt;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    const std::size_t length = base::utf8CharAt(text, at).length;
    if (text[at] == '\n') {
      excerpt += "\u23CE";
    } else {
      excerpt.append(text.substr(at, length));
    }
    at += length;
  }
  return excerpt;
}

std::string short_hex(const base::Sha1Digest& digest) {
  std::string hex;
  hex.reserve(kShortHashBytes * 2);
  for (std::size_t i = 0; i < kShortHashBytes; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Hands JSON text to a SHA-1 stream while it is written. Short pieces are
// gathered first, so that the hash sees few, large updates; long ones (a
// message's text, a base64 image) go to the hash straight from the message.
class DigestSink final : public base::JsonSink {
 public:
  explicit DigestSink(base::Sha1Stream& stream) : stream_(stream) {}

  void write(std::string_view piece) override {
    if (piece.size() >= kDirectBytes) {
      // The gathered bytes come before this piece in the text, so they must reach the hash first.
      flush();
      stream_.update(piece);
      return;
    }
    pending_.append(piece);
    if (pending_.size() >= kPendingBytes) flush();
  }

  // One sink serves many texts in turn, which relies on the stream being ready for a new text once
  // it is finished.
  std::string finish() {
    flush();
    return short_hex(stream_.finish());
  }

  // Throws away a text that was given up halfway. Both the gathered bytes and the stream's state
  // must go, or they would be mixed into the next text's hash.
  void discard() {
    pending_.clear();
    static_cast<void>(stream_.finish());
  }

 private:
  static constexpr std::size_t kDirectBytes = 512;
  // A flush happens once this size is reached, so the buffer holds at most 8191 + 511 = 8702
  // bytes.
  static constexpr std::size_t kPendingBytes = 8192;

  void flush() {
    stream_.update(pending_);
    pending_.clear();
  }

  base::Sha1Stream& stream_;
  std::string pending_;
};

// The digest of one message's wire form; a message that cannot be written
// hashes as the empty text. The text is hashed while it is written; a
// message with text that is not valid UTF-8 (which the writer replaces) is
// written whole first.
std::string message_hash(DigestSink& sink, const Message& message) {
  if (write_message_json(sink, message)) return sink.finish();
  sink.discard();
  try {
    return short_hash(base::dumpCompact(message_to_json(message)));
  } catch (const std::exception&) {
    // A message that cannot be written must not stop the whole digest. Two such messages get the
    // same hash and so compare as unchanged.
    return short_hash({});
  }
}

// The digest of the tool list as one compact JSON array.
std::string tool_list_hash(DigestSink& sink, const std::vector<base::Json>& tools) {
  bool written = true;
  // Brackets and commas are written by hand so that the bytes equal those of the whole array
  // dumped at once; the fallback below must give hashes of the same kind.
  sink.write("[");
  for (std::size_t i = 0; i < tools.size() && written; ++i) {
    if (i > 0) sink.write(",");
    written = base::writeJsonCompact(sink, tools[i]);
  }
  sink.write("]");
  if (written) return sink.finish();
  sink.discard();
  base::Json list = base::Json::array();
  for (const base::Json& tool : tools) list.push_back(tool);
  return short_hash(base::dumpCompact(list));
}

std::optional<std::string> digest_string_member(const base::Json& object, const char* key) {
  const auto value = object.find(key);
  if (value == object.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Tools without a function object or a string name are skipped, so there may be fewer names than
// tools. The tool list's hash still covers them.
std::vector<std::string> tool_names(const std::vector<base::Json>& tools) {
  std::vector<std::string> names;
  for (const base::Json& tool : tools) {
    const auto function = tool.is_object() ? tool.find("function") : tool.end();
    if (function == tool.end() || !function->is_object()) continue;
    if (auto name = digest_string_member(*function, "name")) names.push_back(std::move(*name));
  }
  return names;
}

// The digest of one message: its wire form, its text and its excerpt.
MessageDigest message_digest(DigestSink& sink, const Message& message) {
  std::string hash = message_hash(sink, message);
  // The text has its own hash so that a later comparison can tell a changed text from a change in
  // calls, thinking or images only.
  return MessageDigest{std::move(hash), short_hash(message.content), message_excerpt(message)};
}

bool same_json_lists(const std::vector<base::Json>& a, const std::vector<base::Json>& b) {
  // The form of std::equal with both ends also returns false for lists of different length.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_json_text);
}

// Refuses a document with a key given twice in one object, or nested deeper
// than the JSON reader allows.
class StrictKeys {
 public:
  // Called by the parser for each event; returning true keeps the value. Keys are compared within
  // one object only: {"a":{"a":1}} passes, while {"a":1,"a":2} throws.
  bool operator()(int depth, base::Json::parse_event_t event, base::Json& parsed) {
    if (depth > base::kMaxJsonDepth) throw base::JsonError("nested too deeply");
    switch (event) {
      case base::Json::parse_event_t::object_start:
        keys_.emplace_back();
        break;
      case base::Json::parse_event_t::object_end:
        keys_.pop_back();
        break;
      case base::Json::parse_event_t::key:
        if (!keys_.back().insert(parsed.get<std::string>()).second) {
          throw base::JsonError("duplicate key");
        }
        break;
      default:
        break;
    }
    return true;
  }

 private:
  // A stack with one set of keys for each object that is open at the moment, the innermost last.
  std::vector<std::set<std::string>> keys_;
};

// Takes the document whole or not at all: one missing member or one of the wrong type gives no
// digest, while additional members are ignored.
std::optional<RequestDigest> digest_from_json(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto tools = value.find("tools");
  const auto msgs = value.find("msgs");
  std::optional<std::string> tools_hash = digest_string_member(value, "tools_hash");
  if (tools == value.end() || !tools->is_array() || msgs == value.end() || !msgs->is_array() ||
      !tools_hash) {
    return std::nullopt;
  }
  RequestDigest digest{{}, std::move(*tools_hash), {}};
  for (const base::Json& tool : *tools) {
    if (!tool.is_string()) return std::nullopt;
    digest.tools.push_back(tool.get<std::string>());
  }
  for (const base::Json& msg : *msgs) {
    if (!msg.is_object()) return std::nullopt;
    auto hash = digest_string_member(msg, "hash");
    auto text_hash = digest_string_member(msg, "text_hash");
    auto excerpt = digest_string_member(msg, "excerpt");
    if (!hash || !text_hash || !excerpt) return std::nullopt;
    digest.msgs.push_back(
        MessageDigest{std::move(*hash), std::move(*text_hash), std::move(*excerpt)});
  }
  return digest;
}

// An empty result means the tools are the same. Otherwise names are compared first: going from
// read,write to read,edit gives "+edit −write".
std::string tool_reason(const RequestDigest& previous, const RequestDigest& current) {
  if (previous.tools == current.tools) {
    // Equal names do not show a changed description or schema; only the hash over the full JSON
    // does.
    if (previous.tools_hash == current.tools_hash) return {};
    return "tools changed: same names, descriptions or schemas differ";
  }
  const auto missing_from = [](const std::vector<std::string>& from,
                               const std::vector<std::string>& other) {
    std::vector<std::string> missing;
    for (const std::string& name : from) {
      if (std::find(other.begin(), other.end(), name) == other.end()) missing.push_back(name);
    }
    return fmt::format("{}", fmt::join(missing, ","));
  };
  const std::string added = missing_from(current.tools, previous.tools);
  const std::string removed = missing_from(previous.tools, current.tools);
  // The lists differ, yet neither has a name that the other lacks.
  if (added.empty() && removed.empty()) return "tools reordered";
  return "tools changed: +" + added + " \u2212" + removed;
}

}  // namespace

std::string short_hash(std::string_view bytes) { return short_hex(base::sha1(bytes)); }

std::string message_excerpt(const Message& message) {
  std::string text = truncate_chars(message.content, kDigestExcerptChars);
  std::string excerpt = std::string(role_word(message.role)) + " ";
  // Going byte by byte is fine in UTF-8, since a line feed byte never occurs inside a longer
  // character.
  for (const char c : text) {
    if (c == '\n') {
      excerpt += "\u23CE";
    } else {
      excerpt += c;
    }
  }
  if (message.tool_calls.empty()) return excerpt;
  // Calls are listed by name only, as in "[calls read,edit]".
  excerpt += " [calls ";
  for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
    if (i > 0) excerpt += ',';
    excerpt += message.tool_calls[i].function.name;
  }
  return excerpt + "]";
}

RequestDigest build_request_digest(const std::vector<base::Json>& tools,
                                   const std::vector<Message>& messages) {
  base::Sha1Stream stream;
  DigestSink sink(stream);
  RequestDigest digest{tool_names(tools), tool_list_hash(sink, tools), {}};
  digest.msgs.reserve(messages.size());
  for (const Message& message : messages) digest.msgs.push_back(message_digest(sink, message));
  return digest;
}

// For an equal list the stored pointer is passed on, which saves copying the tools; a copy is made
// only when they changed.
RequestDigest RequestDigestCache::build(const std::vector<base::Json>& tools,
                                        const std::vector<Message>& messages) {
  if (tools_ && same_json_lists(tools, *tools_)) return build(tools_, messages);
  return build(std::make_shared<const std::vector<base::Json>>(tools), messages);
}

// The tool pointer must not be null. The list behind it must stay unchanged while it is shared,
// because the same pointer is taken to mean the same tools without looking at them.
RequestDigest RequestDigestCache::build(std::shared_ptr<const std::vector<base::Json>> tools,
                                        const std::vector<Message>& messages) {
  // A stream is made only when something is hashed: in a run of requests
  // most of them bring nothing new but the latest messages.
  std::optional<base::Sha1Stream> stream;
  std::optional<DigestSink> sink;
  auto hashing = [&]() -> DigestSink& {
    // The sink keeps a reference to the stream, so the stream is created first and, being declared
    // first, is destroyed last.
    if (!sink) sink.emplace(stream.emplace());
    return *sink;
  };
  // The pointers are compared first because that costs nothing; only different ones lead to a
  // comparison of the JSON texts.
  if (tools != tools_ && !(tools_ && same_json_lists(*tools, *tools_))) {
    tools_hash_.reset();
  }
  if (!tools_hash_) {
    tool_names_ = tool_names(*tools);
    tools_hash_ = tool_list_hash(hashing(), *tools);
  }
  tools_ = std::move(tools);
  // Written over a recycled digest: assigning a digest to one of the same
  // sizes reuses its strings, so an unchanged message costs a copy of its
  // digest's bytes and no allocation.
  RequestDigest digest = std::exchange(spare_, RequestDigest{});
  // All three members are overwritten and the message list is resized, so nothing of the recycled
  // digest is left in the result.
  digest.tools = tool_names_;
  digest.tools_hash = *tools_hash_;
  digest.msgs.resize(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Messages are matched by position. With 10 remembered messages and a request of the same 10
    // plus 2 new ones, 10 digests are copied and 2 are hashed; a message inserted at the front
    // shifts the rest, which are then compared with different neighbours.
    if (i < messages_.size() && same_wire_form(messages[i], messages_[i])) {
      digest.msgs[i] = digests_[i];
      continue;
    }
    digest.msgs[i] = message_digest(hashing(), messages[i]);
    if (i < messages_.size()) {
      // The message and its digest are replaced together, since the two lists must match index by
      // index.
      messages_[i] = messages[i];
      digests_[i] = digest.msgs[i];
    } else {
      messages_.push_back(messages[i]);
      digests_.push_back(digest.msgs[i]);
    }
  }
  // Only shortens: after the loop both lists are at least this long, and what a longer earlier
  // request left behind must go.
  messages_.resize(messages.size());
  digests_.resize(messages.size());
  return digest;
}

// The member names and types must stay in step with digest_from_json, which refuses a document
// that lacks one of them.
base::Json request_digest_to_json(const RequestDigest& digest) {
  base::Json msgs = base::Json::array();
  for (const MessageDigest& msg : digest.msgs) {
    msgs.push_back(
        base::Json{{"hash", msg.hash}, {"text_hash", msg.text_hash}, {"excerpt", msg.excerpt}});
  }
  base::Json value = base::Json::object();
  value["tools"] = digest.tools;
  value["tools_hash"] = digest.tools_hash;
  value["msgs"] = std::move(msgs);
  return value;
}

// Bad syntax, duplicate keys, too deep nesting and a wrong layout all end as no digest, so a
// damaged file cannot stop the caller.
std::optional<RequestDigest> parse_request_digest(std::string_view text) {
  try {
    return digest_from_json(base::Json::parse(text, StrictKeys{}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A refused session name, an unreadable file and unusable content look the same to the caller:
// there is no earlier request to compare with.
std::optional<RequestDigest> read_request_digest(const std::filesystem::path& folder,
                                                 std::string_view name) {
  if (!detail::check_session_name(name)) return std::nullopt;
  auto text = base::readFile(detail::session_file(folder, name, ".request.json"));
  if (!text) return std::nullopt;
  return parse_request_digest(*text);
}

void save_request_digest(const std::filesystem::path& folder, std::string_view name,
                         const RequestDigest& digest) {
  if (!detail::check_session_name(name)) return;
  const std::filesystem::path path = detail::session_file(folder, name, ".request.json");
  // Only ever compared with the next request: a power loss that takes it
  // back costs one comparison, not worth a flush to disk before every
  // request.
  if (auto written = write_json_unsynced(path, request_digest_to_json(digest)); !written) {
    // A failed save is only reported; the caller is not told and can go on.
    detail::session_warning("{}", written.error().text());
  }
}

std::string describe_prompt_change(std::string_view old_prompt, std::string_view new_prompt) {
  // The prompt of most turns is the previous turn's.
  if (old_prompt == new_prompt) {
    return fmt::format("system prompt unchanged ({} chars)", base::codePointCount(new_prompt));
  }
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  std::size_t position = 0;
  // Counts the characters both prompts share from the start. If one prompt is the beginning of the
  // other, the loop stops at the shorter one's end and that is the place of the change.
  while (old_at < old_prompt.size() && new_at < new_prompt.size()) {
    const std::size_t old_length = base::utf8CharAt(old_prompt, old_at).length;
    const std::size_t new_length = base::utf8CharAt(new_prompt, new_at).length;
    if (old_prompt.substr(old_at, old_length) != new_prompt.substr(new_at, new_length)) break;
    old_at += old_length;
    new_at += new_length;
    ++position;
  }
  const std::size_t new_chars = base::codePointCount(new_prompt);
  if (old_at == old_prompt.size() && new_at == new_prompt.size()) {
    return fmt::format("system prompt unchanged ({} chars)", new_chars);
  }
  // Both excerpts start up to 60 characters before the change: a change at 100 shows characters 40
  // to 159, one at 10 starts at 0. The test keeps the unsigned subtraction from wrapping round.
  const std::size_t from = position < kPromptContextChars ? 0 : position - kPromptContextChars;
  return fmt::format(
      "system prompt changed at char {} of {}\u2192{}: \u2026{}\u2026 \u21E2 \u2026{}\u2026",
      position, base::codePointCount(old_prompt), new_chars,
      prompt_excerpt(old_prompt, from, kPromptExcerptChars),
      prompt_excerpt(new_prompt, from, kPromptExcerptChars));
}

std::vector<std::string> explain_request_change(const RequestDigest& previous,
                                                const RequestDigest& current) {
  std::vector<std::string> reasons;
  if (std::string tools = tool_reason(previous, current); !tools.empty()) {
    reasons.push_back(std::move(tools));
  }
  const std::size_t count = current.msgs.size();
  // Only the previous request's messages are walked, so appended ones are no reason: 5 messages
  // followed by the same 5 and 2 more give nothing. If only the first 3 of the 5 remain, message 3
  // is reported as "(gone)".
  for (std::size_t i = 0; i < previous.msgs.size(); ++i) {
    if (i < count && previous.msgs[i].hash == current.msgs[i].hash) continue;
    const bool both = i < count;
    const bool same_text = both && previous.msgs[i].text_hash == current.msgs[i].text_hash;
    reasons.push_back(fmt::format(
        "request differs from the previous at message {} of {} ({} \u21E2 {}){}", i, count,
        previous.msgs[i].excerpt, both ? current.msgs[i].excerpt : std::string("(gone)"),
        same_text ? " (same text; calls, thinking or images differ)" : ""));
    // Only the first difference is reported, as it is where the two requests stop having a common
    // beginning.
    break;
  }
  return reasons;
}

}  // namespace kavrik
