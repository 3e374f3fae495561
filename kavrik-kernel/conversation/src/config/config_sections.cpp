// The two structured sections of the settings file: `decider` and the
// entries of `profiles`. Each is an object of named members or, as a
// hand-written file may give it, an array of the members in declaration
// order; kavrik itself always writes the object form.

#include <fmt/format.h>

#include "config/config_bind.h"

namespace kavrik::detail {
namespace {

// One member of a section and its binder. Its index in the rule table is also its position in the
// array form.
template <typename Record>
struct MemberRule {
  std::string_view name;
  std::optional<std::string> (*bind)(const base::Json& value, Record& out);
};

// Null leaves an optional member unset.
template <typename T>
std::optional<std::string> store_optional(const base::Json& value,
                                          Bound<T> (*read)(const base::Json&),
                                          std::optional<T>& out) {
  // Null is handled before `read` is called, so the readers passed in need no null case of their
  // own. A null member thus ends up the same as a missing one.
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return store(read(value), out);
}

Bound<float> read_float(const base::Json& value) {
  Bound<double> number = read_double(value, "f32");
  if (!number) {
    return tl::unexpected(number.error());
  }
  // Narrowing rounds to the nearest single-precision value. The written decimal is not lost for
  // good: float_value finds the short form again when the settings are saved.
  return static_cast<float>(*number);
}

Bound<std::size_t> read_size(const base::Json& value) {
  Bound<std::uint64_t> number = read_unsigned(value, "usize");
  if (!number) {
    return tl::unexpected(number.error());
  }
  return static_cast<std::size_t>(*number);
}

// The order is part of the format, because the array form binds by index: ["on", "m", 500] sets
// mode, model and timeout_ms and leaves threshold at its default. Inserting or moving an entry
// changes what such arrays mean, while the object form is not affected.
constexpr MemberRule<DeciderConfig> kDeciderRules[] = {
    {"mode",
     [](const base::Json& v, DeciderConfig& out) {
       return store(read_enum<DeciderMode>(v, kDeciderModeWords), out.mode);
     }},
    {"model",
     [](const base::Json& v, DeciderConfig& out) { return store(read_string(v), out.model); }},
    {"timeout_ms",
     [](const base::Json& v, DeciderConfig& out) {
       return store(read_unsigned(v, "u64"), out.timeout_ms);
     }},
    {"threshold", [](const base::Json& v,
                     DeciderConfig& out) { return store(read_double(v, "f64"), out.threshold); }},
};

// Order matters here as in kDeciderRules: [false, null, ["x"]] sets think to false, leaves
// temperature unset and hides the tool x. Every rule goes through store_optional, since an
// override must tell "not given" from a given false or zero; apply_profile_override relies on that
// difference.
constexpr MemberRule<ProfileOverride> kProfileRules[] = {
    {"think", [](const base::Json& v,
                 ProfileOverride& out) { return store_optional(v, read_strict_bool, out.think); }},
    {"temperature",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_float, out.temperature);
     }},
    {"hide_tools",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_string_list, out.hide_tools);
     }},
    {"max_prefill_skills",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_size, out.max_prefill_skills);
     }},
    {"finish_prose_rescue",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_strict_bool, out.finish_prose_rescue);
     }},
    {"prompt_note",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_string, out.prompt_note);
     }},
    {"rebase_workdir_prefix",
     [](const base::Json& v, ProfileOverride& out) {
       return store_optional(v, read_strict_bool, out.rebase_workdir_prefix);
     }},
    {"note", [](const base::Json& v,
                ProfileOverride& out) { return store_optional(v, read_string, out.note); }},
};

// Binds an object by member name (unknown names skipped, the last of a
// repeated name counting) or an array by position.
template <typename Record, std::size_t N>
Bound<Record> bind_record(const base::Json& value, const MemberRule<Record> (&rules)[N],
                          std::string_view struct_name) {
  // Members that the value does not mention keep the initial values of Record.
  Record out;
  if (value.is_array()) {
    // N is deduced from the rule table, so adding a rule raises the limit by itself. This check
    // also keeps rules[i] within bounds below. A shorter array is accepted and fills only the
    // leading members.
    if (value.size() > N) {
      return tl::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (std::optional<std::string> error = rules[i].bind(value[i], out)) {
        return tl::unexpected(std::move(*error));
      }
    }
    return out;
  }
  // Null is refused here too: a whole section cannot be null, although single members of a profile
  // can.
  if (!value.is_object()) {
    return invalid_type(value, fmt::format("struct {}", struct_name));
  }
  for (const auto& [name, member] : value.items()) {
    for (const MemberRule<Record>& rule : rules) {
      if (rule.name != name) {
        continue;
      }
      if (std::optional<std::string> error = rule.bind(member, out)) {
        // The first bad member ends the section, and the error carries the binder's text without
        // the member's name.
        return tl::unexpected(std::move(*error));
      }
    }
  }
  return out;
}

}  // namespace

// The last argument is used only in the error text for a value that is neither an array nor an
// object.
Bound<DeciderConfig> bind_decider(const base::Json& value) {
  return bind_record(value, kDeciderRules, "DeciderConfig");
}

Bound<ProfileOverride> bind_profile(const base::Json& value) {
  return bind_record(value, kProfileRules, "ProfileOverride");
}

}  // namespace kavrik::detail
