#pragma once
// What the shell decides without drawing anything: the forms of its
// selection, the first page, keeping the selection valid when the model
// changes, the display names, and the global search's suggestions.
//
// The selection is one of: a section key (a NUL character followed by the
// section's word, so it never equals an entity name), an entity name (its
// list), or entity + "/" + view name (that saved view).
//
// Threading: the GUI thread (the search reads the store's records).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/word.h"

namespace corvanta {

enum class Section : std::uint8_t { Home, Outline, Automations, History, Archive, Unknown };

template <>
struct WordsOf<Section> {
  static constexpr std::array<std::string_view, 5> kWords = {"home", "outline", "automations",
                                                             "history", "archive"};
};

using Selection = std::optional<std::string>;

// "\0home", "\0outline", ...
std::string sectionKey(Section section);
// The section a selection names, or nullopt for an entity or view selection.
std::optional<Section> sectionOf(const Selection& selection);

// (entity part, view part): (none, none) for no selection; (selection, none)
// without "/"; else the text before the first "/" and the text after it.
std::pair<std::optional<std::string>, std::optional<std::string>> splitSelection(
    const Selection& selection);

// The page shown first: Home when the model has a summary or a view shown
// on Home; else the first navigation entity; else the outline.
std::string firstSelection(const AppModel& model, const std::vector<const Entity*>& navigation);

// The selection after a change of the model: a section stays; an entity of
// the navigation stays, and so does its view while the entity still has it
// (else the entity alone); anything else becomes the first navigation
// entity, or the outline when there is none.
std::string keptSelection(const Selection& selection, const AppModel& model,
                          const std::vector<const Entity*>& navigation);

// The entity's plural display name: its plural label, else the title case of
// its plural name.
std::string pluralLabel(const Entity& entity);
// The entity's singular display name: its label, else its name in title case.
std::string singularLabel(const Entity& entity);
// The application's label: the model's label, else the folder's name
// without its extension, in title case.
std::string appLabel(const AppModel& model, const std::string& folder);

// One suggestion of the global search: the record's entity, and the record
// with its title and the detail that tells it from records of one title.
struct Suggestion {
  std::string entity;
  FoundRecord found;
};

inline constexpr std::size_t kMaxSuggestions = 12;
inline constexpr std::int64_t kSuggestionsPerEntity = 5;

// The records that match the text: up to 5 per navigation entity, in
// navigation order and each entity's list order, at most 12 in all. Blank
// text finds nothing; an entity whose query fails is passed over, but a
// read stopped by a newer one (SQLITE_INTERRUPT) passes its error on.
// `found` (when given) gets the suggestions so far each time an entity
// adds some before the last, so they can show while the others are looked
// for: the later ones only ever come after them.
std::vector<Suggestion> findSuggestions(
    RecordReads records, std::string_view text,
    const std::function<void(std::vector<Suggestion>)>& found = {});

}  // namespace corvanta
