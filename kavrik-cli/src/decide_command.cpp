/*
 * Classifies user messages given as JSON lines and writes one JSON object for each.
 * run_decide_command opens the input and, when a model is named, a decision client;
 * run_decide_lines then reads, classifies and writes one line at a time. The heuristic verdict is
 * always part of the output, and model_member adds the model's answer beside it when there is a
 * client. A failed model call becomes part of that line, while bad JSON or a failed stream ends
 * the run with an error.
 */
#include "kavrik_cli/decide_command.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include <base/json.h>
#include <base/text_walk.h>

#include <kavrik_agent/guards/intent.h>

namespace kavrik::cli {
namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

// Uses the steady clock, so a change of the system time cannot distort the duration. Fractions of
// a millisecond are cut off.
std::int64_t elapsed_millis(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

// Asks the model the one intent question about the text in the heuristic's verdict, so both judge
// the same words. Every outcome gives an object: the choice with its probabilities, or an error
// member.
base::Json model_member(const Decider& decider, const IntentVerdict& verdict) {
  const DeciderQuestions questions = {{std::string(kIntentQuestionName), intent_question()}};
  const auto started = std::chrono::steady_clock::now();
  auto answers = decider.decide(decider_state_text(verdict.text, verdict.has_progress), questions);
  const std::int64_t ms = elapsed_millis(started);
  if (!answers) return base::Json{{"error", answers.error()}, {"ms", ms}};
  const auto entry = answers->find(std::string(kIntentQuestionName));
  const SystemOneAnswer* answer = entry == answers->end() ? nullptr : &entry->second;
  // A missing answer and an answer of another kind both end as null here and share one error text.
  const auto* choice = answer == nullptr ? nullptr : std::get_if<SystemOneChoice>(answer);
  if (choice == nullptr) {
    return base::Json{{"error", "unexpected answer " + describe_decider_answer(answer)}};
  }
  base::Json probabilities = base::Json::object();
  for (const auto& [label, probability] : choice->probabilities) {
    probabilities[label] = probability;
  }
  const auto chosen = choice->probabilities.find(choice->choice);
  // The chosen label may be absent from the probabilities; p is then 0.0.
  return base::Json{
      {"intent", choice->choice},
      {"p", chosen == choice->probabilities.end() ? 0.0 : chosen->second},
      {"probabilities", std::move(probabilities)},
      {"confidence", choice->confidence},
      {"ms", ms},
  };
}

}  // namespace

// Handles the input as a stream. Blank lines give no output, so output lines can be fewer than
// input lines. A null decider leaves out the model member.
tl::expected<void, CommandError> run_decide_lines(std::istream& in, std::ostream& out,
                                                  const Decider* decider) {
  std::string line;
  std::string written;
  // getline takes the line feed; a carriage return before it goes too.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (base::isAllUnicodeSpace(line)) continue;
    base::Json value;
    try {
      value = base::parseJson(line);
    } catch (const std::exception& error) {
      // The run stops at the first line that does not parse; the results of earlier lines are
      // already written.
      return tl::unexpected(CommandError{"case JSON", {error.what()}});
    }
    // A view into value, which lives until the end of this pass. Without a string member "text" it
    // stays empty, and the line is still classified and answered.
    std::string_view text;
    bool has_progress = false;
    if (value.is_object()) {
      if (auto found = value.find("text"); found != value.end() && found->is_string()) {
        text = found->get_ref<const std::string&>();
      }
      if (auto found = value.find("has_progress"); found != value.end() && found->is_boolean()) {
        has_progress = found->get<bool>();
      }
    }
    const IntentVerdict verdict =
        classify_request_intent({Message::user(std::string(text))}, has_progress);
    // The line is written as the JSON library writes the object (members in
    // this order), without building the object first.
    written.clear();
    written += "{\"text\":";
    base::appendJsonString(written, text);
    written += has_progress ? ",\"has_progress\":true" : ",\"has_progress\":false";
    written += ",\"heuristic\":{\"intent\":";
    base::appendJsonString(written, intent_name(verdict.intent));
    written += ",\"confidence\":";
    written += base::dumpCompact(base::Json(verdict.confidence));
    written += ",\"rule\":";
    base::appendJsonString(written, verdict.reason);
    written += '}';
    if (decider != nullptr) {
      written += ",\"model\":";
      written += base::dumpCompact(model_member(*decider, verdict));
    }
    written += "}\n";
    // One write per line: the next line is read only once this one is out.
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    out.flush();
    if (!out) return tl::unexpected(CommandError{"writing the result", {errno_text(errno)}});
  }
  // The loop ends on the end of input as well as on a read error; only bad() tells the second.
  if (in.bad()) return tl::unexpected(CommandError{"reading the input", {errno_text(errno)}});
  return {};
}

tl::expected<void, CommandError> run_decide_command(const std::string& base_url,
                                                    const std::optional<std::string>& file,
                                                    const std::optional<std::string>& model,
                                                    std::uint64_t timeout_ms, std::istream& stdin_,
                                                    std::ostream& out) {
  std::unique_ptr<Decider> decider;
  if (model) {
    // The client exists only when a model is named, so a run without one makes no model calls.
    decider =
        std::make_unique<SystemOneDecider>(base_url, nullptr, *model, decider_timeout(timeout_ms));
  }
  if (!file) return run_decide_lines(stdin_, out, decider.get());
  std::ifstream input(*file, std::ios::binary);
  if (!input) return tl::unexpected(CommandError{"opening " + *file, {errno_text(errno)}});
  return run_decide_lines(input, out, decider.get());
}

}  // namespace kavrik::cli
