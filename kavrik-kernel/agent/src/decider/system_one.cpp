/*
 * Writes the JSON body of a decider request and reads the reply strictly, with error texts that
 * name the field and where it belongs. A reply is handled in two passes. ReplyParser first builds
 * the JSON value while a ReplyWatcher notes what that value cannot show, such as repeated members.
 * read_response then walks the value together with those notes. Problems inside are thrown as
 * DeciderReadError, and parse_system_one_response turns them into returned text.
 */
#include "kavrik_agent/decider/system_one.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "kavrik_conversation/errors/json_reading.h"

namespace kavrik {
namespace {

constexpr std::string_view kResponseShape = "struct SystemOneResponse";
constexpr std::string_view kAnswerShape = "internally tagged enum SystemOneAnswer";
// Members of the reply that may not be given twice. Unknown members may repeat and are ignored.
constexpr std::array<std::string_view, 3> kResponseFields = {"model", "answers", "usage"};

// Joins several lambdas into one visitor, so std::visit picks the branch by the type held and a
// type without a branch does not compile.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Unwinds the decoder to its entry point, where it becomes the error text.
struct DeciderReadError {
  std::string message;
};

bool list_has(const auto& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Watches the reading for what the built value would hide: a member of the
// reply given twice (an error), members of an answer given twice (an error
// once the answer's kind is known and the member is one of the kind's), and
// nesting too deep. Array elements are counted so that the array form of
// the reply is watched like the object form.
class ReplyWatcher {
 public:
  // Called when an object or array opens. The new frame's role follows from its parent: the root
  // holds the answers, and the answers hold one object per answer name.
  void push(bool is_object) {
    // The size counts the containers already open, so with a limit of N there can be N + 1 nested
    // ones and the next is refused.
    if (frames_.size() > static_cast<std::size_t>(base::kMaxJsonDepth)) {
      throw DeciderReadError{
          fmt::format("recursion limit exceeded while reading {}", kResponseShape)};
    }
    Frame frame{is_object, Role::Other, 0, {}, {}, {}};
    if (frames_.empty()) {
      frame.role = Role::Root;
    } else {
      Frame& parent = frames_.back();
      // In the object form the last key read tells where we are; in the array form the answers are
      // element 1. For a reply like ["m", {"a": {}}], the string raises the index to 1, the next
      // object becomes Answers, and the object under "a" becomes Answer with that name.
      const bool at_answers = parent.is_object ? parent.last_key == "answers" : parent.index == 1;
      if (parent.role == Role::Root && is_object && at_answers) {
        frame.role = Role::Answers;
      } else if (parent.role == Role::Answers && is_object) {
        frame.role = Role::Answer;
        frame.answer_name = parent.last_key;
      }
      // The parent is advanced only after the role is chosen, because the test above needs the
      // index of the container being opened.
      if (!parent.is_object) {
        ++parent.index;
      }
    }
    frames_.push_back(std::move(frame));
  }

  void pop() { frames_.pop_back(); }

  // A scalar value was read.
  void value() {
    // Counts scalars in arrays; in an object the keys mark the position. A reply that is a bare
    // scalar has no frame at all.
    if (!frames_.empty() && !frames_.back().is_object) {
      ++frames_.back().index;
    }
  }

  void key(const std::string& key) {
    Frame& frame = frames_.back();
    frame.last_key = key;
    switch (frame.role) {
      case Role::Root:
        if (list_has(kResponseFields, key) && !frame.seen.insert(key).second) {
          throw DeciderReadError{fmt::format("duplicate field `{}` of {}", key, kResponseShape)};
        }
        break;
      case Role::Answers:
        // A later answer of the same name replaces the earlier one.
        repeated_.erase(key);
        break;
      case Role::Answer:
        // The kind may come after the repeated member, so it is not yet known whether the repeat
        // matters. It is noted under the answer's name and judged by refuse_repeats later; a third
        // occurrence is not noted again.
        if (!frame.seen.insert(key).second) {
          std::vector<std::string>& repeated = repeated_[frame.answer_name];
          if (!list_has(repeated, key)) {
            repeated.push_back(key);
          }
        }
        break;
      case Role::Other:
        break;
    }
  }

  // The members given twice in the answer of that name.
  const std::vector<std::string>& repeated(const std::string& answer) const {
    // Gives the returned reference something lasting to point to when the answer has no repeats.
    static const std::vector<std::string> none;
    const auto it = repeated_.find(answer);
    return it == repeated_.end() ? none : it->second;
  }

 private:
  enum class Role { Root, Answers, Answer, Other };
  struct Frame {
    bool is_object;
    Role role;
    // Elements read so far, in an array.
    std::size_t index;
    // The last key read in this object, which names the value that follows it.
    std::string last_key;
    // Keys met so far, filled for the reply itself and for its answers.
    std::set<std::string, std::less<>> seen;
    std::string answer_name;
  };

  std::vector<Frame> frames_;
  // Kept apart from the frames because it is read after parsing, when the frames are gone.
  std::map<std::string, std::vector<std::string>> repeated_;
};

// The shared watched DOM builder, also told of scalar values.
class ReplyParser : public detail::WatchedDomParser<ReplyWatcher> {
 public:
  using Base = detail::WatchedDomParser<ReplyWatcher>;
  // The watcher is held by reference here, so it has to outlive the parser.
  ReplyParser(base::Json& result, ReplyWatcher& watcher)
      : Base(result, watcher), watcher_(watcher) {}

  bool null() {
    watcher_.value();
    return Base::null();
  }
  bool boolean(bool value) {
    watcher_.value();
    return Base::boolean(value);
  }
  bool number_integer(base::Json::number_integer_t value) {
    watcher_.value();
    return Base::number_integer(value);
  }
  bool number_unsigned(base::Json::number_unsigned_t value) {
    watcher_.value();
    return Base::number_unsigned(value);
  }
  bool number_float(base::Json::number_float_t value, const std::string& text) {
    watcher_.value();
    return Base::number_float(value, text);
  }
  bool string(std::string& value) {
    watcher_.value();
    return Base::string(value);
  }
  // JSON text has no binary values, but the parser interface asks for this handler too.
  bool binary(base::Json::binary_t& value) {
    watcher_.value();
    return Base::binary(value);
  }

 private:
  ReplyWatcher& watcher_;
};

// Where a problem lies: the shape being read and, inside an answer, its name.
struct Place {
  std::string_view shape;
  // Points to a name owned by the caller, so a Place must not outlive it. Null outside an answer.
  const std::string* answer = nullptr;

  std::string text() const {
    return answer == nullptr ? std::string(shape) : fmt::format("{} (answer `{}`)", shape, *answer);
  }
};

// Does not return, so the readers below can use the value right after their type check.
[[noreturn]] void invalid_decider_type(const base::Json& value, std::string_view expected,
                                       std::string_view field, const Place& place) {
  throw DeciderReadError{fmt::format("invalid type: {}, expected {} for field `{}` of {}",
                                     detail::describe_value(value), expected, field, place.text())};
}

// Null means the member is absent. A member whose value is JSON null still gives a pointer, so a
// null model or legend is refused as a wrong type instead of being taken as left out.
const base::Json* decider_member(const base::Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const base::Json& required_member(const base::Json& object, std::string_view key,
                                  const Place& place) {
  const base::Json* value = decider_member(object, key);
  if (value == nullptr) {
    throw DeciderReadError{fmt::format("missing field `{}` of {}", key, place.text())};
  }
  return *value;
}

std::string read_decider_string(const base::Json& value, std::string_view field,
                                const Place& place) {
  if (!value.is_string()) {
    invalid_decider_type(value, "a string", field, place);
  }
  return value.get<std::string>();
}

// Integers are accepted as well, so 1 is read as 1.0.
double read_number(const base::Json& value, std::string_view field, const Place& place) {
  if (!value.is_number()) {
    invalid_decider_type(value, "f64", field, place);
  }
  return value.get<double>();
}

std::map<std::string, double> read_number_map(const base::Json& value, std::string_view field,
                                              const Place& place) {
  if (!value.is_object()) {
    invalid_decider_type(value, "a map", field, place);
  }
  std::map<std::string, double> out;
  // An error for one entry names the map's field, not the entry's key.
  for (const auto& [name, number] : value.items()) {
    out[name] = read_number(number, field, place);
  }
  return out;
}

std::map<std::string, std::string> read_legend_map(const base::Json& value, std::string_view field,
                                                   const Place& place) {
  if (!value.is_object()) {
    invalid_decider_type(value, "a map", field, place);
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : value.items()) {
    out[name] = read_decider_string(text, field, place);
  }
  return out;
}

// A known member of the kind given twice is an error; other repeats are
// skipped like the members themselves.
void refuse_repeats(const std::vector<std::string>& repeated, const auto& known,
                    const Place& place) {
  // What counts as known depends on the list passed in: for a choice answer, confidence given
  // twice is an error, while an unknown note given twice passes.
  for (const std::string& key : repeated) {
    if (list_has(known, key)) {
      throw DeciderReadError{fmt::format("duplicate field `{}` of {}", key, place.text())};
    }
  }
}

SystemOneAnswer read_system_one_answer(const base::Json& value, const std::string& name,
                                       const std::vector<std::string>& repeated) {
  const Place tagged{kAnswerShape, &name};
  if (!value.is_object()) {
    throw DeciderReadError{
        fmt::format("invalid type: {}, expected {}", detail::describe_value(value), tagged.text())};
  }
  // The type is checked for repeats before it is read, since a kind given twice would leave open
  // which member list applies. The other repeats wait until the kind is known.
  refuse_repeats(repeated, std::array<std::string_view, 1>{"type"}, tagged);
  const base::Json& tag = required_member(value, "type", tagged);
  if (!tag.is_string()) {
    invalid_decider_type(tag, "a variant name", "type", tagged);
  }
  const std::string& kind = tag.get_ref<const std::string&>();
  if (kind == "choice") {
    // From here on errors name the variant instead of the enum as a whole.
    const Place place{"struct variant SystemOneAnswer::Choice", &name};
    refuse_repeats(repeated,
                   std::array<std::string_view, 3>{"choice", "probabilities", "confidence"}, place);
    SystemOneChoice choice;
    choice.choice = read_decider_string(required_member(value, "choice", place), "choice", place);
    choice.probabilities =
        read_number_map(required_member(value, "probabilities", place), "probabilities", place);
    choice.confidence =
        read_number(required_member(value, "confidence", place), "confidence", place);
    return choice;
  }
  if (kind == "score") {
    const Place place{"struct variant SystemOneAnswer::Score", &name};
    refuse_repeats(
        repeated, std::array<std::string_view, 4>{"score", "legend", "probabilities", "confidence"},
        place);
    SystemOneScore score;
    score.score = read_number(required_member(value, "score", place), "score", place);
    // The one member of a score that may be missing; the legend then keeps its default.
    if (const base::Json* legend = decider_member(value, "legend")) {
      score.legend = read_legend_map(*legend, "legend", place);
    }
    score.probabilities =
        read_number_map(required_member(value, "probabilities", place), "probabilities", place);
    score.confidence =
        read_number(required_member(value, "confidence", place), "confidence", place);
    return score;
  }
  if (kind == "noul") {
    const Place place{"struct variant SystemOneAnswer::Noul", &name};
    refuse_repeats(repeated, std::array<std::string_view, 1>{"noul"}, place);
    return SystemOneNoul{read_number(required_member(value, "noul", place), "noul", place)};
  }
  // Thrown out of the loop over the answers, so one answer of an unknown kind fails the whole
  // reply, including answers already read.
  throw DeciderReadError{
      fmt::format("unknown variant `{}`, expected one of `choice`, `score`, `noul` for {}", kind,
                  tagged.text())};
}

// Accepts the reply as an object or as an array in the order model, answers, usage. Both forms are
// first reduced to three pointers, so the checks that follow are shared.
SystemOneResponse read_response(const base::Json& root, const ReplyWatcher& watcher) {
  const Place place{kResponseShape};
  const base::Json* model = nullptr;
  const base::Json* answers = nullptr;
  const base::Json* usage = nullptr;
  if (root.is_object()) {
    model = decider_member(root, "model");
    // The one required member in the object form.
    answers = &required_member(root, "answers", place);
    usage = decider_member(root, "usage");
  } else if (root.is_array()) {
    // Usage may be left off the end, so two elements are enough. The model is then always present
    // and has to be a string.
    if (root.size() < 2 || root.size() > 3) {
      throw DeciderReadError{fmt::format("invalid length {}, expected {} with 3 elements",
                                         root.size(), kResponseShape)};
    }
    model = &root[0];
    answers = &root[1];
    usage = root.size() == 3 ? &root[2] : nullptr;
  } else {
    throw DeciderReadError{
        fmt::format("invalid type: {}, expected {}", detail::describe_value(root), kResponseShape)};
  }
  SystemOneResponse response;
  if (model != nullptr) {
    response.model = read_decider_string(*model, "model", place);
  }
  // The pointer is set in both accepted forms, so it needs no null check.
  if (!answers->is_object()) {
    invalid_decider_type(*answers, "a map", "answers", place);
  }
  for (const auto& [name, answer] : answers->items()) {
    // The name links the value with the watcher's notes, which describe the last answer given
    // under that name, the same one the value holds.
    response.answers.insert_or_assign(name,
                                      read_system_one_answer(answer, name, watcher.repeated(name)));
  }
  // A null usage is treated like a missing one, unlike a null model.
  if (usage != nullptr && !usage->is_null()) {
    response.usage = *usage;
  }
  return response;
}

base::Json question_json(const DeciderQuestion& question) {
  base::Json out = base::Json::object();
  // Each branch writes its own type tag and just the members that belong to its kind.
  std::visit(Overloaded{
                 [&](const ChoiceQuestion& choice) {
                   out["type"] = "choice";
                   out["instructions"] = choice.instructions;
                   // Starts as an object so that a choice without criteria is sent as {} and not
                   // as null.
                   base::Json criteria = base::Json::object();
                   for (const auto& [name, text] : choice.criteria) {
                     criteria[name] = text;
                   }
                   out["criteria"] = std::move(criteria);
                 },
                 [&](const ScoreQuestion& score) {
                   out["type"] = "score";
                   out["instructions"] = score.instructions;
                   out["criteria"] = score.criteria;
                 },
                 [&](const NoulQuestion& noul) {
                   out["type"] = "noul";
                   out["instructions"] = noul.instructions;
                 },
             },
             question);
  return out;
}

}  // namespace

std::string decider_request_body(const DeciderRequest& request) {
  base::Json body = base::Json::object();
  body["model"] = request.model;
  body["state"] = request.state;
  // Without questions the member is still sent, as an empty object.
  base::Json questions = base::Json::object();
  for (const auto& [name, question] : request.questions) {
    questions[name] = question_json(question);
  }
  body["questions"] = std::move(questions);
  // Left out when unset, so no null is sent in its place.
  if (request.keep_alive) {
    body["keep_alive"] = *request.keep_alive;
  }
  return base::dumpCompact(body);
}

tl::expected<SystemOneResponse, std::string> parse_system_one_response(std::string_view text) {
  try {
    // The parser refers to both the watcher and root, so they are declared before it. The watcher
    // must also last until read_response has asked it for the repeats.
    ReplyWatcher watcher;
    base::Json root;
    ReplyParser parser(root, watcher);
    // A DeciderReadError thrown by the watcher in the middle of parsing leaves through this call
    // and is caught below, like those from read_response.
    base::Json::sax_parse(text, &parser);
    return read_response(root, watcher);
  } catch (const DeciderReadError& error) {
    return tl::unexpected(error.message);
  } catch (const base::Json::parse_error& error) {
    return tl::unexpected(fmt::format(
        "{} while reading {}", detail::json_syntax_error(text, error).text(), kResponseShape));
  } catch (const base::Json::out_of_range&) {
    // A number beyond a double's range (1e400).
    return tl::unexpected(fmt::format("number out of range while reading {}", kResponseShape));
  }
}

}  // namespace kavrik
