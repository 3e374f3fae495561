#include "ollama/ollama_json.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kavrik_conversation/errors/json_reading.h"

namespace kavrik {
namespace {

// Unwinds a reader to its entry point, where it becomes a KernelError::Json.
struct OllamaReadError {
  std::string message;
};

// A number out of a double's range inside a member the record skips, as
// the parser saw it, and where in the text it ends.
struct SkippedNumber {
  std::string token;
  std::size_t end = 0;
};

using KeyList = std::vector<std::string_view>;
// The listed keys of the object at a path of member names ("[]" for an
// array element), or null for an object whose keys are not checked.
using ListedKeys = const KeyList* (*)(const std::vector<std::string>& path);

[[noreturn]] void invalid_ollama_type(const base::Json& value, std::string_view expected) {
  throw OllamaReadError{
      fmt::format("invalid type: {}, expected {}", detail::describe_value(value), expected)};
}

// Watches the reading for listed keys given twice and for nesting too deep.
class RecordWatcher {
 public:
  explicit RecordWatcher(const ListedKeys& listed) : listed_(listed) {}

  void push(bool is_object) {
    if (frames_.size() > static_cast<std::size_t>(base::kMaxJsonDepth)) {
      throw OllamaReadError{"recursion limit exceeded"};
    }
    if (!frames_.empty()) {
      path_.push_back(frames_.back().is_object ? frames_.back().last_key : "[]");
    }
    frames_.push_back(Frame{is_object, is_object ? listed_(path_) : nullptr, {}, {}});
  }

  void pop() {
    frames_.pop_back();
    if (!path_.empty()) {
      path_.pop_back();
    }
  }

  void key(const std::string& key) {
    Frame& frame = frames_.back();
    frame.last_key = key;
    if (frame.listed == nullptr ||
        std::find(frame.listed->begin(), frame.listed->end(), key) == frame.listed->end()) {
      return;
    }
    if (std::find(frame.seen.begin(), frame.seen.end(), key) != frame.seen.end()) {
      throw OllamaReadError{fmt::format("duplicate field `{}`", key)};
    }
    frame.seen.push_back(key);
  }

  // A number too large to read: when it lies in a member the record skips,
  // it is passed over like the rest of that member.
  void number_overflow(std::size_t end, const std::string& token) const {
    if (in_skipped_member()) throw SkippedNumber{token, end};
  }

  // Whether the value being read lies under an unlisted key of an object
  // whose keys are listed; an object whose keys are not checked is read
  // whole.
  bool in_skipped_member() const {
    for (const Frame& frame : frames_) {
      if (!frame.is_object) continue;
      if (frame.listed == nullptr) return false;
      if (std::find(frame.listed->begin(), frame.listed->end(), frame.last_key) ==
          frame.listed->end()) {
        return true;
      }
    }
    return false;
  }

  struct Frame {
    bool is_object;
    const KeyList* listed;
    std::string last_key;
    std::vector<std::string> seen;
  };

