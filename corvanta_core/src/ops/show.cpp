// show: the outline of the whole model or the description of one part.

#include <algorithm>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/part_ops.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"

namespace corvanta {
namespace {

// An entity is looked for first, so one that is named "all" or like the application itself is
// shown as an entity instead of the outline.
bool namesWholeModel(OpContext& ctx, const std::string& target) {
  if (ctx.findEntity(target) != nullptr) return false;
  const std::string name = normaliseName(target);
  return name == "app" || name == "all" || name == "everything" ||
         name == normaliseName(ctx.model.name);
}

// The view line when exactly one entity has a view of that name.
std::optional<std::string> uniqueViewLine(const AppModel& model, const std::string& name) {
  const Entity* owner = nullptr;
  for (const Entity& entity : model.entities) {
    if (entity.view(name) == nullptr) continue;
    // A second owner makes the name ambiguous, and show then goes on as if no view had matched.
    if (owner != nullptr) return std::nullopt;
    owner = &entity;
  }
  if (owner == nullptr) return std::nullopt;
  return viewLine(*owner, *owner->view(name));
}

}  // namespace

std::string show(OpContext& ctx, const Args& args) {
  ctx.showOnly = true;
  std::optional<std::string> given = args.optStrOf({"name", "target"});
  if (!given) return outline(ctx.model);
  // Keeps what follows the last slash, so "crm/orders" gives "orders". Without a slash rfind
  // returns npos, and adding 1 wraps to 0, which keeps the whole text.
  const std::string target = given->substr(given->rfind('/') + 1);
  if (namesWholeModel(ctx, target)) return outline(ctx.model);
  // Summaries and views are tried only when no entity matches, so an entity hides a summary or
  // view of the same name.
  if (ctx.findEntity(target, false) == nullptr) {
    const std::string name = normaliseName(target);
    if (const Summary* summary = ctx.model.summary(name)) return summaryLine(ctx.model, *summary);
    if (std::optional<std::string> line = uniqueViewLine(ctx.model, name)) return *line;
  }
  auto [entity, field] = ctx.target(target);
  // A null field means that the target named the entity as a whole.
  if (field != nullptr) return describeField(*entity, *field);
  return entityDetail(*entity, ctx.model);
}

}  // namespace corvanta
