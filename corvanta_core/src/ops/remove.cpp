// remove: a summary, a part of an entity, a field or a whole entity leaves
// the model; whatever holds data goes to the archive.

#include <algorithm>
#include <set>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/part_ops.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/ops/table_references.h"
#include "corvanta_core/outline/describe.h"

namespace corvanta {
namespace {

// With the notes "order_line" and "invoice.order", removing order answers "removed order (also
// order_line, invoice.order)".
std::string removedAnswer(const std::string& what, const std::vector<std::string>& notes) {
  std::string answer = "removed " + what;
  if (notes.empty()) return answer;
  answer += " (also ";
  for (std::size_t i = 0; i < notes.size(); ++i) answer += (i > 0 ? ", " : "") + notes[i];
  return answer + ")";
}

std::string recordRemoval(OpContext& ctx, const std::string& name, std::string answer) {
  ctx.record("remove", base::Json{{"name", name}});
  return answer;
}

// "summary.x", "summaries.x", "home.x" or a bare "x" naming a summary.
std::optional<std::string> removeSummaryNamed(OpContext& ctx, const std::string& text) {
  std::optional<std::string> prefix;
  std::string bare = text;
  if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
    prefix = text.substr(0, dot);
    bare = text.substr(dot + 1);
    // Another prefix, nothing after the dot or a second dot means the text is not about a summary;
    // nullopt lets remove try its next reading.
    if ((*prefix != "summary" && *prefix != "summaries" && *prefix != "home") || bare.empty() ||
        bare.find('.') != std::string::npos) {
      return std::nullopt;
    }
  }
  const std::string name = normaliseName(bare);
  const auto it = std::find_if(ctx.model.summaries.begin(), ctx.model.summaries.end(),
                               [&](const Summary& summary) { return summary.name == name; });
  if (it == ctx.model.summaries.end()) return std::nullopt;
  // An entity takes precedence over a summary. With a prefix it is the prefix that is looked up,
  // so with an entity called home, "home.x" is left to mean that entity's part or field.
  if (ctx.model.entity(normaliseName(prefix ? *prefix : bare)) != nullptr) return std::nullopt;
  // A bare name that is also a field of some entity is refused rather than guessed at, before
  // anything is erased. A prefixed name has already said which it means.
  if (!prefix) {
    for (const Entity& entity : ctx.model.entities) {
      if (entity.field(name) == nullptr) continue;
      throw OpError(
          OpErrorCode::Ambiguous,
          "\"" + name + "\" is a summary and a field; say summary." + name + " or entity." + name);
    }
  }
  ctx.model.summaries.erase(it);
  return recordRemoval(ctx, "summary." + name, "removed summary " + name);
}

template <typename T>
bool eraseNamed(std::vector<T>& parts, const std::string& name) {
  const auto it =
      std::find_if(parts.begin(), parts.end(), [&](const T& part) { return part.name == name; });
  if (it == parts.end()) return false;
  parts.erase(it);
  return true;
}

// Removing a transition that the states themselves give rise to restores its derived form instead,
// at the same position. So an altered one goes back to what set_states made, and the answer
// describes it rather than saying it was removed.
std::optional<std::string> removeTransition(Entity& entity, const std::string& name) {
  if (!entity.states) return std::nullopt;
  std::vector<Transition>& transitions = entity.states->transitions;
  const auto it = std::find_if(transitions.begin(), transitions.end(),
                               [&](const Transition& t) { return t.name == name; });
  if (it == transitions.end()) return std::nullopt;
  const std::size_t position = static_cast<std::size_t>(it - transitions.begin());
  transitions.erase(it);
  for (const Transition& derived : autoTransitions(*entity.states)) {
    if (derived.name != name) continue;
    transitions.insert(transitions.begin() + static_cast<std::ptrdiff_t>(position), derived);
    return describeTransition(derived, entity) + " (as set_states made it)";
  }
  return "removed transition " + entity.name + "." + name;
}

// A rule, transition, view or automation of an entity, named "<entity>.<part>"
// where no field of the entity has that name.
std::optional<std::string> removeEntityPart(OpContext& ctx, const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  Entity* entity = ctx.model.entity(normaliseName(text.substr(0, dot)));
  const std::string part = normaliseName(text.substr(dot + 1));
  // A field wins over a part of the same name: nullopt here sends the text on to field removal in
  // remove.
  if (entity == nullptr || entity->field(part) != nullptr) return std::nullopt;
  const std::string path = entity->name + "." + part;
  // The kinds are tried in a fixed order and the first match ends the search, so if a rule and a
  // view share a name, one call removes the rule and leaves the view.
  if (eraseNamed(entity->rules, part)) return recordRemoval(ctx, path, "removed rule " + path);
  if (std::optional<std::string> answer = removeTransition(*entity, part)) {
    return recordRemoval(ctx, path, *answer);
  }
  if (eraseNamed(entity->views, part)) return recordRemoval(ctx, path, "removed view " + path);
  if (eraseNamed(entity->automations, part)) {
    return recordRemoval(ctx, path, "removed automation " + path);
  }
  return std::nullopt;
}

// Archives (or, for lines fields, drops) every field outside `removed` that
// points into it; with linksOnly, only ref fields.
void archiveLinksInto(OpContext& ctx, const std::set<std::string>& removed,
                      std::vector<std::string>& notes, bool linksOnly) {
  for (Entity& entity : ctx.model.entities) {
    if (removed.contains(entity.name)) continue;
    // Names are gathered first because archiving or erasing a field changes the list being walked.
    std::vector<std::string> names;
    for (const Field& field : entity.fields) {
      const bool points = field.target && removed.contains(*field.target);
      if (points && (!linksOnly || field.type == FieldType::Ref)) names.push_back(field.name);
    }
    for (const std::string& name : names) {
      if (entity.field(name)->type == FieldType::Lines) {
        std::erase_if(entity.fields, [&](const Field& field) { return field.name == name; });
      } else {
        archiveField(ctx, entity, name);
      }
      notes.push_back(entity.name + "." + name);
      // The lost field may have been the title. If no remaining field can serve as one, this
      // throws LastField and the removal fails.
      repairTitle(entity);
    }
  }
}

// Names are taken by value: they must outlive the parts they name.
std::string removeField(OpContext& ctx, std::string ownerName, std::string fieldName) {
  std::vector<std::string> notes;
  // This reference is good only until the model changes, which is why the line entity's name is
  // copied before anything is archived.
  const Field& field = *ctx.model.entity(ownerName)->field(fieldName);
  if (field.type == FieldType::Lines && field.target) {
    const std::string line = *field.target;
    // Links only, because the owner's own lines field also points at the line entity; it is erased
    // below, after that entity has been archived.
    archiveLinksInto(ctx, {line}, notes, true);
    if (ctx.model.entity(line) != nullptr) archiveEntity(ctx, line);
    // Looked up again rather than held across the archiving, which changes the model's entities.
    Entity& owner = *ctx.model.entity(ownerName);
    std::erase_if(owner.fields, [&](const Field& each) { return each.name == fieldName; });
    // Put first so the answer names the line entity ahead of the links that went with it.
    notes.insert(notes.begin(), line);
  } else {
    archiveField(ctx, *ctx.model.entity(ownerName), fieldName);
  }
  // Comes after the field has left, so that formulas are judged against the model without it; what
  // else falls is added to the notes.
  dropBrokenFormulas(ctx, notes);
  if (Entity* owner = ctx.model.entity(ownerName)) {
    const std::string title = repairTitle(*owner);
    if (!title.empty()) notes.push_back("title is now " + title);
  }
  detachArchivedReferences(ctx);
  const std::string path = ownerName + "." + fieldName;
  return recordRemoval(ctx, path, removedAnswer(path, notes));
}

// The entity goes together with its line entities. For order with the lines order_line, links from
// other entities into either are archived first, then order_line, then order.
std::string removeEntity(OpContext& ctx, std::string name) {
  std::vector<std::string> notes;
  std::vector<std::string> lines;
  // Names are copied because the pointers would not outlast the archiving below.
  for (const Entity* line : ctx.model.linesOf(name)) lines.push_back(line->name);
  std::set<std::string> removed(lines.begin(), lines.end());
  removed.insert(name);
  notes = lines;
  // The removed set keeps the departing entities' own fields out of this, so only fields of
  // entities that stay are touched and noted.
  archiveLinksInto(ctx, removed, notes, false);
  // Lines go before their parent because their tables refer to it through parent_id.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) archiveEntity(ctx, *it);
  archiveEntity(ctx, name);
  dropBrokenFormulas(ctx, notes);
  detachArchivedReferences(ctx);
  return recordRemoval(ctx, name, removedAnswer(name, notes));
}

}  // namespace

std::string remove(OpContext& ctx, const Args& args) {
  const std::string given = args.strOf({"name", "target"});
  // Keeps what follows the last slash: "app/order.total" becomes "order.total". Without a slash,
  // rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
  const std::string text = given.substr(given.rfind('/') + 1);
  // The order decides what a name means: a summary, then a part of an entity, then a field or
  // whole entity. Each attempt returns nullopt without having changed the model when the name is
  // not its own.
  if (std::optional<std::string> answer = removeSummaryNamed(ctx, text)) return *answer;
  if (std::optional<std::string> answer = removeEntityPart(ctx, text)) return *answer;
  auto [entity, field] = ctx.target(text);
  if (field != nullptr) return removeField(ctx, entity->name, field->name);
  return removeEntity(ctx, entity->name);
}

}  // namespace corvanta
