// add_record: one record with its line rows, from values given flat, under a
// key, or as a JSON text, saved as from a screen so that automations act.

#include <fmt/format.h>

#include "base/text_walk.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/records/records.h"
#include "data/data_args.h"
#include "engine/app_access.h"

namespace corvanta {
namespace {

using base::Json;

// The values of the call: the first of values/record/fields/data that is
// present (a map, or a text holding a JSON object), else every argument but
// the entity.
Json givenValues(const Args& args) {
  // The first key present decides, in this order. A value that is neither an object nor a text
  // starting with a brace ends the search, and the call is read as flat arguments. So a plain text
  // under "data" still reaches a field of that name.
  for (const char* key : {"values", "record", "fields", "data"}) {
    const Json* value = args.raw(key);
    if (value == nullptr) continue;
    if (value->is_object()) return *value;
    if (!value->is_string()) break;
    const std::string_view text = base::trimUnicodeSpace(value->get_ref<const std::string&>());
    if (!text.starts_with('{')) break;
    std::optional<Json> parsed = base::tryParseJson(text);
    // A text that starts with a brace is held to be JSON. If it does not parse to an object the
    // call fails, rather than falling back to flat arguments.
    if (!parsed || !parsed->is_object()) {
      throw OpError(OpErrorCode::BadArgument, std::string(key) +
                                                  " must be a JSON object of field values, e.g. "
                                                  "{\"name\": \"Ann\"}");
    }
    return std::move(*parsed);
  }
  Json values = Json::object();
  // The key that ended the search above is copied too, as an ordinary field value.
  for (const auto& [key, value] : args.values().items()) {
    if (key != "entity") values[key] = value;
  }
  return values;
}

}  // namespace

// Resolves the entity, lays the given values over the defaults while turning each into the form
// its field type needs, then saves the record and its line rows in one call. An error thrown while
// the values are read comes before that save, so this record is not written.
OpResult Data::addRecord(const Args& args) {
  Records records(_app, RecordsOptions{_actor, true, &_zone});
  _app.refresh();
  // The model is cloned after the refresh, so names are looked up in its refreshed state.
  OpContext lookup(_app.model().clone(), detail::AppAccess::db(_app), 0);
  Entity entity = detail::dataEntity(lookup, args);
  if (entity.kind == EntityKind::Line) {
    throw OpError(OpErrorCode::LineRecord, entity.name + " rows belong to a " +
                                               entity.parent.value_or("") +
                                               "; add them in its lines");
  }
  const Json given = givenValues(args);
  // Also reached by a call that gives nothing but the entity, and by an empty object.
  if (given.empty()) {
    throw OpError(
        "missing_argument",
        "add_record needs values, e.g. {\"name\": \"Ann\"}. fields: " + fieldNames(entity));
  }
  // Defaults go in first so that given values overwrite them; fields the call does not mention
  // keep theirs.
  Json values = records.defaults(entity);
  Json lines = Json::object();
  for (const auto& [key, value] : given.items()) {
    const Field* field = lookup.findField(entity, key);
    if (field == nullptr) throw lookup.unknownField(entity, key);
    switch (field->type) {
      case FieldType::Ref:
        if (!field->many) {
          std::optional<std::int64_t> id = refId(records, *field, value);
          // Stored under the field's own name, which need not equal the key given. A reference
          // without an id becomes an explicit null and so replaces a default.
          values[field->name] = id ? Json(*id) : Json(nullptr);
        } else {
          Json ids = Json::array();
          // A single value is treated as a list of one, so 7 is read as [7]. Elements that yield
          // no id are left out.
          for (const Json& element : value.is_array() ? value : Json::array({value})) {
            if (std::optional<std::int64_t> id = refId(records, *field, element))
              ids.push_back(*id);
          }
          values[field->name] = std::move(ids);
        }
        break;
      case FieldType::Lines:
        // Line rows are kept apart from the values and keyed by the target entity's name, not by
        // the field's.
        lines[field->target.value_or("")] = lineRows(records, lookup, *field, key, value);
        break;
      case FieldType::Formula:
      case FieldType::AutoNumber:
        throw OpError(OpErrorCode::Computed,
                      entity.name + "." + field->name + " is filled in by the app");
      case FieldType::File:
      case FieldType::Image:
        values[field->name] = storedValue(records, *field, value);
        break;
      default:
        values[field->name] = value;
    }
  }
  const std::int64_t id = records.save(entity.name, values, std::nullopt, lines);
  // Read back so that the message describes the record as stored; if nothing comes back, the id
  // stands in, as in #12.
  std::optional<RowData> saved = records.get(entity.name, id);
  return OpResult::success(
      "added " + entity.name + " " +
          (saved ? describe(records, entity, *saved) : "#" + std::to_string(id)),
      {}, false);
}

// Checks the shape of the rows, then resolves each cell's name against the line entity. Null and
// an empty list both give no rows.
Json Data::lineRows(Records& records, OpContext& lookup, const Field& field, const std::string& key,
                    const Json& value) {
  if (value.is_null()) return Json::array();
  // The array test must come first: iterating over an object visits its values, so a map of maps
  // would otherwise pass as a list of rows.
  const bool rowsOfMaps =
      value.is_array() &&
      std::all_of(value.begin(), value.end(), [](const Json& row) { return row.is_object(); });
  if (!rowsOfMaps) {
    throw OpError(OpErrorCode::BadArgument,
                  key +
                      " must be a list of rows, each a map of field values, e.g. "
                      "[{\"description\": \"Bolts\"}]");
  }
  Entity* target = lookup.model.entity(field.target.value_or(""));
  if (target == nullptr)
    throw OpError(OpErrorCode::UnknownEntity, "no entity \"" + field.target.value_or("") + "\"");
  Json rows = Json::array();
  for (const Json& given : value) {
    Json row = Json::object();
    for (const auto& [name, cell] : given.items()) {
      const Field* lineField = lookup.findField(*target, name);
      if (lineField == nullptr) throw lookup.unknownField(*target, name);
      // Single references are turned into ids here, or null when there is none; other cells are
      // passed on as given.
      if (lineField->type == FieldType::Ref && !lineField->many) {
        std::optional<std::int64_t> id = refId(records, *lineField, cell);
        row[lineField->name] = id ? Json(*id) : Json(nullptr);
      } else {
        row[lineField->name] = cell;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Json Data::storedValue(Records& records, const Field& field, const Json& value) const {
  const std::string text(base::trimUnicodeSpace(argText(value)));
  if (text.empty()) return nullptr;
  // Tested before the text is taken for a path, so a file that is already stored keeps its
  // reference and is not stored again.
  if (isStoredFile(text)) return text;
  return records.storeFile(field, anyFile(text).string());
}

}  // namespace corvanta
