/*
 * Turns selection strings into sections, entities and views and back, chooses the selection to
 * start with or to keep after a model change, derives display labels and gathers search
 * suggestions. A selection is a section key (a NUL character and the section's text), an entity
 * name, or an entity and a view joined by a slash. keptSelection asks sectionOf before
 * splitSelection, which would take a section key for an entity's name.
 */
#include "corvanta_app/shell_navigation.h"

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "read_slot.h"

namespace corvanta {
namespace {

constexpr char kSectionMark = '\0';

bool inNavigation(const std::vector<const Entity*>& navigation, const std::string& name) {
  return std::any_of(navigation.begin(), navigation.end(),
                     [&](const Entity* entity) { return entity->name == name; });
}

}  // namespace

std::string sectionKey(Section section) {
  return std::string(1, kSectionMark) + std::string(enumText(section));
}

std::optional<Section> sectionOf(const Selection& selection) {
  if (!selection || selection->empty() || selection->front() != kSectionMark) return std::nullopt;
  return enumFromText<Section>(std::string_view(*selection).substr(1));
}

// Cuts at the first slash, so "orders/by/day" gives "orders" and "by/day". A trailing slash gives
// an empty view, which is not the same as no view.
std::pair<std::optional<std::string>, std::optional<std::string>> splitSelection(
    const Selection& selection) {
  if (!selection) return {std::nullopt, std::nullopt};
  const std::size_t slash = selection->find('/');
  if (slash == std::string::npos) return {*selection, std::nullopt};
  return {selection->substr(0, slash), selection->substr(slash + 1)};
}

std::string firstSelection(const AppModel& model, const std::vector<const Entity*>& navigation) {
  const bool homeViews =
      std::any_of(model.entities.begin(), model.entities.end(), [](const auto& e) {
        return std::any_of(e.views.begin(), e.views.end(), [](const auto& v) { return v.home; });
      });
  if (!model.summaries.empty() || homeViews) return sectionKey(Section::Home);
  if (!navigation.empty()) return navigation.front()->name;
  return sectionKey(Section::Outline);
}

std::string keptSelection(const Selection& selection, const AppModel& model,
                          const std::vector<const Entity*>& navigation) {
  if (sectionOf(selection)) return *selection;
  const auto [entity, view] = splitSelection(selection);
  if (entity && inNavigation(navigation, *entity)) {
    if (!view) return *selection;
    const Entity* current = model.entity(*entity);
    if (current != nullptr && current->view(*view) != nullptr) return *selection;
    // The entity is still listed but the view is gone, so "orders/late" falls back to "orders"
    // rather than to the first entry.
    return *entity;
  }
  if (!navigation.empty()) return navigation.front()->name;
  return sectionKey(Section::Outline);
}

std::string pluralLabel(const Entity& entity) {
  if (entity.plural) return *entity.plural;
  return titleCase(plural(entity.name));
}

std::string singularLabel(const Entity& entity) {
  if (entity.label) return *entity.label;
  return titleCase(entity.name);
}

std::string appLabel(const AppModel& model, const std::string& folder) {
  if (model.label) return *model.label;
  std::filesystem::path path(folder);
  // A folder written as "shop/" has no file name, so its parent path "shop" supplies it. stem()
  // then drops an extension: "shop.app" gives "shop" too.
  if (!path.has_filename()) path = path.parent_path();
  return titleCase(path.stem().string());
}

std::vector<Suggestion> findSuggestions(RecordReads records, std::string_view text,
                                        const std::function<void(std::vector<Suggestion>)>& sofar) {
  std::vector<Suggestion> found;
  const std::string term(base::trim(text));
  if (term.empty()) return found;
  // By name: a list's refresh may replace the model the entities live in.
  std::vector<std::string> names;
  for (const Entity* entity : records.navigation()) names.push_back(entity->name);
  for (const std::string& name : names) {
    // Rows collect here and reach found after the whole query has succeeded, so a failure halfway
    // leaves no partial results behind.
    std::vector<Suggestion> ofEntity;
    // An entity whose query fails is left out; the others still answer.
    if (detail::failureOf([&] {
          ListOptions options;
          options.search = term;
          options.limit = kSuggestionsPerEntity;
          const std::vector<RowData> rows = records.list(name, options);
          // Looked up after list(), which may replace the model; a reference taken before it could
          // dangle.
          const Entity& entity = records.entity(name);
          for (const RowData& row : rows) {
            ofEntity.push_back(
                Suggestion{name, FoundRecord{row.id, records.titleOf(entity, row.values),
                                             records.detailOf(entity, row)}});
          }
        })) {
      continue;
    }
    for (Suggestion& suggestion : ofEntity) {
      found.push_back(std::move(suggestion));
      if (found.size() == kMaxSuggestions) return found;
    }
    // Comparing addresses finds the last name, even if names repeat. No interim call is made
    // there, because the return value carries the same list.
    if (sofar && !ofEntity.empty() && &name != &names.back()) sofar(found);
  }
  return found;
}

}  // namespace corvanta
