/*
 * Holds secret values by name and works in two directions: expand puts values in place of
 * references, and the scrub methods put a fixed marker in place of values. JSON values are walked
 * recursively, with a depth check at each level. prepare lets a caller learn of a missing secret
 * up front, which matters because expand leaves nothing where a name is unknown.
 */
#include "stenza/secret_scope.h"

#include <algorithm>

#include "context/secret_references.h"
#include "context/value_depth.h"

namespace stenza {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

void collectReferences(const base::Json& value, std::vector<std::string>& names, int depth) {
  detail::checkValueDepth(depth);
  if (value.is_string()) {
    detail::scanSecretReferences(
        value.get_ref<const std::string&>(), [&](const detail::SecretReference& reference) {
          // Lists each name once, in the order of first appearance.
          if (std::find(names.begin(), names.end(), reference.name) == names.end()) {
            names.emplace_back(reference.name);
          }
        });
    return;
  }
  if (!value.is_structured()) return;
  for (const auto& member : value) collectReferences(member, names, depth + 1);
}

}  // namespace

// The base class is initialised first, so the message is complete before name and reason are moved
// into the members.
SecretUnavailable::SecretUnavailable(std::string name, std::string reason)
    : StenzaError("${secrets." + name + "} could not be resolved: " + reason),
      _name(std::move(name)),
      _reason(std::move(reason)) {}

SecretScope::SecretScope(std::vector<std::pair<std::string, std::string>> values)
    : _values(std::move(values)) {}

std::shared_ptr<const SecretScope> SecretScope::empty() {
  static const auto scope = std::make_shared<const SecretScope>();
  return scope;
}

// The first entry with the name wins. The pointer leads into _values and must not outlive the
// scope. A secret with an empty value gives a pointer to an empty string, not null, so prepare
// accepts it.
const std::string* SecretScope::operator[](std::string_view name) const {
  for (const auto& [key, value] : _values) {
    if (key == name) return &value;
  }
  return nullptr;
}

void SecretScope::prepare(const base::Json& value) const {
  for (const auto& name : referencesIn(value)) {
    if ((*this)[name] == nullptr) throw SecretUnavailable(name, "no SecretResolver is configured");
  }
}

std::string SecretScope::expand(std::string_view text) const {
  std::string out;
  std::size_t copied = 0;
  // Only the given text is scanned, so a reference that occurs inside an inserted value stays as
  // it is.
  detail::scanSecretReferences(text, [&](const detail::SecretReference& reference) {
    out.append(text.substr(copied, reference.begin - copied));
    if (const auto* value = (*this)[reference.name]) out += *value;
    copied = reference.end;
  });
  // A reference always ends past 0, so 0 here means that none was found.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string SecretScope::scrubText(std::string_view text) const {
  std::string out(text);
  scrubOwnedText(out);
  return out;
}

bool SecretScope::scrubOwnedText(std::string& text) const {
  // Values are replaced one after the other, each in the text the earlier ones
  // left; a text that holds none is neither copied nor scanned twice.
  bool changed = false;
  for (const auto& [name, secret] : _values) {
    // An empty secret would match everywhere without moving `at`, and the loop below would never
    // end.
    if (secret.empty()) continue;
    std::size_t found = text.find(secret);
    if (found == std::string::npos) continue;
    std::string next;
    next.reserve(text.size() + kRedacted.size());
    std::size_t at = 0;
    // With the secret ab, xaby becomes x[redacted]y. The search goes on behind each match in the
    // old text, so the marker itself isn't searched for the same secret.
    do {
      next.append(text, at, found - at);
      next += kRedacted;
      at = found + secret.size();
    } while ((found = text.find(secret, at)) != std::string::npos);
    next.append(text, at);
    text = std::move(next);
    changed = true;
  }
  return changed;
}

namespace {

void scrubInPlace(const SecretScope& scope, base::Json& value, int depth) {
  detail::checkValueDepth(depth);
  if (value.is_string()) {
    scope.scrubOwnedText(value.get_ref<std::string&>());
    return;
  }
  if (!value.is_structured()) return;
  for (auto& member : value) scrubInPlace(scope, member, depth + 1);
}

}  // namespace

base::Json SecretScope::scrub(const base::Json& value) const {
  if (_values.empty() || value.is_null()) return value;
  base::Json copy = value;
  scrubInPlace(*this, copy, 0);
  return copy;
}

std::vector<std::string> SecretScope::referencesIn(const base::Json& value) {
  std::vector<std::string> names;
  collectReferences(value, names, 0);
  return names;
}

bool SecretScope::hasReference(const base::Json& value) { return !referencesIn(value).empty(); }

}  // namespace stenza
