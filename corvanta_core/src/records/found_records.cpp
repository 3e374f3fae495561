// What pickers and the global search show of each record they offer: the
// title and the detail that tells records of one title apart.

#include "corvanta_core/records/records.h"

namespace corvanta {
namespace {

// The field whose value tells the entity's records apart beside their
// titles; null when there is none.
const Field* detailField(const Entity& entity, const std::vector<const Field*>& columns) {
  const Field* title = entity.field(entity.title);
  for (const Field& field : entity.fields) {
    if (&field != title && field.type == FieldType::AutoNumber) return &field;
  }
  for (const Field& field : entity.fields) {
    if (&field != title && field.unique && !field.many) return &field;
  }
  for (const Field* field : columns) {
    if (field != title) return field;
  }
  return nullptr;
}

// The detail of the record under the entity's detail field (see
// detailField).
std::string detailText(const Field* field, const RowData& row,
                       const std::optional<std::string>& currency, const LocalTimeZone& zone) {
  const std::string fallback = "#" + std::to_string(row.id);
  if (field == nullptr) return fallback;
  if (field->type == FieldType::Ref && !field->many) {
    const auto title = row.titles.find(field->name);
    return title == row.titles.end() || title->second.empty() ? fallback : title->second;
  }
  const base::Json& value = row[field->name];
  if (value.is_null()) return fallback;
  const std::string shown = formatValue(*field, value, currency, zone);
  return shown.empty() ? fallback : shown;
}

}  // namespace

std::string Records::detailOf(const Entity& entity, const RowData& row) {
  const Field* field = detailField(entity, listColumns(entity));
  return detailText(field, row, model().currency, _zone);
}

std::vector<FoundRecord> Records::pickFound(std::string_view entityName, std::string_view search) {
  ListOptions options;
  options.search = std::string(search);
  options.limit = 50;
  const std::vector<RowData> rows = list(entityName, options);
  // After the list's refresh, so that the entity is of the model it read;
  // the detail field is the same for every record.
  const Entity& owner = entity(entityName);
  const Field* field = detailField(owner, listColumns(owner));
  const std::optional<std::string>& currency = _app.model().currency;
  std::vector<FoundRecord> found;
  for (const RowData& row : rows) {
    found.push_back(
        FoundRecord{row.id, titleOf(owner, row.values), detailText(field, row, currency, _zone)});
  }
  return found;
}

}  // namespace corvanta
