// The argument readers of the intake, one per field shape.

#include <limits>

#include "kavrik_conversation/errors/json_reading.h"
#include "kavrik_tools/tools/tool_intake.h"

namespace kavrik::tool_args {
namespace {

// Treats an explicit null like an absent key. An optional argument sent as null therefore gets its
// default, and a required one is reported as missing.
const base::Json* member(const base::Json& args, std::string_view key) {
  const base::Json* found = detail::json_member(args, key);
  return found == nullptr || found->is_null() ? nullptr : found;
}

KernelError missing(std::string_view tool, std::string_view key) {
  return KernelError::ToolArgs{std::string(tool),
                               "missing required argument `" + std::string(key) + "`"};
}

// Builds the common wording of the readers, for example "argument `limit`: invalid value: -1,
// expected a non-negative integer". `found` carries its own lead word, such as "value: " or "type:
// ".
KernelError argument_mismatch(std::string_view tool, std::string_view key, std::string_view found,
                              std::string_view expected) {
  std::string text = "argument `" + std::string(key) + "`: invalid ";
  text += found;
  text += ", expected ";
  text += expected;
  return KernelError::ToolArgs{std::string(tool), std::move(text)};
}

KernelError wrong_arg_type(std::string_view tool, std::string_view key, const base::Json& value,
                           std::string_view expected) {
  return argument_mismatch(tool, key, "type: " + base::jsonTypeName(value), expected);
}

// An action given as its word or as {"<word>": null}; none when neither.
std::optional<std::string> action_word(const base::Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  // The size test comes before begin() is read, so an empty object is never dereferenced.
  // {"create": null} gives "create", while {"create": 1} gives none.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return value.begin().key();
  }
  return std::nullopt;
}

// Reads one batch item, either {"tool": ..., "args": ...} or the positional form [tool, args],
// where args may be left out. The name must be a string, but neither its existence nor the type of
// args is checked here.
tl::expected<BatchCall, KernelError> batch_call(const base::Json& item, std::string_view tool,
                                                std::string_view key) {
  const base::Json* name = nullptr;
  const base::Json* args = nullptr;
  if (item.is_object()) {
    const auto found_tool = item.find("tool");
    const auto found_args = item.find("args");
    // These are pointers into `item`, valid only while it lives. A null `tool` still counts as
    // found and is refused below for its type, whereas an absent one gets the missing-field text.
    name = found_tool == item.end() ? nullptr : &*found_tool;
    args = found_args == item.end() ? nullptr : &*found_args;
  } else if (item.is_array() && !item.empty() && item.size() <= 2) {
    name = &item[0];
    args = item.size() == 2 ? &item[1] : nullptr;
  } else {
    return tl::unexpected(wrong_arg_type(tool, key, item, "a {tool, args} object"));
  }
  if (name == nullptr) {
    return tl::unexpected(
        argument_mismatch(tool, key, "item: missing field `tool`", "a {tool, args} object"));
  }
  if (!name->is_string()) {
    return tl::unexpected(wrong_arg_type(tool, key, *name, "a string for `tool`"));
  }
  // Absent args become a JSON null, not an empty object.
  return BatchCall{name->get<std::string>(), args == nullptr ? base::Json() : *args};
}

}  // namespace

// Fails when the key is absent, null or not a string. An empty string is accepted, so a caller
// that needs content has to test for it.
tl::expected<std::string, KernelError> required_text(const base::Json& args, std::string_view tool,
                                                     std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return tl::unexpected(missing(tool, key));
  }
  if (!value->is_string()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "a string"));
  }
  return value->get<std::string>();
}

// Keeps "not given" apart from "given but empty": the first is nullopt, the second an empty
// string.
tl::expected<std::optional<std::string>, KernelError> optional_text(const base::Json& args,
                                                                    std::string_view tool,
                                                                    std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// Accepts integers from zero up. A negative integer is reported by its value, and a fraction such
// as 2.5 or a string by its type.
tl::expected<std::optional<std::size_t>, KernelError> optional_count(const base::Json& args,
                                                                     std::string_view tool,
                                                                     std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return std::optional<std::size_t>();
  }
  constexpr std::string_view kExpected = "a non-negative integer";
  if (value->is_number_unsigned()) {
    const auto count = value->get<std::uint64_t>();
    // Matters where size_t is narrower than 64 bits, since the cast below would then cut the
    // number short.
    if (count > std::numeric_limits<std::size_t>::max()) {
      return tl::unexpected(argument_mismatch(tool, key, "value: " + value->dump(), kExpected));
    }
    return std::optional<std::size_t>(static_cast<std::size_t>(count));
  }
  // JSON can hold a non-negative integer in signed form too; the sign is tested before the cast,
  // which would turn -1 into a huge count.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return std::optional<std::size_t>(static_cast<std::size_t>(value->get<std::int64_t>()));
  }
  if (value->is_number_integer()) {
    return tl::unexpected(argument_mismatch(tool, key, "value: " + value->dump(), kExpected));
  }
  return tl::unexpected(wrong_arg_type(tool, key, *value, kExpected));
}

