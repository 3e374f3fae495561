// The date and date-and-time control: the value shown in local time, a
// calendar (then, for a date-time, a clock) to change it. There is no way
// to empty a date from here.

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>

#include <QtCore/QPointer>

#include "corvanta_core/records/values.h"
#include "field_control.h"
#include "line_icons.h"

namespace corvanta {
namespace {

using base::Json;

// A small modal-looking dialog around one input, answered through `done`.
void askInDialog(QWidget* parent, const char* key, QWidget* input, std::function<void(bool)> done) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(key);
  // Closing only schedules the deletion, so the dialog and its input are still alive while
  // `finished` runs and the callbacks below can read the chosen value.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(dialog);
  // The input arrives without a parent; from here the dialog owns it and deletes it with itself.
  input->setParent(dialog);
  column->addWidget(input);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Both OK and Cancel, as well as Escape, end in `finished`, so one connection reports either
  // outcome.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
  // Returns at once instead of blocking, which is why the answer comes through a callback.
  dialog->open();
}

// Hands `done` the selected day on OK and nullopt on Cancel. Days from 1970-01-01 to 2100-01-01
// can be chosen, both ends included.
void calendarDialog(QWidget* parent, QDate start, std::function<void(std::optional<QDate>)> done) {
  auto* calendar = new QCalendarWidget;
  calendar->setObjectName("date-picker-calendar");
  calendar->setDateRange(QDate(1970, 1, 1), QDate(2100, 1, 1));
  calendar->setSelectedDate(start);
  askInDialog(parent, "date-picker", calendar, [calendar, done = std::move(done)](bool ok) {
    done(ok ? std::optional(calendar->selectedDate()) : std::nullopt);
  });
}

// Same contract as calendarDialog(), for a 24-hour time in hours and minutes.
void clockDialog(QWidget* parent, QTime start, std::function<void(std::optional<QTime>)> done) {
  auto* clock = new QTimeEdit(start);
  clock->setObjectName("time-picker-input");
  clock->setDisplayFormat("HH:mm");
  askInDialog(parent, "time-picker", clock, [clock, done = std::move(done)](bool ok) {
    done(ok ? std::optional(clock->time()) : std::nullopt);
  });
}

// Shows the value as a button's text. A click runs pick(), which reports the new draft through
// tell(); the text itself changes only in showValue().
class DateControl final : public detail::Control {
 public:
  DateControl(const FieldContext& context, const Field& field, FieldEditor::Changed onChange,
              bool compact, QWidget* parent)
      : Control(context, field, std::move(onChange), compact, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = new QPushButton(this);
    _button->setObjectName(key("input"));
    _button->setProperty("field", true);
    _button->setProperty("compact", compact);
    // Puts the icon to the right of the text.
    _button->setLayoutDirection(Qt::RightToLeft);
    const bool withTime = field.type == FieldType::Datetime;
    _button->setIcon(
        detail::lineIcon(withTime ? detail::LineIcon::Clock : detail::LineIcon::Calendar,
                         scheme().onSurfaceVariant));
    if (compact) _button->setFixedHeight(32);
    connect(_button, &QPushButton::clicked, this, [this] { pick(); });
    row->addWidget(_button, 1);
  }

  void showValue(const Json& value) override {
    // `_value` starts out null, so without `_shown` a first null value would pass for one already
    // drawn.
    if (_shown && value == _value) return;
    _shown = true;
    // Kept because pick() opens the dialogs on it.
    _value = value;
    std::string text;
    if (_field.type == FieldType::Datetime) {
      text = formatValue(_field, value, std::nullopt, store().records().zone());
    } else if (!value.is_null()) {
      text = textForm(value);
    }
    _button->setText(QString::fromStdString(text));
  }
  QWidget* focusTarget() override { return _button; }

 private:
  // Asks for the day first and, for a date-time, then for the time. Cancelling the day changes
  // nothing.
  void pick() {
    const LocalTimeZone& zone = store().records().zone();
    const QDateTime start = pickStart(_field, _value, QDateTime::currentDateTime(), zone);
    // The pickers may answer after this control is gone, so each callback tests `alive` before it
    // touches a member.
    QPointer<DateControl> alive(this);
    // A picker supplied by the context takes the place of the built-in dialog.
    auto dates = _context.pickDate ? _context.pickDate : calendarDialog;
    dates(this, start.date(), [this, alive, start](std::optional<QDate> day) {
      if (!alive || !day) return;
      if (_field.type != FieldType::Datetime) {
        return tell(pickedDraft(_field, *day, QTime(), store().records().zone()));
      }
      auto times = _context.pickTime ? _context.pickTime : clockDialog;
      times(this, start.time(), [this, alive, start, day](std::optional<QTime> time) {
        if (!alive) return;
        // Cancelling the clock still reports the new day, with the time the control opened on:
        // from 14:30, picking 5 March and cancelling gives 5 March 14:30.
        tell(pickedDraft(_field, *day, time.value_or(start.time()), store().records().zone()));
      });
    });
  }

  QPushButton* _button;
  Json _value;
  bool _shown = false;
};

}  // namespace

// A plain date becomes its ten-character ISO form, such as 2024-03-05, with no zone shift, and
// `time` is ignored. A date-time is read as local to `zone` and written in UTC: 14:30 in a zone
// two hours ahead becomes 12:30.
std::string pickedDraft(const Field& field, QDate day, QTime time, const LocalTimeZone& zone) {
  if (field.type != FieldType::Datetime)
    return day.toString(Qt::ISODate).toStdString().substr(0, 10);
  base::LocalTime local;
  local.year = day.year();
  local.month = day.month();
  local.day = day.day();
  // Only hours and minutes are carried over; seconds in `time` are dropped.
  local.hour = time.hour();
  local.minute = time.minute();
  return base::isoUtcMillis(zone.toUtc(local));
}

// The reverse of pickedDraft(): turns a draft into the local day and time to open on. A draft that
// is not text or does not parse falls back to `now`.
QDateTime pickStart(const Field& field, const Json& draft, const QDateTime& now,
                    const LocalTimeZone& zone) {
  if (!draft.is_string()) return now;
  const std::string text = draft.get<std::string>();
  if (field.type == FieldType::Datetime) {
    const std::optional<base::WallTime> instant = base::parseIsoUtc(text);
    if (!instant) return now;
    const base::CivilTime local = zone.toLocal(*instant);
    return QDateTime(QDate(local.year, local.month, local.day), QTime(local.hour, local.minute));
  }
  // Only the first ten characters count, so 2024-03-05T08:00 still yields 5 March. The time of
  // `now` merely fills the result, as a plain date never uses it.
  const QDate day = QDate::fromString(QString::fromStdString(text.substr(0, 10)), Qt::ISODate);
  return day.isValid() ? QDateTime(day, now.time()) : now;
}

namespace detail {

Control* makeDateControl(const FieldContext& context, const Field& field,
                         FieldEditor::Changed onChange, bool compact, QWidget* parent) {
  return new DateControl(context, field, std::move(onChange), compact, parent);
}

}  // namespace detail
}  // namespace corvanta
