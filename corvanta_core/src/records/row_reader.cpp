#include "records/row_reader.h"

#include <unordered_map>

#include "corvanta_core/records/values.h"
#include "corvanta_core/sql_names.h"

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

RowReader::RowReader(const ListPlan& plan, const base::Statement& statement,
                     std::optional<std::string> currency, const LocalTimeZone& zone)
    : _plan(plan), _currency(std::move(currency)), _zone(zone) {
  // t.* comes first, then one column per formula, then one per link title.
  const int total = statement.columnCount();
  const int tableColumns =
      total - static_cast<int>(plan.formulas.size()) - static_cast<int>(plan.links.size());
  std::unordered_map<std::string, int> byName;
  for (int i = 0; i < tableColumns; ++i) byName.emplace(statement.columnName(i), i);
  const auto columnNamed = [&](const std::string& name) {
    auto found = byName.find(name);
    return found == byName.end() ? -1 : found->second;
  };
  _idColumn = columnNamed("id");
  _values.emplace_back("id", _idColumn);
  if (plan.entity->kind == EntityKind::Line) {
    _values.emplace_back("parent_id", columnNamed("parent_id"));
    _values.emplace_back("position", columnNamed("position"));
  }
  int formula = tableColumns;
  for (const Field& field : plan.entity->fields) {
    if (field.type == FieldType::Formula) {
      _values.emplace_back(field.name, formula++);
    } else if (hasColumn(field)) {
      _values.emplace_back(field.name, columnNamed(columnOf(field)));
    }
  }
  int title = formula;
  for (const ListLink& link : plan.links) _titles.push_back({&link, title++});
}

RowData RowReader::read(const base::Statement& statement) const {
  RowData row;
  row.entity = _plan.entity->name;
  row.id = statement.getInt(_idColumn);
  // Keys are distinct by construction: append without searching.
  auto& values =
      static_cast<base::Json::object_t::Container&>(row.values.get_ref<base::Json::object_t&>());
  values.reserve(_values.size());
  for (const auto& [key, column] : _values)
    values.emplace_back(key, column < 0 ? base::Json() : columnJson(statement, column));
  for (const TitleColumn& title : _titles) {
    if (statement.isNull(title.column)) continue;
    const base::Json value = columnJson(statement, title.column);
    row.titles[title.link->field->name] =
        title.link->titleField ? formatValue(*title.link->titleField, value, _currency, _zone)
                               : "#" + textForm(value);
  }
  return row;
}

}  // namespace corvanta::detail
