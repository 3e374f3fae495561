/*
 * Walks a JSON value and a JSON Schema definition side by side and collects texts for what does
 * not fit. `problems` enters at a named definition; `check` holds one schema against one value and
 * recurses through `check_object` and `check_alternatives`, handing one list of texts along. Trial
 * matches for oneOf, anyOf and not get a list of their own, so their failures stay out of the
 * result. Once a record fits, `member_order` rebuilds the listed order of its members for a last
 * comparison. A keyword the walk does not look for, such as pattern, has no effect.
 */
#include "support/acp_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrik::coding::testing {
namespace {

// A type name not listed here fits no value. The number 3 passes as integer and as number, 3.5 as
// number alone.
bool has_type(const base::Json& value, std::string_view type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  return false;
}

// The type is one name or a list of names: with ["string","null"] either will do.
bool matches_type(const base::Json& type, const base::Json& value) {
  if (type.is_string()) return has_type(value, type.get<std::string>());
  return std::any_of(type.begin(), type.end(), [&](const base::Json& one) {
    return has_type(value, one.get<std::string>());
  });
}

base::Json read_schema_file() {
  std::ifstream in(KAVRIK_ACP_SCHEMA);
  if (!in) {
    throw std::runtime_error(std::string("cannot read the ACP schema (run scripts/setup.sh): ") +
                             KAVRIK_ACP_SCHEMA);
  }
  std::stringstream text;
  text << in.rdbuf();
  return base::parseJson(text.str());
}

}  // namespace

// The static is built by the first call, and concurrent callers wait for it. If reading throws,
// nothing is kept and the next call tries again.
const AcpSchema& AcpSchema::pinned() {
  static const AcpSchema schema(read_schema_file());
  return schema;
}

AcpSchema::AcpSchema(base::Json schema) : schema_(std::move(schema)) {}

std::vector<std::string> AcpSchema::problems(const base::Json& value, std::string_view name) const {
  std::vector<std::string> found;
  const auto defs = schema_.find("$defs");
  if (defs == schema_.end() || !defs->contains(name)) {
    found.push_back(fmt::format("no definition {}", name));
    return found;
  }
  check(defs->at(std::string(name)), value, "$", found, true);
  return found;
}

// Follows a chain of references to the first schema without one. What stands beside a "$ref" is
// dropped, and the result points into `schema_` or is the argument itself, so nothing is copied.
const base::Json& AcpSchema::resolve(const base::Json& schema) const {
  const auto ref = schema.find("$ref");
  if (ref == schema.end()) return schema;
  const std::string target = ref->get<std::string>();
  constexpr std::string_view kPrefix = "#/$defs/";
  if (!target.starts_with(kPrefix)) throw std::runtime_error("unsupported $ref " + target);
  return resolve(schema_.at("$defs").at(target.substr(kPrefix.size())));
}

// True when this call added no problem; the list may already hold others, hence the count taken at
// the start. `member_entry` marks a value met as a whole (the root, a member, an array item), as
// opposed to one more schema applied to the same value.
bool AcpSchema::check(const base::Json& raw, const base::Json& value, const std::string& path,
                      std::vector<std::string>& problems, bool member_entry) const {
  if (raw.is_boolean()) return raw.get<bool>();
  const base::Json& schema = resolve(raw);
  const std::size_t before = problems.size();
  // A value of the wrong type ends the check here, so one mistake does not set off a row of
  // follow-up texts.
  if (const auto type = schema.find("type"); type != schema.end() && !matches_type(*type, value)) {
    problems.push_back(fmt::format("{}: {} is not of type {}", path, value.dump(), type->dump()));
    return false;
  }
  if (const auto c = schema.find("const"); c != schema.end() && *c != value) {
    problems.push_back(fmt::format("{}: {} is not {}", path, value.dump(), c->dump()));
  }
  if (const auto e = schema.find("enum");
      e != schema.end() && std::find(e->begin(), e->end(), value) == e->end()) {
    problems.push_back(fmt::format("{}: {} is not one of {}", path, value.dump(), e->dump()));
  }
  if (const auto min = schema.find("minLength");
      min != schema.end() && value.is_string() &&
      value.get<std::string>().size() < min->get<std::size_t>()) {
    problems.push_back(fmt::format("{}: shorter than {}", path, min->dump()));
  }
  if (const auto min = schema.find("minimum");
      min != schema.end() && value.is_number() && value.get<double>() < min->get<double>()) {
    problems.push_back(fmt::format("{}: below {}", path, min->dump()));
  }
  if (value.is_object()) check_object(schema, value, path, problems);
  if (const auto items = schema.find("items"); items != schema.end() && value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      check(*items, value[i], fmt::format("{}[{}]", path, i), problems, true);
    }
  }
  if (const auto all = schema.find("allOf"); all != schema.end()) {
    // Each part sees the same whole value, so none may judge the order alone: that is done once,
    // by the caller that has all the parts.
    for (const base::Json& part : *all) check(part, value, path, problems, false);
  }
  check_alternatives(schema, value, path, problems);
  if (const auto no = schema.find("not"); no != schema.end()) {
    std::vector<std::string> ignored;
    if (check(*no, value, path, ignored, false)) {
      problems.push_back(fmt::format("{}: matches a schema it must not", path));
    }
  }
  const bool ok = problems.size() == before;
  // Order is compared once the rest fits, because `member_order` picks the alternatives by what
  // the value matches.
  if (ok && member_entry && value.is_object()) {
    std::vector<std::string> order;
    member_order(raw, value, order);
    std::size_t last = 0;
    std::string last_key;
    for (const auto& [key, member] : value.items()) {
      const auto at = std::find(order.begin(), order.end(), key);
      if (at == order.end()) continue;
      const auto index = static_cast<std::size_t>(at - order.begin());
      // Each member is compared with the one before it, not with the highest so far. With the
      // order a, b, c, a value written c, a, b gives one problem (a after c); b after a is fine
      // again.
      if (!last_key.empty() && index < last) {
        problems.push_back(fmt::format("{}: member {} comes after {}", path, key, last_key));
      }
      last = index;
      last_key = key;
    }
  }
  return problems.size() == before;
}

