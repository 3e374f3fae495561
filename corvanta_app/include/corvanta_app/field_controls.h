#pragma once
// Field editors and value cells: the draft form of a stored value
// (toDraft), the value a draft sends to the store (typedValue), the text a
// cell shows (cellText) and FieldEditor, one field's editor on a record
// form. An editor keeps its widgets for its whole life: setValue() updates
// them in place, so a form can follow every keystroke without rebuilding.
//
// Draft forms: texts for the typed-in types (numbers, money in units with
// two decimals, percent as the number of percent, dates and date-times as
// text), a yes/no for boolean, a record id for a single link, a list of ids
// for a many link; other values as stored.
//
// Element keys: "input <field>" (the editing widget), "error <field>" (the
// text under it).
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

class QLabel;

namespace corvanta {

// The draft form of the stored value of the field; a date-time shows in
// the zone as "YYYY-MM-DD HH:MM", which the store reads back in that zone.
base::Json toDraft(const Field& field, const base::Json& stored,
                   const LocalTimeZone& zone = LocalTimeZone::system());
// What the store is given for the draft: a percent text becomes its
// fraction (an empty one null); everything else goes unchanged and the
// store converts it.
base::Json typedValue(const Field& field, const base::Json& draft);
// The text a cell shows for a stored value.
std::string cellText(const Field& field, const base::Json& value,
                     const std::optional<std::string>& currency = std::nullopt,
                     const LocalTimeZone& zone = LocalTimeZone::system());

class FieldEditor final : public QWidget {
 public:
  using Changed = std::function<void(const base::Json& draft)>;
  // Records of a link's target as (id, title), for link fields.
  using Choices = std::vector<std::pair<std::int64_t, std::string>>;

  FieldEditor(Field field, const base::Json& draft, Changed onChange, Choices choices = {},
              QWidget* parent = nullptr);

  const Field& field() const { return _field; }
  // Shows the value without telling onChange; a widget being typed in keeps
  // its text when it already shows the value.
  void setValue(const base::Json& draft);
  // The text under the editor ("Required"), or none.
  void setError(const std::optional<std::string>& error);

 private:
  void tell(const base::Json& draft);

  Field _field;
  Changed _onChange;
  base::Json _value;
  QWidget* _input = nullptr;
  QLabel* _error = nullptr;
  bool _quiet = false;
};

}  // namespace corvanta
