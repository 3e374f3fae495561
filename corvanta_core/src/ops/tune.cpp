// tune: one property of the application, an entity or a field.

#include "corvanta_core/ops/tune.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/result.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// The values are used as indexes into kTunePropWords, so both lists must keep the same order.
// Title is 8, and entry 8 there is "title".
enum class TuneProp : std::uint8_t {
  Label,
  Plural,
  Help,
  Default,
  Required,
  Unique,
  Readonly,
  Hidden,
  Title,
  Prefix,
  Currency,
};

constexpr std::array<std::string_view, 11> kTunePropWords = {
    "label",    "plural", "help",  "default", "required", "unique",
    "readonly", "hidden", "title", "prefix",  "currency"};

// Checked only after the main words. A synonym is lost once read: "mandatory" becomes Required and
// is recorded as "required".
constexpr std::array<std::pair<std::string_view, TuneProp>, 9> kTunePropSynonyms = {{
    {"description", TuneProp::Help},
    {"tooltip", TuneProp::Help},
    {"hint", TuneProp::Help},
    {"mandatory", TuneProp::Required},
    {"read_only", TuneProp::Readonly},
    {"title_field", TuneProp::Title},
    {"display", TuneProp::Title},
    {"default_value", TuneProp::Default},
    {"plural_label", TuneProp::Plural},
}};

std::string_view tunePropWord(TuneProp prop) {
  return kTunePropWords[static_cast<std::size_t>(prop)];
}

std::string tunePropList() {
  std::string list;
  for (std::string_view word : kTunePropWords)
    list += (list.empty() ? "" : ", ") + std::string(word);
  return list;
}

// Matches the normalised word, but the error quotes the raw input and lists the accepted main
// words.
TuneProp readTuneProp(const std::string& raw) {
  const std::string word = normaliseName(raw);
  for (std::size_t i = 0; i < kTunePropWords.size(); ++i) {
    if (kTunePropWords[i] == word) return static_cast<TuneProp>(i);
  }
  for (const auto& [synonym, prop] : kTunePropSynonyms) {
    if (synonym == word) return prop;
  }
  throw OpError(OpErrorCode::UnknownProp,
                "no property \"" + raw + "\". properties: " + tunePropList());
}

