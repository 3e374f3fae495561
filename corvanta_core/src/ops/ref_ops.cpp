// set_ref: single and many-valued links between entities, with the values of
// a field the link replaces kept in the archive.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/entity_ops.h"
#include "corvanta_core/ops/field_ops.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/result.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

constexpr std::array<std::string_view, 3> kLinkEndings = {"_id", "_link", "_ref"};

// Field types whose name a link may not take over.
bool reservesLinkName(const Field* field) {
  if (field == nullptr) return false;
  return field->type == FieldType::Lines || field->type == FieldType::Status ||
         field->type == FieldType::AutoNumber || field->type == FieldType::Formula;
}

// The required argument as the caller wrote it, passed on unread.
base::Json requiredGiven(const Args& args) {
  const base::Json* value = args.raw("required");
  return value != nullptr ? *value : base::Json();
}

// The lines field of the parent when one of the two is the other's line
// entity; null otherwise.
const Field* linesFieldBetween(const Entity& from, const Entity& to, const Entity** parent) {
  const Entity* owner = nullptr;
  const Entity* line = nullptr;
  if (to.kind == EntityKind::Line && to.parent == from.name) {
    owner = &from;
    line = &to;
  } else if (from.kind == EntityKind::Line && from.parent == to.name) {
    owner = &to;
    line = &from;
  }
  if (owner == nullptr) return nullptr;
  for (const Field& field : owner->fields) {
    if (field.type == FieldType::Lines && field.target == line->name) {
      *parent = owner;
      return &field;
    }
  }
  return nullptr;
}

// The link's name: the argument (else the target's name) without a link
// ending that only repeats what a link is, and in the singular when it
// names the target in the plural. A link asked for with `many` false is one
// link under the name given, as an import's column or an outline names it.
std::string chooseLinkName(const Entity& from, const Entity& to,
                           const std::optional<std::string>& arg, std::optional<bool> many) {
  std::string name = arg ? normaliseName(*arg) : to.name;
  for (std::string_view ending : kLinkEndings) {
    if (name.size() <= ending.size() || !name.ends_with(ending)) continue;
    const std::string base = name.substr(0, name.size() - ending.size());
    const bool keep = isSystem(from, base) || reservesLinkName(from.field(base)) ||
                      (ending != "_id" && singular(base) != to.name);
    if (!keep) name = base;
    break;
  }
  if (singular(name) == to.name && name != to.name && !many.has_value() &&
      from.field(name) == nullptr) {
    name = to.name;
  }
  return name;
}

// A plural name for a link between two different entities: the link is
// really the other way round, or the target becomes line items. Only a
// guess from the name, so a caller that says the link is single (`many`
// false) gets it on `from` as asked: an import fills that field with the
// file's column and must not change the other entity instead.
std::optional<std::string> linkReadsPlural(OpContext& ctx, const Entity& from, const Entity& to,
                                           const Args& args) {
  const std::optional<std::string> arg = args.optStr("name");
  if (!arg || from.name == to.name || args.optBool("many") == false) return std::nullopt;
  const std::string n = normaliseName(*arg);
  if (n == singular(n) || n == normaliseName(args.str("to")) || from.field(n) != nullptr) {
    return std::nullopt;
  }
  if (canAdopt(ctx, from, to)) {
    return setLines(ctx, Args("set_lines", base::Json{{"entity", from.name},
                                                      {"name", from.field("lines") ? n : "lines"},
                                                      {"child", to.name},
                                                      {"adopt", true}}));
  }
  return setRef(ctx, Args("set_ref", base::Json{{"from", to.name}, {"to", from.name}}));
}

std::string recordLinkCall(OpContext& ctx, const Entity& from, const Field& link) {
  ctx.record("set_ref", base::Json{{"from", from.name},
                                   {"to", link.target.value_or("")},
                                   {"name", link.name},
                                   {"required", link.required},
                                   {"many", link.many}});
  return describeField(from, link);
}

// What the field a new link replaces leaves behind.
struct ReplacedField {
  bool singleToTarget = false;
  bool manyToTarget = false;
  // Where its values are kept in the archive; "" when it stored none.
  std::string kept;
};

// Archives the field the link replaces and answers what it held.
ReplacedField replaceField(OpContext& ctx, Entity& from, const Field& old, const Entity& to,
                           const std::string& name) {
  const bool toTarget = old.type == FieldType::Ref && old.target == to.name;
  const bool hadValues =
      hasColumn(old) && ctx.count("SELECT count(*) FROM " + q(from.name) + " WHERE " +
                                  q(columnOf(old)) + " IS NOT NULL") >= 1;
  ReplacedField replaced{toTarget && !old.many, toTarget && old.many, {}};
  archiveField(ctx, from, name);
  replaced.kept = ctx.model.archived.back().physical;
  if (hadValues && !toTarget) {
    ctx.notes.push_back(from.name + "." + name + " is now a link to " + to.name +
                        "; its previous values are kept in the archive.");
  }
  return replaced;
}

