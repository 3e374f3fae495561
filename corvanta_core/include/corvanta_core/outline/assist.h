#pragma once
// Editor help for the outline: which lines fold, where the thing under the
// cursor is defined, a hover line for it, and the words that fit at the
// cursor. Every answer is computed afresh from the whole text (split,
// tokenized and, where names must be resolved, parsed); nothing is kept
// between calls, and text that does not parse cleanly still gets answers
// from whatever the reader could make of it.
//
// Positions are 0-based lines of the text split at line feeds and 0-based
// columns in UTF-16 code units. A line outside the text gives no answer (the
// empty completion for completions).
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/outline/tokens.h"

namespace corvanta {

struct OutlineFold {
  // The entity head line and the first line after its block.
  int headLine = 0;
  int endLine = 0;
  bool operator==(const OutlineFold&) const = default;
};

struct OutlinePosition {
  int line = 0;
  int column = 0;
  bool operator==(const OutlinePosition&) const = default;
};

struct OutlineSuggestion {
  // The word to insert and show.
  std::string text;
  // How the editor styles it.
  OutlineTokenKind kind = OutlineTokenKind::Keyword;
  // A short explanation shown beside it; may be empty.
  std::string detail;
  bool operator==(const OutlineSuggestion&) const = default;
};

struct OutlineCompletion {
  // The identifier characters just before the cursor, which the chosen
  // suggestion replaces.
  std::string word;
  std::vector<OutlineSuggestion> suggestions;
  // The word, exactly as typed, is itself one of the candidates: it is
  // complete already, though longer ones may begin with it.
  bool wordIsCandidate = false;
};

// The entity heads whose indented block holds at least one line.
std::vector<OutlineFold> outlineFolds(std::string_view text);

// The start of the token that defines the entity, field or state under the
// position; nothing for anything else.
std::optional<OutlinePosition> outlineDefinition(std::string_view text, int line, int column);

// One line that says what the token under the position is.
std::optional<std::string> outlineDescribe(std::string_view text, int line, int column);

// The suggestions for the cursor, in the order gathered; candidates that do
// not start with the typed word (ignoring case) or equal it are left out
// (one that equals it sets wordIsCandidate).
OutlineCompletion outlineCompletions(std::string_view text, int line, int column);

}  // namespace corvanta
