#pragma once
// The exchange with the decision model: a POST of a DeciderRequest to
// "<base>/v1/systemone" on the Ollama server, answered by a
// SystemOneResponse holding one SystemOneAnswer per named question.
//
// The reply decoder is strict: a missing required member, a member of the
// wrong type, a known member given twice, an unknown answer `type` and text
// after the value are errors whose texts name the shape that was expected
// ("struct SystemOneResponse", "internally tagged enum SystemOneAnswer",
// "struct variant SystemOneAnswer::Choice", ...). Members it does not know
// are skipped.
//
// Threading: plain values and pure functions, safe from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

namespace kavrik {

// A question answered by picking one of the named choices.
struct ChoiceQuestion {
  std::string instructions;
  // Choice name to its description; ascending byte order of the names.
  std::map<std::string, std::string> criteria;
};

// A question answered with a score against the listed criteria.
struct ScoreQuestion {
  std::string instructions;
  std::vector<std::string> criteria;
};

// A question answered with a number.
struct NoulQuestion {
  std::string instructions;
};

using DeciderQuestion = std::variant<ChoiceQuestion, ScoreQuestion, NoulQuestion>;

// Question name to question, in ascending byte order of the names.
using DeciderQuestions = std::map<std::string, DeciderQuestion>;

struct DeciderRequest {
  std::string model;
  // The situation the questions are about.
  std::string state;
  DeciderQuestions questions;
  // Passed through to the server when set.
  std::optional<std::string> keep_alive;
};

// The compact JSON body of the POST: members model, state, questions (each
// {"type", "instructions"[, "criteria"]}) and keep_alive only when set.
std::string decider_request_body(const DeciderRequest& request);

struct SystemOneChoice {
  std::string choice;
  std::map<std::string, double> probabilities;
  double confidence = 0;
};

struct SystemOneScore {
  double score = 0;
  // Empty when the reply has none.
  std::map<std::string, std::string> legend;
  std::map<std::string, double> probabilities;
  double confidence = 0;
};

struct SystemOneNoul {
  double noul = 0;
};

using SystemOneAnswer = std::variant<SystemOneChoice, SystemOneScore, SystemOneNoul>;

// Question name to answer.
using DeciderAnswers = std::map<std::string, SystemOneAnswer>;

struct SystemOneResponse {
  // Empty when the reply has none.
  std::string model;
  DeciderAnswers answers;
  // Read and not used; nullopt when absent or null.
  std::optional<base::Json> usage;
};

// Decodes a reply body: an object with `model`, `answers` (required) and
// `usage`, or an array of those three in that order. White space around the
// value is allowed. The error is the reason the body does not fit, without
// the body itself.
tl::expected<SystemOneResponse, std::string> parse_system_one_response(std::string_view text);

}  // namespace kavrik
