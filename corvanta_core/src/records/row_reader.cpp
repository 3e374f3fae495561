/*
 * Turns a statement's current row into RowData, and JSON values into values ready to bind.
 * RowReader::read follows the column numbers in its plan: it sets the entity and id, appends the
 * listed values through columnJson, then adds a title for each link whose title column is not
 * null. The statement must already stand on a row. The sqlValueOf overloads go the other way, from
 * JSON to SQL.
 */
#include "records/row_reader.h"

#include "base/json.h"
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
      return statement.getTextView(column);
  }
}

base::SqlValue sqlValueOf(const base::Json& value) {
  if (value.is_null()) return base::Null{};
  if (value.is_boolean()) return std::int64_t{value.get<bool>() ? 1 : 0};
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  return base::dumpCompact(value);
}

base::SqlValue sqlValueOf(base::Json&& value) {
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  return sqlValueOf(value);
}

RowReader::RowReader(const ListPlan& plan, std::optional<std::string> currency,
                     const LocalTimeZone& zone)
    : _plan(plan), _currency(std::move(currency)), _zone(zone) {}

void RowReader::read(const base::Statement& statement, RowData& row) const {
  row.entity = _plan.entity->name;
  // A negative column means the plan has none for it: the id becomes 0 here, and a listed value
  // below becomes JSON null.
  row.id = _plan.idColumn < 0 ? 0 : statement.getInt(_plan.idColumn);
  // Keys are distinct by construction: append without searching.
  auto& values =
      static_cast<base::Json::object_t::Container&>(row.values.get_ref<base::Json::object_t&>());
  values.reserve(_plan.values.size());
  for (const ListValue& value : _plan.values)
    values.emplace_back(value.key,
                        value.column < 0 ? base::Json() : columnJson(statement, value.column));
  // Titles sit in consecutive columns in the order of the links, so the counter moves on even past
  // a null title. With a first title column of 5, the third link reads column 7.
  int column = _plan.firstTitleColumn;
  for (const ListLink& link : _plan.links) {
    const int title = column++;
    if (statement.isNull(title)) continue;
    const base::Json shown = columnJson(statement, title);
    row.titles.emplace(link.field->name,
                       link.titleField ? formatValue(*link.titleField, shown, _currency, _zone)
                                       : "#" + textForm(shown));
  }
}

}  // namespace corvanta::detail