// An empty value unsets the property instead of storing an empty text.
std::optional<std::string> blankClears(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// "app" and "application" mean the application even if an entity has that name. The application's
// own name counts only when no entity is found under it, so the entity wins there.
bool isAppTarget(OpContext& ctx, const std::string& target) {
  const std::string name = normaliseName(target);
  if (name == "app" || name == "application") return true;
  return name == normaliseName(ctx.model.name) && ctx.findEntity(target) == nullptr;
}

// The record holds the main property word and the value as given. An empty value is shown as
// (none) in the reply but recorded as empty.
std::string recordTune(OpContext& ctx, const std::string& name, TuneProp prop,
                       const std::string& value) {
  ctx.record(
      "tune",
      base::Json{{"name", name}, {"prop", std::string(tunePropWord(prop))}, {"value", value}});
  return name + ": " + std::string(tunePropWord(prop)) + " = " + (value.empty() ? "(none)" : value);
}

// Checks the form only: "eur" is stored as "EUR", and any other three ASCII letters pass as well.
// The upper-case code, not the input, goes into the model and the record.
std::string tuneCurrency(OpContext& ctx, const std::string& value) {
  std::string code = value;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool letters = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                       [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!letters) {
    throw OpError(OpErrorCode::BadValue, "\"" + value + "\" is not a three-letter currency code");
  }
  ctx.model.currency = code;
  ctx.record("tune", base::Json{{"name", "app"}, {"prop", "currency"}, {"value", code}});
  return "app: currency = " + code;
}

bool readTuneFlag(const std::string& value) {
  const std::optional<bool> flag = parseBool(base::Json(value));
  if (!flag) throw OpError(OpErrorCode::BadValue, "\"" + value + "\" is not true or false");
  return *flag;
}

std::string tuneTitle(OpContext& ctx, Entity& entity, Field* field, const std::string& value) {
  // If the target named a field, that field becomes the title and the value is not read. Otherwise
  // the value must name a field of the entity.
  if (field == nullptr) field = ctx.findField(entity, value);
  if (field == nullptr) throw ctx.unknownField(entity, value);
  if (!canBeTitle(*field)) {
    throw OpError(OpErrorCode::BadTitle, entity.name + "." + field->name + " cannot be a title");
  }
  entity.title = field->name;
  // Both ways of asking are recorded alike, with the entity as name and the field as value.
  ctx.record("tune", base::Json{{"name", entity.name}, {"prop", "title"}, {"value", field->name}});
  return entity.name + ": title = " + field->name;
}

// Prefers the named field if it is an auto number, and otherwise takes the entity's first one,
// even when a field of another type was named.
Field& autoNumberFieldOf(Entity& entity, Field* named) {
  if (named != nullptr && named->type == FieldType::AutoNumber) return *named;
  for (Field& field : entity.fields) {
    if (field.type == FieldType::AutoNumber) return field;
  }
  throw OpError(OpErrorCode::NoNumber, entity.name + " has no number field");
}

void tuneUnique(OpContext& ctx, const Entity& entity, Field& field, bool unique) {
  // The database is touched only when the flag really changes, so setting the same value twice
  // does not create or drop anything again.
  if (unique && !field.unique) {
    if (!hasColumn(field)) {
      throw OpError(OpErrorCode::NoUnique, entity.name + "." + field.name + " cannot be unique");
    }
    // Repeated values are counted before the constraint is created, so the error can say how many
    // there are.
    const std::int64_t repeated = duplicates(ctx, entity, field);
    if (repeated > 0) {
      throw OpError(OpErrorCode::Duplicates, std::to_string(repeated) + " values repeat in " +
                                                 entity.name + "." + field.name);
    }
    createUnique(ctx, entity, field);
  } else if (!unique && field.unique) {
    dropUnique(ctx, entity, field);
  }
  // Set last, so a failed check or database step leaves the field's flag as it was.
  field.unique = unique;
}

// The properties that are set on a field.
void tuneField(OpContext& ctx, const Entity& entity, Field& field, TuneProp prop,
               const std::string& value) {
  switch (prop) {
    case TuneProp::Help:
      field.help = blankClears(value);
      return;
    case TuneProp::Default:
      field.defaultValue = parseDefault(field, value);
      return;
    case TuneProp::Required:
      field.required = readTuneFlag(value);
      return;
    case TuneProp::Readonly:
      field.readonly = readTuneFlag(value);
      return;
    case TuneProp::Hidden:
      field.hidden = readTuneFlag(value);
      return;
    case TuneProp::Unique:
      tuneUnique(ctx, entity, field, readTuneFlag(value));
      return;
    // The remaining properties are handled in tunePart or tune before this is called.
    default:
      return;
  }
}

std::string tunePart(OpContext& ctx, const std::string& target, TuneProp prop,
                     const std::string& value) {
  // The field is null when the target names an entity as a whole, and several cases below branch
  // on that.
  auto [entity, field] = ctx.target(target);
  switch (prop) {
    case TuneProp::Label:
      (field != nullptr ? field->label : entity->label) = blankClears(value);
      break;
    case TuneProp::Plural:
      entity->plural = blankClears(value);
      // Returns here so that the entity is recorded, even if the target named one of its fields.
      return recordTune(ctx, entity->name, prop, value);
    case TuneProp::Title:
      return tuneTitle(ctx, *entity, field, value);
    case TuneProp::Prefix:
      // Replaces the target's field, so the name built below is that of the field whose prefix
      // changed.
      field = &autoNumberFieldOf(*entity, field);
      field->prefix = value;
      break;
    default:
      if (field == nullptr) {
        throw OpError(OpErrorCode::NeedsField, "\"" + std::string(tunePropWord(prop)) +
                                                   "\" is set on a field. fields of " +
                                                   entity->name + ": " + fieldNames(*entity));
      }
      tuneField(ctx, *entity, *field, prop, value);
  }
  const std::string name = field != nullptr ? entity->name + "." + field->name : entity->name;
  return recordTune(ctx, name, prop, value);
}

}  // namespace

std::string tune(OpContext& ctx, const Args& args) {
  // Read first, so an unknown property is refused before anything is changed. A missing value
  // counts as empty, and a missing target means the application.
  const TuneProp prop = readTuneProp(args.str("prop"));
  const std::string value = args.optStr("value").value_or("");
  const std::string target = args.optStrOf({"name", "target"}).value_or("app");
  // Currency belongs to the application, so a target given with it is ignored.
  if (prop == TuneProp::Currency) return tuneCurrency(ctx, value);
  if (prop == TuneProp::Label && isAppTarget(ctx, target)) {
    ctx.model.label = blankClears(value);
    ctx.record("tune", base::Json{{"name", "app"}, {"prop", "label"}, {"value", value}});
    return "app: label = " + value;
  }
  return tunePart(ctx, target, prop, value);
}

}  // namespace corvanta
