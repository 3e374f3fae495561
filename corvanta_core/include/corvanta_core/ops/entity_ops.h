#pragma once
// The entity operations: set_entity makes an entity with its table and
// starting fields, or changes the kind, label or plural of one; set_lines
// gives a document its line items, making a new line entity or adopting an
// existing empty one. Both read loose arguments and answer one line.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <optional>
#include <string>
#include <string_view>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// The operation set_entity: name (required), kind, label, plural.
std::string setEntity(OpContext& ctx, const Args& args);

// The operation set_lines: entity (required), name (default "lines"),
// child, adopt.
std::string setLines(OpContext& ctx, const Args& args);

// The kind a kind word stands for ("doc" -> "document"), or nothing.
std::optional<EntityKind> kindOf(const std::optional<std::string>& word);

// Whether a name of several "_" parts has one of line, item, detail, entry.
bool looksLikeLines(std::string_view name);

// Gives the entity the kind and the implicit fields of that kind it lacks,
// filling them in for existing rows.
void changeKind(OpContext& ctx, Entity& entity, EntityKind kind);

// The likely parent of a new line entity of that name, or null.
Entity* guessParent(OpContext& ctx, std::string_view name);

// ". Not linked yet: ..." for a new document or log when masters exist.
std::string linkHint(const OpContext& ctx, const Entity& entity);

// Whether the child may become the line entity of the parent.
bool canAdopt(OpContext& ctx, const Entity& parent, const Entity& child);
// Turns the child into the parent's line entity; the child's table is
// recreated (it is empty).
void adopt(OpContext& ctx, const std::string& parentName, const std::string& childName);

}  // namespace corvanta