  const ListedKeys& listed_;
  std::vector<Frame> frames_;
  // Member names from the root to the current object ("[]" for elements).
  std::vector<std::string> path_;
};

// Line (1-based) and column of the last byte before trailing white space.
std::pair<std::size_t, std::size_t> end_position(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\n\r");
  const std::string_view used = end == std::string_view::npos ? "" : text.substr(0, end + 1);
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char c : used) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// One reading of the text; throws SkippedNumber for the first number out of
// range in a skipped member.
template <typename T, typename Read>
tl::expected<T, KernelError> read_record_once(std::string_view text, const ListedKeys& listed,
                                              Read& read) {
  try {
    RecordWatcher watcher(listed);
    return read(detail::parse_watched(text, watcher));
  } catch (const OllamaReadError& error) {
    // A record error is found once the value has been read: it is placed at
    // the value's end.
    const auto [line, column] = end_position(text);
    return tl::unexpected(KernelError::json(error.message, line, column));
  } catch (const base::Json::parse_error& error) {
    return tl::unexpected(detail::json_syntax_error(text, error));
  } catch (const base::Json::out_of_range&) {
    return tl::unexpected(KernelError::json("number out of range"));
  }
}

template <typename T, typename Read>
tl::expected<T, KernelError> read_record(std::string_view text, const ListedKeys& listed,
                                         Read read) {
  std::string patched;
  for (;;) {
    try {
      return read_record_once<T>(patched.empty() ? text : std::string_view(patched), listed, read);
    } catch (const SkippedNumber& number) {
      // Read as a 0 padded with spaces to the number's length, so that
      // whatever comes after stays where it was, error positions included.
      if (patched.empty()) patched.assign(text);
      const std::size_t size = number.token.size();
      if (size == 0 || number.end < size ||
          patched.compare(number.end - size, size, number.token) != 0) {
        return tl::unexpected(KernelError::json("number out of range"));
      }
      patched.replace(number.end - size, size, "0" + std::string(size - 1, ' '));
    }
  }
}

const base::Json& required(const base::Json& object, const char* key) {
  const base::Json* value = detail::json_member(object, key);
  if (value == nullptr) {
    throw OllamaReadError{fmt::format("missing field `{}`", key)};
  }
  return *value;
}

std::uint64_t read_u64(const base::Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    throw OllamaReadError{fmt::format("invalid value: integer `{}`, expected u64", value.dump())};
  }
  invalid_ollama_type(value, "u64");
}

std::optional<std::uint64_t> optional_u64(const base::Json& object, const char* key) {
  const base::Json* value = detail::json_member(object, key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return read_u64(*value);
}

std::string read_string(const base::Json& value) {
  if (!value.is_string()) {
    invalid_ollama_type(value, "a string");
  }
  return value.get<std::string>();
}

bool read_bool(const base::Json& value) {
  if (!value.is_boolean()) {
    invalid_ollama_type(value, "a boolean");
  }
  return value.get<bool>();
}

constexpr std::array<std::string_view, 8> kChunkKeys = {
    "message",    "done",          "done_reason",          "prompt_eval_count",
    "eval_count", "load_duration", "prompt_eval_duration", "eval_duration"};
const KeyList kChunkKeyList(kChunkKeys.begin(), kChunkKeys.end());
const KeyList kTagsKeys = {"models"};
const KeyList kModelKeys = {"name", "size", "digest", "details"};
const KeyList kVersionKeys = {"version"};

OllamaChatChunk read_chunk(const base::Json& root) {
  if (!root.is_object()) {
    invalid_ollama_type(root, "struct ChatChunk");
  }
  OllamaChatChunk chunk;
  auto message = message_from_json(required(root, "message"));
  if (!message) {
    throw OllamaReadError{message.error().text()};
  }
  chunk.message = std::move(*message);
  chunk.done = read_bool(required(root, "done"));
  if (const base::Json* reason = detail::json_member(root, "done_reason");
      reason && !reason->is_null()) {
    chunk.done_reason = read_string(*reason);
  }
  chunk.prompt_eval_count = optional_u64(root, "prompt_eval_count");
  chunk.eval_count = optional_u64(root, "eval_count");
  chunk.load_duration = optional_u64(root, "load_duration");
  chunk.prompt_eval_duration = optional_u64(root, "prompt_eval_duration");
  chunk.eval_duration = optional_u64(root, "eval_duration");
  return chunk;
}

ModelInfo read_model(const base::Json& value) {
  ModelInfo info;
  if (value.is_array()) {
    if (value.empty() || value.size() > 4) {
      throw OllamaReadError{fmt::format(
          "invalid length {}, expected struct ModelInfo with 4 elements", value.size())};
    }
    info.name = read_string(value[0]);
    if (value.size() > 1) info.size = read_u64(value[1]);
    if (value.size() > 2) info.digest = read_string(value[2]);
    if (value.size() > 3) info.details = value[3];
    return info;
  }
  if (!value.is_object()) {
    invalid_ollama_type(value, "struct ModelInfo");
  }
  info.name = read_string(required(value, "name"));
  if (const base::Json* size = detail::json_member(value, "size")) info.size = read_u64(*size);
  if (const base::Json* digest = detail::json_member(value, "digest"))
    info.digest = read_string(*digest);
  if (const base::Json* details = detail::json_member(value, "details")) info.details = *details;
  return info;
}

// A one-member record given as an object or as a one-element array.
const base::Json& single_member(const base::Json& root, const char* key, std::string_view what) {
  if (root.is_array()) {
    if (root.size() != 1) {
      throw OllamaReadError{
          fmt::format("invalid length {}, expected {} with 1 element", root.size(), what)};
    }
    return root[0];
  }
  if (!root.is_object()) {
    invalid_ollama_type(root, what);
  }
  return required(root, key);
}

}  // namespace

tl::expected<OllamaChatChunk, KernelError> read_ollama_chunk(std::string_view line) {
  return read_record<OllamaChatChunk>(
      line,
      [](const std::vector<std::string>& path) { return path.empty() ? &kChunkKeyList : nullptr; },
      read_chunk);
}

tl::expected<std::vector<ModelInfo>, KernelError> read_tags_response(std::string_view text) {
  const auto listed = [](const std::vector<std::string>& path) -> const KeyList* {
    if (path.empty()) return &kTagsKeys;
    if (path.size() == 2 && path[0] == "models" && path[1] == "[]") return &kModelKeys;
    return nullptr;
  };
  return read_record<std::vector<ModelInfo>>(text, listed, [](const base::Json& root) {
    const base::Json& models = single_member(root, "models", "struct TagsResponse");
    if (!models.is_array()) {
      invalid_ollama_type(models, "a sequence");
    }
    std::vector<ModelInfo> infos;
    infos.reserve(models.size());
    for (const base::Json& model : models) {
      infos.push_back(read_model(model));
    }
    return infos;
  });
}

tl::expected<std::string, KernelError> read_version_response(std::string_view text) {
  return read_record<std::string>(
      text,
      [](const std::vector<std::string>& path) { return path.empty() ? &kVersionKeys : nullptr; },
      [](const base::Json& root) {
        return read_string(single_member(root, "version", "struct VersionResponse"));
      });
}

}  // namespace kavrik
