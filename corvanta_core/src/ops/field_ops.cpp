// set_field: plain fields, with links, formulas and status options handed on
// to the operations that make them.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/field_ops.h"
#include "corvanta_core/ops/operations.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"
#include "ops/choice_values.h"

namespace corvanta {
namespace {

using FieldOptions = std::optional<std::vector<std::string>>;

constexpr std::array<std::string_view, 5> kFormulaKeys = {"formula", "expression", "expr", "calc",
                                                          "compute"};
constexpr std::array<std::string_view, 7> kLinkWords = {"ref",    "reference", "foreign_key", "fk",
                                                        "lookup", "relation",  "relationship"};
constexpr std::array<std::string_view, 9> kGenericWords = {
    "string", "str", "varchar", "char", "number", "float", "double", "numeric", "real"};
// Type words with which a name ending in "_id" still reads as a link.
constexpr std::array<std::string_view, 5> kIdTypeWords = {"integer", "int", "text", "string",
                                                          "number"};

template <std::size_t N>
bool isOneOfWords(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The type a normalised type word names; "status" and "state" ask for a
// choice, since status fields are made by set_states.
TypeWord mappedType(const std::string& word) {
  if (word == "status" || word == "state") return FieldType::Choice;
  return typeFromWord(word);
}

bool namesPlainType(const std::string& word) { return isPlainType(typeFromWord(word)); }

std::string plainTypeList() {
  std::string list;
  for (std::size_t i = 0; i < kPlainTypeCount; ++i) {
    if (i > 0) list += ", ";
    list += enumText(static_cast<FieldType>(i));
  }
  return list;
}

base::Json givenValue(const Args& args, std::string_view key) {
  const base::Json* value = args.raw(key);
  return value != nullptr ? *value : base::Json();
}

bool formulaGiven(const Args& args) {
  return std::any_of(kFormulaKeys.begin(), kFormulaKeys.end(),
                     [&](std::string_view key) { return args.optStr(key).has_value(); });
}

// Runs another operation of the table in this run; its answer and journal
// entry stand for this call.
std::string continueAsOp(OpContext& ctx, OpId op, base::Json values) {
  return operation(op).run(ctx, Args(std::string(opWord(op)), std::move(values)));
}

base::Json optionsJson(const FieldOptions& options) {
  if (!options) return base::Json();
  return base::Json(*options);
}

// What the call asks for once names are read: the normalised type word and
// the options, both possibly dropped on the way.
struct FieldRequest {
  std::string name;
  std::optional<std::string> type;
  FieldOptions options;
};

bool looksLikeLink(OpContext& ctx, const Entity& entity, const Field* existing,
                   const FieldRequest& request) {
  const std::optional<std::string>& t = request.type;
  if (t && isOneOfWords(kLinkWords, *t)) return true;
  if (existing != nullptr) return false;
  const std::string& name = request.name;
  if (name.size() > 3 && name.ends_with("_id") && (!t || isOneOfWords(kIdTypeWords, *t)))
    return true;
  if ((t && *t != "text" && *t != "string") || request.options) return false;
  const Entity* other = ctx.findEntity(name, false);
  return other != nullptr && other->name != entity.name;
}

// The entity a link asked for points at: the name without "_id" first, then
// each option; line entities are never targets.
std::optional<std::string> findLinkTarget(OpContext& ctx, const std::string& base,
                                          const FieldOptions& options) {
  std::vector<std::string> candidates{base};
  if (options) candidates.insert(candidates.end(), options->begin(), options->end());
  for (const std::string& candidate : candidates) {
    const Entity* found = ctx.findEntity(candidate, false);
    if (found != nullptr && found->kind != EntityKind::Line) return found->name;
  }
  return std::nullopt;
}

// Answers when an existing field of a kind set_field does not make is
// handed on or left as it is; nothing when the field is plain.
std::optional<std::string> existingSpecialField(OpContext& ctx, const Entity& entity,
                                                const Field& field, const FieldRequest& request,
                                                const Args& args) {
  switch (field.type) {
    case FieldType::Ref:
      return continueAsOp(ctx, OpId::SetRef,
                          base::Json{{"from", entity.name},
                                     {"to", field.target.value_or("")},
                                     {"name", field.name},
                                     {"required", givenValue(args, "required")}});
    case FieldType::Lines:
    case FieldType::AutoNumber:
      return describeField(entity, field);
    case FieldType::Status:
      if (!request.options) return describeField(entity, field);
      return continueAsOp(ctx, OpId::SetStates,
                          base::Json{{"entity", entity.name}, {"states", *request.options}});
    default:
      return std::nullopt;
  }
}

// The plain type the field gets.
TypeWord choosePlainType(const FieldRequest& request, const Field* existing, const Args& args) {
  const bool refine = (!request.type && existing == nullptr) ||
                      (request.type && isOneOfWords(kGenericWords, *request.type));
  const std::string word = request.type      ? *request.type
                           : request.options ? std::string("choice")
                           : existing        ? existing->type.str()
                                             : std::string("text");
  TypeWord type = mappedType(word);
  if (!isPlainType(type)) {
    throw OpError(OpErrorCode::UnknownType, "no type \"" + args.optStr("type").value_or(word) +
                                                "\". types: " + plainTypeList());
  }
  if (request.options) return FieldType::Choice;
  if (refine) return refineType(request.name, type);
  return type;
}

Field& addPlainField(OpContext& ctx, Entity& entity, const FieldRequest& request,
                     const TypeWord& type, std::string_view raw) {
  ctx.checkColumnFree(entity, request.name);
  Field field(ctx.model.newId("f"), request.name, type);
  const std::string_view display = base::trim(raw);
  if (display.find(' ') != std::string_view::npos) field.label = std::string(display);
  entity.fields.push_back(std::move(field));
  Field& added = entity.fields.back();
  addColumn(ctx, entity, added);
  return added;
}

void changeFieldType(OpContext& ctx, Entity& entity, Field& field, const TypeWord& type) {
  if (field.type == type) return;
  convertColumn(ctx, entity, field, type);
  field.type = type;
  field.defaultValue = base::Json();
}

// Refuses options of which two are one option once normalised: a record
// given either spelling, or an outline naming it, could not tell which is
// meant, and whichever way it were taken, the answer would be about another
// option than the one asked for. Every way a choice gets its options comes
// through here: the outline, the agent and the screens all call set_field.
void refuseSameOptions(const Entity& entity, const std::string& field,
                       const std::vector<std::string>& options) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string normal = normaliseName(options[i]);
    for (std::size_t j = 0; j < i; ++j) {
      if (options[j] != options[i] && (normal.empty() || normaliseName(options[j]) != normal))
        continue;
      throw OpError(OpErrorCode::BadValue,
                    entity.name + "." + field + " cannot have both \"" + options[j] + "\" and \"" +
                        options[i] +
                        "\" as options: they are the same option once normalised; "
                        "keep one of them");
    }
  }
}

std::string storePlainField(OpContext& ctx, Entity& entity, Field* existing,
                            const FieldRequest& request, const Args& args) {
  const TypeWord type = choosePlainType(request, existing, args);
  if (type == FieldType::Choice && request.options)
    refuseSameOptions(entity, request.name, *request.options);
  const std::optional<bool> required = args.optBool("required");
  // Values already held are fitted to the options only when the options or
  // the type change, not when a call sets only the required mark.
  const bool fitValues =
      existing != nullptr && (request.options || existing->type != FieldType::Choice);
  Field& field =
      existing != nullptr ? *existing : addPlainField(ctx, entity, request, type, args.str("name"));
  changeFieldType(ctx, entity, field, type);
  if (required) field.required = *required;
  if (field.type == FieldType::Choice) {
    field.options = request.options ? *request.options
                    : field.options ? *field.options
                                    : std::vector<std::string>();
    if (fitValues) fitChoiceValues(ctx, entity, field);
  } else {
    field.options.reset();
  }
  ctx.record("set_field", base::Json{{"entity", entity.name},
                                     {"name", field.name},
                                     {"type", field.type.str()},
                                     {"required", field.required},
                                     {"options", optionsJson(field.options)}});
  return describeField(entity, field);
}

// Reads the type and options; a single option that is a type word is the
// type.
FieldRequest readFieldRequest(std::string name, const Args& args) {
  FieldRequest request{std::move(name), std::nullopt, args.strList("options")};
  if (request.options && request.options->empty()) request.options.reset();
  if (std::optional<std::string> type = args.optStr("type")) {
    const std::string word = normaliseName(*type);
    if (!word.empty()) request.type = word;
  }
  if (request.options && request.options->size() == 1) {
    const std::string word = normaliseName(request.options->front());
    if (namesPlainType(word)) {
      if (!request.type) request.type = word;
      request.options.reset();
    }
  }
  return request;
}

}  // namespace

