// set_note: a note on the application or on any named part of the model.

#include <cctype>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/part_ops.h"

namespace corvanta {
namespace {

// Lines keep their inner indentation and lose trailing white space; the
// whole is trimmed. Blank gives no note.
std::optional<std::string> cleanNote(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // "Call first  \n  then ship\n" becomes "Call first\n  then ship": the first line loses its
  // trailing blanks, the second keeps its indent, and the final trim removes the last line break.
  std::string joined;
  std::string_view rest = *text;
  while (true) {
    const std::size_t end = rest.find('\n');
    // With no line break left, end is npos and substr takes the whole rest, which makes this the
    // last round of the loop.
    std::string_view line = rest.substr(0, end);
    // isspace is only defined for values of unsigned char, so the cast is needed for bytes above
    // 127. A carriage return counts as white space too, so CRLF endings become plain LF.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
      line.remove_suffix(1);
    }
    joined += line;
    if (end == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(end + 1);
  }
  const std::string trimmed(base::trim(joined));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Where a note is stored and how the target is called in answers and the journal. The pointer
// leads straight into the model, so it must be used before anything there is moved or removed. A
// null note means that nothing was found.
struct NoteTarget {
  std::optional<std::string>* note = nullptr;
  std::string resolved;
  // The entity whose list layout was named, when a cleared note may drop that
  // layout.
  Entity* listOwner = nullptr;
};

// "summary.x", "summaries.x" or "home.x", case as written: the text after the
// prefix.
std::optional<std::string> summaryPrefixed(const std::string& target) {
  for (std::string_view prefix : {"summary.", "summaries.", "home."}) {
    // The size test refuses a bare "summary.", which then goes on to be read as an entity and a
    // part.
    if (target.starts_with(prefix) && target.size() > prefix.size()) {
      return target.substr(prefix.size());
    }
  }
  return std::nullopt;
}

NoteTarget summaryNote(OpContext& ctx, const std::string& name) {
  Summary* summary = ctx.model.summary(normaliseName(name));
  if (summary == nullptr) return {};
  return {&summary->note, "summary." + summary->name};
}

// Looks the part up by kind, and the first match wins: field, list layout, rule, transition, view,
// automation. A field named "list" therefore hides the list layout.
NoteTarget partNote(OpContext& ctx, Entity& entity, const std::string& part) {
  const std::string resolved = entity.name + "." + part;
  if (Field* field = entity.field(part)) return {&field->note, resolved};
  if (part == "list") {
    // The note lives inside the layout, so an entity without one gets an empty one here. setNote
    // drops it again if the call turns out to clear the note.
    if (!entity.list) entity.list = ListSpec();
    return {&entity.list->note, resolved, &entity};
  }
  if (Rule* rule = entity.rule(part)) return {&rule->note, resolved};
  if (entity.states) {
    if (Transition* transition = entity.states->transition(part)) {
      // Automatic transitions are rebuilt from the states on each set_states, so a note on one
      // would be lost. Editing it with set_transition makes it manual, and manual ones are carried
      // over while their states remain.
      if (transition->isAuto) {
        throw OpError(OpErrorCode::AutoTransition,
                      resolved +
                          " is made by set_states; set it with set_transition "
                          "first to give it a note");
      }
      return {&transition->note, resolved};
    }
  }
  if (SavedView* view = entity.view(part)) return {&view->spec.note, resolved};
  if (Automation* automation = entity.automation(part)) return {&automation->note, resolved};
  throw ctx.unknownField(entity, part);
}

NoteTarget findNoteTarget(OpContext& ctx, const std::string& target) {
  const std::string normalised = normaliseName(target);
  // "app" and "application" mean the application even if an entity has that name, but for the
  // model's own name an entity of the same name goes first.
  if (normalised == "app" || normalised == "application" ||
      (normalised == normaliseName(ctx.model.name) && ctx.model.entity(normalised) == nullptr)) {
    return {&ctx.model.note, "app"};
  }
  if (std::optional<std::string> name = summaryPrefixed(target)) {
    NoteTarget found = summaryNote(ctx, *name);
    if (found.note == nullptr)
      throw OpError(OpErrorCode::UnknownTarget, "no summary \"" + *name + "\"");
    return found;
  }
  // Only the first dot splits the target; whatever follows it is normalised as one part name.
  const std::size_t dot = target.find('.');
  if (dot == std::string::npos) {
    if (Entity* entity = ctx.findEntity(target)) return {&entity->note, entity->name};
    NoteTarget found = summaryNote(ctx, target);
    if (found.note == nullptr) {
      throw OpError(OpErrorCode::UnknownTarget, "no entity or summary \"" + target + "\"");
    }
    return found;
  }
  Entity* entity = ctx.findEntity(target.substr(0, dot));
  if (entity == nullptr) {
    throw OpError(OpErrorCode::UnknownTarget, "no entity \"" + target.substr(0, dot) + "\"");
  }
  return partNote(ctx, *entity, normaliseName(target.substr(dot + 1)));
}

}  // namespace

std::string setNote(OpContext& ctx, const Args& args) {
  // A missing or blank text gives no value here, which clears the note that is there.
  const std::optional<std::string> note = cleanNote(args.optStrOf({"note", "text", "comment"}));
  const std::string target = args.optStrOf({"name", "target"}).value_or("app");
  NoteTarget found = findNoteTarget(ctx, target);
  *found.note = note;
  // This has to follow the assignment, so that isEmpty judges the layout with its note already
  // gone.
  if (found.listOwner != nullptr && !note && found.listOwner->list->isEmpty()) {
    found.listOwner->list.reset();
  }
  // A cleared note is recorded as an empty text, which cleanNote reads as no note again.
  ctx.record("set_note", base::Json{{"name", found.resolved}, {"note", note.value_or("")}});
  return (note ? "note on " : "no note on ") + found.resolved;
}

}  // namespace corvanta
