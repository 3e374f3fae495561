#pragma once
// OpResult: the engine's answer to one operation run, and OpPreview: the
// answer to one operation of a dry run with the consent texts it produced.
//
// Threading: plain values.

#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/ops/op_error.h"

namespace corvanta {

struct OpResult {
  bool ok = false;
  // The error code; only when not ok.
  std::optional<std::string> code;
  // "ok <text>", the text alone for a show-only run, or the error text.
  std::string text;
  // Empty for failures and show-only runs.
  std::vector<std::string> notes;
  // Whether the run was journalled.
  bool changed = false;

  // The error code as an enumerator; Unknown when ok or for a word no code
  // has.
  OpErrorCode errorCode() const { return code ? opErrorCode(*code) : OpErrorCode::Unknown; }

  static OpResult success(const std::string& text, std::vector<std::string> notes, bool changed);
  static OpResult shown(std::string text);
  static OpResult failure(const OpError& error);

  bool operator==(const OpResult&) const = default;
};

struct OpPreview {
  OpResult result;
  std::vector<std::string> consents;
};

}  // namespace corvanta
