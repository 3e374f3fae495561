/*
 * Scans a text for secret references and hands each one to a callback. referenceAt checks one
 * candidate, and the loop in scanSecretReferences decides where the search goes on. The name
 * handed out is a view into the scanned text and must not outlive it.
 */
#include "context/secret_references.h"

namespace stenza::detail {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

constexpr std::string_view kSecretsRoot = "secrets.";

// The reference that starts with the "${" at `at`, if one does.
bool referenceAt(std::string_view text, std::size_t at, SecretReference& out) {
  std::size_t i = skipSpaces(text, at + 2);
  // i is at most text.size(), where substr gives an empty view and doesn't throw.
  if (text.substr(i, kSecretsRoot.size()) != kSecretsRoot) return false;
  i += kSecretsRoot.size();
  std::size_t nameBegin = i;
  while (i < text.size() && text[i] != '}' && !isSpace(text[i])) ++i;
  if (i == nameBegin) return false;
  std::size_t nameEnd = i;
  i = skipSpaces(text, i);
  if (i >= text.size() || text[i] != '}') return false;
  out = SecretReference{at, i + 1, text.substr(nameBegin, nameEnd - nameBegin)};
  return true;
}

}  // namespace

void scanSecretReferences(std::string_view text,
                          const std::function<void(const SecretReference&)>& found) {
  std::size_t at = 0;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    SecretReference reference;
    if (!referenceAt(text, at, reference)) {
      // Moves on by one character only, since a reference may start inside the failed candidate:
      // in `${ ${secrets.A}` the match begins at 3.
      ++at;
      continue;
    }
    found(reference);
    at = reference.end;
  }
}

}  // namespace stenza::detail