void storeManyLink(OpContext& ctx, const Entity& from, const Field& link,
                   const ReplacedField& replaced) {
  createJoin(ctx, from, link);
  if (!replaced.singleToTarget) return;
  ctx.exec("INSERT INTO " + q(joinTable(from, link)) + " (\"from_id\", \"to_id\") SELECT \"id\", " +
           q(replaced.kept) + " FROM " + q(from.name) + " WHERE " + q(replaced.kept) +
           " IS NOT NULL");
}

void storeSingleLink(OpContext& ctx, const Entity& from, const Field& link,
                     const ReplacedField& replaced) {
  ctx.checkColumnFree(from, columnOf(link), &link);
  addColumn(ctx, from, link);
  if (!replaced.manyToTarget) return;
  const std::string kept = q(replaced.kept);
  ctx.exec("UPDATE " + q(from.name) + " SET " + q(columnOf(link)) +
           " = (SELECT min(\"to_id\") FROM " + kept + " WHERE " + kept +
           ".\"from_id\" = " + q(from.name) + ".\"id\")");
  const std::int64_t several = ctx.count("SELECT count(*) FROM (SELECT \"from_id\" FROM " + kept +
                                         " GROUP BY \"from_id\" HAVING count(*) > 1)");
  if (several > 0) {
    ctx.notes.push_back(std::to_string(several) + " " + from.name + " records had several " +
                        link.target.value_or("") +
                        "s and keep the first; the rest are in the archive.");
  }
}

// Makes the link, in place of the field of that name when there is one.
std::string makeLinkField(OpContext& ctx, Entity& from, const Entity& to, const std::string& name,
                          std::optional<bool> many, std::optional<bool> required) {
  Field link(ctx.model.newId("f"), name, FieldType::Ref);
  link.target = to.name;
  link.many = many.value_or(false);
  auto position = from.fields.size();
  ReplacedField replaced;
  if (const Field* old = from.field(name)) {
    position = static_cast<std::size_t>(old - from.fields.data());
    link.required = required.value_or(old->required);
    link.label = old->label;
    link.note = old->note;
    replaced = replaceField(ctx, from, *old, to, name);
  } else {
    link.required = required.value_or(false);
  }
  const auto at = from.fields.insert(from.fields.begin() + static_cast<std::ptrdiff_t>(position),
                                     std::move(link));
  if (at->many) {
    storeManyLink(ctx, from, *at, replaced);
  } else {
    storeSingleLink(ctx, from, *at, replaced);
  }
  return recordLinkCall(ctx, from, *at);
}

}  // namespace

std::string setRef(OpContext& ctx, const Args& args) {
  const std::string fromName = ctx.entity(args.str("from")).name;
  const std::string toName = ctx.entity(args.str("to")).name;
  Entity& from = *ctx.model.entity(fromName);
  const Entity& to = *ctx.model.entity(toName);
  const Entity* parent = nullptr;
  if (const Field* lines = linesFieldBetween(from, to, &parent))
    return describeField(*parent, *lines);
  if (to.kind == EntityKind::Line) {
    const std::string owner = to.parent.value_or("");
    throw OpError(OpErrorCode::LineTarget, toName + " rows belong to " + owner,
                  call("set_ref", base::Json{{"from", fromName}, {"to", owner}}));
  }
  const std::optional<bool> many = args.optBool("many");
  const std::optional<bool> required = args.optBool("required");
  if (many == true && from.kind == EntityKind::Master &&
      (to.kind == EntityKind::Document || to.kind == EntityKind::Log)) {
    return setRef(ctx, Args("set_ref", base::Json{{"from", toName},
                                                  {"to", fromName},
                                                  {"required", requiredGiven(args)}}));
  }
  if (many != true) {
    if (std::optional<std::string> answer = linkReadsPlural(ctx, from, to, args)) return *answer;
  }
  const std::string name = chooseLinkName(from, to, args.optStr("name"), many);
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName,
                  "\"" + args.optStr("name").value_or(name) + "\" cannot be used as a name");
  }
  if (isSystem(from, name) || reservesLinkName(from.field(name))) {
    std::optional<std::string> next;
    if (name != toName + "_ref") {
      next = call("set_ref",
                  base::Json{{"from", fromName}, {"to", toName}, {"name", toName + "_ref"}});
    }
    throw OpError(OpErrorCode::NameTaken, fromName + "." + name + " is already in use", next);
  }
  Field* existing = from.field(name);
  if (existing != nullptr && existing->type == FieldType::Ref && existing->target == toName &&
      (!many || *many == existing->many)) {
    if (required) existing->required = *required;
    return recordLinkCall(ctx, from, *existing);
  }
  return makeLinkField(ctx, from, to, name, many, required);
}

}  // namespace corvanta
