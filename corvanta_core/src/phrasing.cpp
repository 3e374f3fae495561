/*
 * Turns formulas, automation triggers and automation steps into lists of Phrase pieces, each
 * marked as plain words, a field or a value. Formula text is first cut into tokens, then
 * FormulaReader walks these from left to right, resolving names through fieldPath and remembering
 * the last field so that operators can be worded by its type. The trigger and step functions build
 * the sentence around such formulas and splice the pieces in. The spacing is part of the pieces,
 * so joining their texts in order gives the whole sentence.
 */
#include "corvanta_core/phrasing.h"

#include <cctype>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/schedule.h"

namespace corvanta {
namespace {

std::string fieldLabelOf(const Field& field) {
  return field.label ? *field.label : titleCase(field.name);
}

// Lowered because the noun is used in mid-sentence, as in "When an invoice is added".
std::string nounOf(const Entity& entity) {
  return base::toLower(entity.label ? *entity.label : titleCase(entity.name));
}

// Goes by the first letter alone: "invoice" gives "an", "customer" gives "a". An empty word is
// treated as a space, which is no vowel, so it gives "a".
std::string articleOf(std::string_view word) {
  const char first = word.empty() ? ' ' : static_cast<char>(std::tolower(word.front()));
  return std::string_view("aeiou").find(first) != std::string_view::npos ? "an" : "a";
}

// `more` is taken by value, so its strings can be moved out rather than copied.
void addPhrases(std::vector<Phrase>& into, std::vector<Phrase> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

// The range from tab to carriage return also takes in newline, vertical tab and form feed.
bool isPhraseBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isNameHead(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The dot belongs to a name's tail, so "customer.city" stays one token and fieldPath can split it
// later. A name cannot start with a dot or a digit.
bool isNameTail(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool isPhraseDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a quoted text starting at `at`, or 0 when it is not closed.
std::size_t quotedLength(std::string_view text, std::size_t at) {
  // The caller must have checked that a quote mark stands at `at`. The length counts both quote
  // marks.
  const char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // The character after a backslash is skipped unseen, so an escaped quote mark does not end the
    // text.
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote) return i + 1 - at;
  }
  return 0;
}

// Needs `at` to be inside the text. The result is at least 1, which is what keeps the loop in
// formulaTokens moving forward.
std::size_t tokenLength(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '\'' || c == '"') {
    // A quote that is not closed matches none of the later cases and ends up as a token of one
    // character.
    if (std::size_t n = quotedLength(text, at)) return n;
  }
  std::size_t end = at;
  if (isPhraseDigit(c)) {
    while (end < text.size() && isPhraseDigit(text[end])) ++end;
    // The point is taken only when a digit follows: "3.5" is one token, while "3." gives "3" and
    // then ".".
    if (end + 1 < text.size() && text[end] == '.' && isPhraseDigit(text[end + 1])) {
      ++end;
      while (end < text.size() && isPhraseDigit(text[end])) ++end;
    }
    return end - at;
  }
  if (isNameHead(c)) {
    while (end < text.size() && isNameTail(text[end])) ++end;
    // Looks past blanks for an opening bracket and takes it into the token, so "sum (" is one
    // token of length 5. That trailing bracket is how isCallToken tells a call from a field name.
    std::size_t after = end;
    while (after < text.size() && isPhraseBlank(text[after])) ++after;
    if (after < text.size() && text[after] == '(') return after + 1 - at;
    return end - at;
  }
  // Pairs are tried before single characters, otherwise "<=" would be split into "<" and "=".
  for (std::string_view pair : {"!=", "<>", "<=", ">=", "=="}) {
    if (text.substr(at, 2) == pair) return 2;
  }
  // One UTF-8 character.
  std::size_t n = 1;
  while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::vector<std::string> formulaTokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < text.size();) {
    if (isPhraseBlank(text[at])) {
      ++at;
      continue;
    }
    const std::size_t n = tokenLength(text, at);
    tokens.emplace_back(base::trim(text.substr(at, n)));
    at += n;
  }
  return tokens;
}

// The size test keeps a lone "(" from counting as a call.
bool isCallToken(const std::string& token) { return token.size() > 1 && token.back() == '('; }

// Accepts null, so it can be asked about _lastField before any field has been read.
bool fieldIs(const Field* field, std::initializer_list<FieldType> types) {
  if (field == nullptr) return false;
  for (FieldType type : types) {
    if (field->type == type) return true;
  }
  return false;
}

// Serves one formula: read() moves the phrases out at the end, and _lastField is not reset. `_at`
// is shared between the loop in read() and the methods that take further tokens, each of which
// leaves it on the last token it used. The model and entity are held by reference and must outlive
// the reader.
class FormulaReader {
 public:
  FormulaReader(const AppModel& model, const Entity& entity) : _model(model), _entity(entity) {}