// Absent and null both read as false, so a caller cannot tell them from an explicit false.
tl::expected<bool, KernelError> optional_flag(const base::Json& args, std::string_view tool,
                                              std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return false;
  }
  if (!value->is_boolean()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "a boolean"));
  }
  return value->get<bool>();
}

// Absent or null gives an empty list rather than an error, so a caller that needs entries must
// test for that.
tl::expected<std::vector<std::string>, KernelError> text_list(const base::Json& args,
                                                              std::string_view tool,
                                                              std::string_view key) {
  const base::Json* value = member(args, key);
  std::vector<std::string> texts;
  if (value == nullptr) {
    return texts;
  }
  if (!value->is_array()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "an array of strings"));
  }
  for (const base::Json& element : *value) {
    // A single element that is no string fails the whole list; nothing is converted or skipped.
    if (!element.is_string()) {
      return tl::unexpected(wrong_arg_type(tool, key, element, "a string in the array"));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

tl::expected<TodoAction, KernelError> todo_action(const base::Json& args, std::string_view tool,
                                                  std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    // Without an action the plan is only listed, which changes nothing.
    return TodoAction::List;
  }
  const std::optional<std::string> word = action_word(*value);
  // An empty optional equals no word, so a value of the wrong shape falls through these
  // comparisons to the last return.
  if (word == "create") {
    return TodoAction::Create;
  }
  if (word == "update") {
    return TodoAction::Update;
  }
  if (word == "list") {
    return TodoAction::List;
  }
  // A word that is not known, such as "delete", is quoted back as a variant; a value that is no
  // word at all, such as 5, is reported by its type.
  if (word) {
    return tl::unexpected(argument_mismatch(tool, key, "variant `" + *word + "`",
                                            "one of `create`, `update`, `list`"));
  }
  return tl::unexpected(wrong_arg_type(tool, key, *value, "one of `create`, `update`, `list`"));
}

tl::expected<SkillsAction, KernelError> skills_action(const base::Json& args, std::string_view tool,
                                                      std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return SkillsAction::List;
  }
  const std::optional<std::string> word = action_word(*value);
  if (word == "list") {
    return SkillsAction::List;
  }
  if (word == "load") {
    return SkillsAction::Load;
  }
  if (word) {
    return tl::unexpected(
        argument_mismatch(tool, key, "variant `" + *word + "`", "one of `list`, `load`"));
  }
  return tl::unexpected(wrong_arg_type(tool, key, *value, "one of `list`, `load`"));
}

// Reads the items in order and stops at the first bad one, so the caller gets either all calls or
// an error. The number of items is not limited here.
tl::expected<std::vector<BatchCall>, KernelError> batch_calls(const base::Json& args,
                                                              std::string_view tool,
                                                              std::string_view key) {
  const base::Json* value = member(args, key);
  std::vector<BatchCall> calls;
  if (value == nullptr) {
    return calls;
  }
  if (!value->is_array()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "an array of {tool, args} objects"));
  }
  for (const base::Json& item : *value) {
    auto call = batch_call(item, tool, key);
    if (!call) {
      // Moving `call` first lets the error be moved out instead of copied.
      return tl::unexpected(std::move(call).error());
    }
    calls.push_back(std::move(*call));
  }
  return calls;
}

// Gives an empty object when the argument is absent or null, so a successful result is an object
// in every case. The result is a copy, independent of `args`.
tl::expected<base::Json, KernelError> argument_object(const base::Json& args, std::string_view tool,
                                                      std::string_view key) {
  const base::Json* value = member(args, key);
  if (value == nullptr) {
    return base::Json::object();
  }
  if (!value->is_object()) {
    return tl::unexpected(wrong_arg_type(tool, key, *value, "an object"));
  }
  return *value;
}

}  // namespace kavrik::tool_args