bool AcpSchema::check_object(const base::Json& schema, const base::Json& value,
                             const std::string& path, std::vector<std::string>& problems) const {
  const std::size_t before = problems.size();
  const auto properties = schema.find("properties");
  if (properties != schema.end()) {
    for (const auto& [key, member] : value.items()) {
      if (properties->contains(key)) {
        check(properties->at(key), member, path + "." + key, problems, true);
      }
    }
  }
  if (const auto required = schema.find("required"); required != schema.end()) {
    for (const base::Json& key : *required) {
      if (!value.contains(key.get<std::string>())) {
        problems.push_back(fmt::format("{}: member {} is missing", path, key.dump()));
      }
    }
  }
  // Known members are those of this schema's own properties, as JSON Schema has it: a member
  // listed just in an allOf part counts as extra here.
  if (const auto extra = schema.find("additionalProperties");
      extra != schema.end() && extra->is_boolean() && !extra->get<bool>()) {
    for (const auto& [key, member] : value.items()) {
      if (properties == schema.end() || !properties->contains(key)) {
        problems.push_back(fmt::format("{}: member {} is not allowed", path, key));
      }
    }
  }
  return problems.size() == before;
}

bool AcpSchema::check_alternatives(const base::Json& schema, const base::Json& value,
                                   const std::string& path,
                                   std::vector<std::string>& problems) const {
  for (const char* keyword : {"oneOf", "anyOf"}) {
    const auto alternatives = schema.find(keyword);
    if (alternatives == schema.end()) continue;
    std::size_t matched = 0;
    std::vector<std::string> closest;
    for (const base::Json& alternative : *alternatives) {
      std::vector<std::string> found;
      if (check(alternative, value, path, found, false)) {
        ++matched;
      } else if (closest.empty() || found.size() < closest.size()) {
        closest = std::move(found);
      }
    }
    const bool one = std::string_view(keyword) == "oneOf";
    // `closest` is empty when no alternative left a text, as with an empty list or a plain false.
    if (matched == 0) {
      problems.push_back(fmt::format("{}: matches none of {} ({})", path, keyword,
                                     closest.empty() ? "" : closest.front()));
      return false;
    }
    if (one && matched > 1) {
      problems.push_back(fmt::format("{}: matches {} alternatives of oneOf", path, matched));
      return false;
    }
  }
  return true;
}

void AcpSchema::member_order(const base::Json& raw, const base::Json& value,
                             std::vector<std::string>& keys) const {
  if (!raw.is_object()) return;
  const base::Json& schema = resolve(raw);
  if (const auto properties = schema.find("properties"); properties != schema.end()) {
    for (const auto& [key, member] : properties->items()) {
      // The first mention fixes a member's place; a later part that lists it again does not move
      // it.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  if (const auto all = schema.find("allOf"); all != schema.end()) {
    for (const base::Json& part : *all) member_order(part, value, keys);
  }
  for (const char* keyword : {"oneOf", "anyOf"}) {
    const auto alternatives = schema.find(keyword);
    if (alternatives == schema.end()) continue;
    for (const base::Json& alternative : *alternatives) {
      std::vector<std::string> ignored;
      // The first alternative that fits supplies the members, even where anyOf would let several
      // match.
      if (check(alternative, value, "$", ignored, false)) {
        member_order(alternative, value, keys);
        break;
      }
    }
  }
}

std::vector<std::string> session_update_problems(const base::Json& update) {
  return AcpSchema::pinned().problems(update, "SessionUpdate");
}

}  // namespace kavrik::coding::testing