  std::vector<Phrase> read(std::string_view text) {
    _tokens = formulaTokens(text);
    for (_at = 0; _at < _tokens.size(); ++_at) readToken(_tokens[_at]);
    return std::move(_phrases);
  }

 private:
  // Plain words carry their own leading space, whereas marked() puts the space in a separate Words
  // piece so that a field or value piece holds just its own text. The first piece gets no space in
  // either case.
  void words(std::string text) {
    if (!_phrases.empty()) text.insert(0, " ");
    _phrases.push_back({std::move(text), PhraseKind::Words});
  }
  void marked(std::string text, PhraseKind kind) {
    if (!_phrases.empty()) _phrases.push_back({" ", PhraseKind::Words});
    _phrases.push_back({std::move(text), kind});
  }

  // The call from its name to the matching ")" as one value.
  void call(const std::string& head) {
    // Drops the bracket and then any blanks before it, so "sum (" gives "sum".
    std::string name(base::trim(std::string_view(head).substr(0, head.size() - 1)));
    std::vector<std::string> inside;
    int depth = 1;
    // Stops on the matching bracket, which the loop in read() then steps past. If there is none,
    // the rest of the formula becomes the argument and `_at` ends at the token count.
    while (++_at < _tokens.size()) {
      const std::string& token = _tokens[_at];
      // Nested calls end in a bracket too, so they must raise the depth like a plain "(". Inner
      // closing brackets are kept as part of the argument.
      if (token == "(" || isCallToken(token)) ++depth;
      if (token == ")" && --depth == 0) break;
      inside.push_back(token);
    }
    if (inside.empty() && (name == "today" || name == "now")) {
      marked(name, PhraseKind::Value);
      return;
    }
    // Arguments keep their names as written; they are not turned into field labels.
    std::string joined;
    for (const std::string& token : inside) joined += (joined.empty() ? "" : " ") + token;
    marked(name + "(" + joined + ")", PhraseKind::Value);
  }

  // Handles the operator together with a following true or false. When it returns false it has
  // taken no token, and the caller words the operator alone.
  bool comparedWithYesNo(const std::string& op) {
    if (_at + 1 >= _tokens.size()) return false;
    const std::string& next = _tokens[_at + 1];
    if (next != "true" && next != "false") return false;
    ++_at;
    const bool equals = op == "=" || op == "==";
    // Two negatives cancel out: for "!= false", `equals` is false and so is the test for "true",
    // which makes the result positive and gives "is ticked" for a Boolean field.
    const bool positive = equals == (next == "true");
    if (fieldIs(_lastField, {FieldType::Boolean})) {
      words(positive ? "is ticked" : "is not ticked");
    } else {
      words(positive ? "is yes" : "is no");
    }
    return true;
  }

  // Expects one of the four order operators; what is left after three tests is ">=". After a Date
  // field "<=" reads "is on or before", after a number "is at most".
  void comparison(const std::string& op) {
    const bool dated = fieldIs(_lastField, {FieldType::Date, FieldType::Datetime});
    if (op == "<") return words(dated ? "is before" : "is less than");
    if (op == "<=") return words(dated ? "is on or before" : "is at most");
    if (op == ">") return words(dated ? "is after" : "is more than");
    words(dated ? "is on or after" : "is at least");
  }

  // The order of the tests matters: keywords and literals are settled before fieldPath is asked,
  // so a field with such a name would not be looked up.
  void readToken(const std::string& token) {
    if (isCallToken(token)) return call(token);
    if (token == "and" || token == "or" || token == "not") return words(token);
    if (token == "(" || token == ")") return;
    if (token == "=" || token == "==" || token == "!=" || token == "<>") {
      if (comparedWithYesNo(token)) return;
      return words(token == "=" || token == "==" ? "is" : "is not");
    }
    if (token == "<" || token == "<=" || token == ">" || token == ">=") return comparison(token);
    // The size test keeps a lone quote mark, which is its own first and last character, from being
    // cut as a quoted text.
    if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"') &&
        token.back() == token.front()) {
      std::string inner = token.substr(1, token.size() - 2);
      // A status is shown in title case, as triggerPhrases does for the state entered.
      if (fieldIs(_lastField, {FieldType::Status})) inner = titleCase(inner);
      return marked(std::move(inner), PhraseKind::Value);
    }
    if (isPhraseDigit(token.front())) return marked(token, PhraseKind::Value);
    if (token == "true") return marked("yes", PhraseKind::Value);
    if (token == "false") return marked("no", PhraseKind::Value);
    if (token == "null") return marked("blank", PhraseKind::Value);
    if (auto path = fieldPath(_model, _entity, token)) {
      // For a dotted path this is the field at its end, so "customer.birthday > ..." is worded by
      // the type of birthday.
      _lastField = path->first;
      return marked(std::move(path->second), PhraseKind::Field);
    }
    // Whatever is left, such as arithmetic signs, commas and unknown names, appears as written.
    words(token);
  }

