/*
 * Rewrites LM Studio style model ids as Ollama tags and words a note when a name doesn't suit the
 * engine in use. It judges by spelling alone and asks no engine. The note for Ollama appears only
 * if the rewriting changes the trimmed name.
 */
#include "kavrik_conversation/chat/model_names.h"

#include <array>
#include <vector>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

// Ollama names models pulled from the Hugging Face hub "<domain>/<repo>".
constexpr std::array<std::string_view, 2> kHubPrefixes = {"hf.co/", "huggingface.co/"};

bool is_digits_and_dots(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// "9b", "0.5b", "e2b", "135m".
bool is_size(std::string_view part) {
  // Two characters at least, so something is left to look at once the unit letter is gone. "eb"
  // passes this test but ends up empty and is refused below.
  if (part.size() < 2 || (part.back() != 'b' && part.back() != 'm')) {
    return false;
  }
  part.remove_suffix(1);
  if (part.front() == 'e') {
    part.remove_prefix(1);
  }
  return is_digits_and_dots(part);
}

std::vector<std::string_view> split_name_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character to flush the final part. Empty parts are dropped, so
  // "a--b" gives "a" and "b".
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '-' || name[i] == '_') {
      if (i > start) {
        parts.push_back(name.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string ollama_tag_form(std::string_view model_id) {
  const std::string_view id = trim_space(model_id);
  if (id.find(':') != std::string_view::npos) {
    return std::string(id);
  }
  std::string_view name =
      id.substr(id.rfind('/') == std::string_view::npos ? 0 : id.rfind('/') + 1);
  name = name.substr(0, name.find('@'));
  const std::vector<std::string_view> parts = split_name_parts(name);
  std::size_t size_at = 0;
  while (size_at < parts.size() && !is_size(parts[size_at])) {
    ++size_at;
  }
  // With no size, or nothing in front of it, there is no tag to build. The unchanged id tells the
  // caller that nothing is wrong.
  if (size_at == 0 || size_at == parts.size()) {
    return std::string(id);
  }
  // Numeric parts are glued on and others get a dash: "org/name-3-chat-4b-it" becomes
  // "name3-chat:4b". Parts after the size are dropped.
  std::string tag(parts[0]);
  for (std::size_t i = 1; i < size_at; ++i) {
    if (!is_digits_and_dots(parts[i])) {
      tag += '-';
    }
    tag += parts[i];
  }
  tag += ':';
  tag += parts[size_at];
  return tag;
}

std::optional<std::string> model_name_mismatch_note(std::string_view name, bool engine_is_ollama) {
  const std::string trimmed(trim_space(name));
  if (!engine_is_ollama) {
    if (trimmed.find(':') == std::string::npos) {
      return std::nullopt;
    }
    return trimmed +
           " looks like an Ollama tag; this engine names its models differently (its /v1/models "
           "list)";
  }
  for (std::string_view prefix : kHubPrefixes) {
    if (trimmed.starts_with(prefix)) {
      return std::nullopt;
    }
  }
  const std::string tag = ollama_tag_form(trimmed);
  if (tag == trimmed) {
    return std::nullopt;
  }
  return trimmed + " looks like an LM Studio id; Ollama names it " + tag;
}

}  // namespace kavrik
