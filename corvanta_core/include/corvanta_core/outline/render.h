#pragma once
// The outline writer: an application model as outline text, in the compact
// layout (fields on the entity's head line; what the agent and the merge
// read) or the expanded one (one indented line per field; what the outline
// page's editor shows). Also the line writers of fields, transitions, lists
// and views that the list and view operations reuse.
//
// What the text carries is read back by parseOutline; the writer never emits
// a line that its reader refuses for a valid model.
//
// Threading: pure functions of their arguments, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta {

enum class OutlineLayout { Compact, Expanded };

// The whole outline text, without trailing white space.
std::string outline(const AppModel& model, OutlineLayout layout = OutlineLayout::Compact);

// One comment line per line of the note: indent + "# " + the line, or
// indent + "#" for an empty line, trailing blanks removed; none for a missing
// note.
std::vector<std::string> commentLines(const std::optional<std::string>& note,
                                      std::string_view indent = "");

// The token of one field as the head line carries it (status fields, which
// the entity's states token stands for, aside).
std::string fieldToken(const Field& field);

// "transition <name>: <from>><to>[ when <condition>][, requires <fields>]".
std::string transitionLine(const Transition& transition);

// "list: as derived" for no or an empty list spec, else "list: <spec>".
std::string listLine(const Entity& entity);

// "view <name>[ [board]]: <spec>[; on home]", or ": all" for an empty
// specification off the home page.
std::string viewLine(const Entity& entity, const SavedView& view);

// The sort field's name, with "-" before it when descending; nothing when the
// spec has no sort or its field is gone.
std::optional<std::string> specSort(const Entity& entity, const ListSpec& spec);

}  // namespace corvanta
