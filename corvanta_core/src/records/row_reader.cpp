#include "records/row_reader.h"

#include "corvanta_core/records/values.h"

namespace corvanta::detail {

base::Json columnJson(const base::Statement& statement, int column) {
  switch (statement.columnType(column)) {
    case base::ColumnType::Integer:
      return statement.getInt(column);
    case base::ColumnType::Float:
      return statement.getDouble(column);
    case base::ColumnType::Null:
      return nullptr;
    default:
      return statement.getText(column);
  }
}

RowReader::RowReader(const ListPlan& plan, std::optional<std::string> currency,
                     const LocalTimeZone& zone)
    : _plan(plan), _currency(std::move(currency)), _zone(zone) {}

RowData RowReader::read(const base::Statement& statement) const {
  RowData row;
  row.entity = _plan.entity->name;
  row.id = statement.getInt(0);
  // Keys are distinct by construction: append without searching.
  auto& values =
      static_cast<base::Json::object_t::Container&>(row.values.get_ref<base::Json::object_t&>());
  values.reserve(_plan.values.size());
  for (const ListValue& value : _plan.values)
    values.emplace_back(value.key,
                        value.column < 0 ? base::Json() : columnJson(statement, value.column));
  for (const ListLink& link : _plan.links) {
    if (statement.isNull(link.column)) continue;
    const base::Json value = columnJson(statement, link.column);
    row.titles.emplace_hint(row.titles.end(), link.field->name,
                            link.titleField ? formatValue(*link.titleField, value, _currency, _zone)
                                            : "#" + textForm(value));
  }
  return row;
}

}  // namespace corvanta::detail