  const AppModel& _model;
  const Entity& _entity;
  std::vector<std::string> _tokens;
  std::size_t _at = 0;
  // Keeps its value until another field is read, so an operator is worded by the nearest field
  // before it.
  const Field* _lastField = nullptr;
  std::vector<Phrase> _phrases;
};

// A missing id and an id the entity does not know both give "?", so the sentence can still be
// built.
std::string fieldLabelById(const Entity& entity, const std::optional<std::string>& id) {
  const Field* field = id ? entity.fieldById(*id) : nullptr;
  return field ? fieldLabelOf(*field) : "?";
}

// Builds the form: to Email: “Hello Name”: you fill in Phone, City. The recipient and the closing
// request appear only when the step has them.
void messagePhrases(const AppModel& model, const Entity& entity, const AutomationStep& step,
                    std::vector<Phrase>& out) {
  if (step.toText) {
    out.push_back({"to ", PhraseKind::Words});
    addPhrases(out, formulaPhrases(model, entity, *step.toText));
    out.push_back({": ", PhraseKind::Words});
  }
  out.push_back({"\u201c", PhraseKind::Words});
  for (const base::Json& part : step.message) {
    if (part.is_string()) {
      out.push_back({part.get<std::string>(), PhraseKind::Words});
      continue;
    }
    // Parts that are not plain strings carry a "text" entry: a field path is shown by its labels,
    // anything else as written.
    const std::string text = part.is_object() ? part.value("text", "") : "";
    if (auto path = fieldPath(model, entity, text)) {
      out.push_back({path->second, PhraseKind::Field});
    } else {
      out.push_back({text, PhraseKind::Value});
    }
  }
  out.push_back({"\u201d", PhraseKind::Words});
  // A choice takes precedence: when it is set, the expected fields are not listed.
  if (step.choose) {
    out.push_back({": you choose ", PhraseKind::Words});
    out.push_back({fieldLabelById(entity, step.choose), PhraseKind::Field});
    return;
  }
  for (std::size_t i = 0; i < step.expects.size(); ++i) {
    out.push_back({i == 0 ? ": you fill in " : ", ", PhraseKind::Words});
    out.push_back({fieldLabelById(entity, step.expects[i]), PhraseKind::Field});
  }
}

void valuePhrases(const AppModel& model, const Entity& entity, const AutomationStep& step,
                  std::vector<Phrase>& out) {
  // The fields being set belong to the new record's entity for Create and to `entity` otherwise.
  // An unknown target falls back to `entity`.
  const Entity* target = &entity;
  if (step.action == StepAction::Create && step.target) {
    if (const Entity* found = model.entityById(*step.target)) target = found;
  }
  for (std::size_t i = 0; i < step.values.size(); ++i) {
    const StepValue& value = step.values[i];
    if (i > 0) out.push_back({", ", PhraseKind::Words});
    const Field* field = target->fieldById(value.field);
    out.push_back({field ? fieldLabelOf(*field) : "?", PhraseKind::Field});
    out.push_back({" = ", PhraseKind::Words});
    const std::string text(base::trim(value.text));
    // Has to come before the formula reader, which would word a lone true as "yes" rather than
    // "ticked".
    if (fieldIs(field, {FieldType::Boolean}) && (text == "true" || text == "false")) {
      out.push_back({text == "true" ? "ticked" : "not ticked", PhraseKind::Value});
      continue;
    }
    // Names in the value are looked up in `entity`, not in `target`, even when the step creates a
    // record of another entity.
    addPhrases(out, formulaPhrases(model, entity, text));
  }
}

}  // namespace