std::string setField(OpContext& ctx, const Args& args) {
  const std::string entityArg = args.str("entity");
  const std::string raw = args.str("name");
  Entity& entity = ctx.entity(entityArg);
  std::string name = normaliseName(raw);
  if (!isValidName(name))
    throw OpError(OpErrorCode::BadName, "\"" + raw + "\" cannot be used as a name");
  if (isSystem(entity, name)) return entity.name + "." + name + ": built in";
  const std::optional<std::string> typeArg = args.optStr("type");
  if (formulaGiven(args) || (typeArg && normaliseName(*typeArg) == "formula")) {
    base::Json values = args.values();
    values["entity"] = entity.name;
    return continueAsOp(ctx, OpId::SetFormula, std::move(values));
  }
  Field* existing = entity.field(name);
  if (existing != nullptr && existing->type == FieldType::Formula) {
    return describeField(entity, *existing) + " (computed; set_formula changes it)";
  }
  FieldRequest request = readFieldRequest(std::move(name), args);
  if (looksLikeLink(ctx, entity, existing, request)) {
    std::string linkBase = request.name;
    if (linkBase.ends_with("_id")) linkBase.resize(linkBase.size() - 3);
    if (std::optional<std::string> to = findLinkTarget(ctx, linkBase, request.options)) {
      return continueAsOp(ctx, OpId::SetRef,
                          base::Json{{"from", entity.name},
                                     {"to", *to},
                                     {"name", linkBase},
                                     {"required", givenValue(args, "required")}});
    }
    if (request.type && isOneOfWords(kLinkWords, *request.type)) {
      request.type.reset();
      request.options.reset();
    }
  }
  if (request.options && request.options->size() == 1 &&
      (!request.type || mappedType(*request.type) != FieldType::Choice)) {
    request.options.reset();
  }
  if (existing != nullptr) {
    if (auto answer = existingSpecialField(ctx, entity, *existing, request, args)) return *answer;
  }
  return storePlainField(ctx, entity, existing, request, args);
}

}  // namespace corvanta