// Follows the path one link at a time, collecting labels: "customer.city" gives the city field and
// "Customer › City". A single part that cannot be resolved makes the whole result empty, which
// callers take to mean that the text is no field.
std::optional<std::pair<const Field*, std::string>> fieldPath(const AppModel& model,
                                                              const Entity& entity,
                                                              std::string_view text) {
  const Entity* current = &entity;
  const Field* last = nullptr;
  std::string labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // On the last part `dot` is npos, and substr cuts the overlong count down to the end of the
    // text.
    const std::string_view part = text.substr(start, dot - start);
    // Catches a link whose target the model did not find in the round before.
    if (current == nullptr) return std::nullopt;
    last = current->field(part);
    if (last == nullptr) return std::nullopt;
    labels += (labels.empty() ? "" : " \u203a ") + fieldLabelOf(*last);
    if (dot == std::string_view::npos) break;
    // More parts follow, so this field has to be a link to another entity.
    if (last->type != FieldType::Ref || !last->target) return std::nullopt;
    current = model.entity(*last->target);
    start = dot + 1;
  }
  return std::pair{last, labels};
}

// A new reader for each formula keeps the last field of one from affecting the wording of the
// next.
std::vector<Phrase> formulaPhrases(const AppModel& model, const Entity& entity,
                                   std::string_view formulaText) {
  return FormulaReader(model, entity).read(formulaText);
}

// Gives, for example, "When an invoice enters Paid, if Total is more than 100".
std::vector<Phrase> triggerPhrases(const AppModel& model, const Entity& entity,
                                   const Automation& automation) {
  const std::string noun = nounOf(entity);
  const std::string a = articleOf(noun);
  std::vector<Phrase> out;
  if (automation.on == AutomationEvent::Created) {
    out.push_back({"When " + a + " " + noun + " is added", PhraseKind::Words});
  } else if (automation.on == AutomationEvent::Updated) {
    out.push_back({"When " + a + " " + noun + " is changed", PhraseKind::Words});
  } else if (automation.on == AutomationEvent::EnteredState) {
    out.push_back({"When " + a + " " + noun + " enters ", PhraseKind::Words});
    out.push_back(
        {automation.state ? titleCase(*automation.state) : std::string("?"), PhraseKind::Value});
  } else if (automation.on == AutomationEvent::Schedule) {
    out.push_back({scheduleText(automation.every.value_or("")), PhraseKind::Words});
    // The condition follows this directly, so a schedule uses " where " in place of ", if ".
    out.push_back({", for each " + noun, PhraseKind::Words});
  }
  if (automation.whenText) {
    out.push_back(
        {automation.on == AutomationEvent::Schedule ? " where " : ", if ", PhraseKind::Words});
    addPhrases(out, formulaPhrases(model, entity, *automation.whenText));
  }
  return out;
}

// A short heading for the step, with the details left to stepPhrases. Actions without wording of
// their own show their name in title case.
std::string stepTitle(const AppModel& model, const Entity& entity, const AutomationStep& step) {
  // A recipient given in either form turns a message to "you" into an email.
  const bool emailed = step.toText.has_value() || !step.to.is_null();
  if (step.action == StepAction::Ask) return emailed ? "Ask by email" : "Ask you";
  if (step.action == StepAction::Notify) return emailed ? "Email" : "Notify you";
  if (step.action == StepAction::Update) return "Update the " + nounOf(entity);
  if (step.action == StepAction::Create) {
    const Entity* target = step.target ? model.entityById(*step.target) : nullptr;
    const std::string noun = target ? nounOf(*target) : "record";
    return "Create " + articleOf(noun) + " " + noun;
  }
  if (step.action == StepAction::Wait) {
    // The heading stops at "until" and stepPhrases supplies the condition when there is a text for
    // it. A plain wait with no minutes counts as 0.
    if (step.untilText || !step.until.is_null()) return "Wait until";
    return "Wait " + durationText(step.minutes.value_or(0));
  }
  return titleCase(step.action.str());
}

std::vector<Phrase> stepPhrases(const AppModel& model, const Entity& entity,
                                const AutomationStep& step) {
  std::vector<Phrase> out;
  if (step.action == StepAction::Notify || step.action == StepAction::Ask)
    messagePhrases(model, entity, step, out);
  if (step.action == StepAction::Update || step.action == StepAction::Create)
    valuePhrases(model, entity, step, out);
  if (step.action == StepAction::Wait && step.untilText) {
    addPhrases(out, formulaPhrases(model, entity, *step.untilText));
  }
  if (step.whenText) {
    // A timed wait adds no pieces before this, so its condition opens the list and takes no comma.
    out.push_back({out.empty() ? "only if " : ", only if ", PhraseKind::Words});
    addPhrases(out, formulaPhrases(model, entity, *step.whenText));
  }
  return out;
}

}  // namespace corvanta
