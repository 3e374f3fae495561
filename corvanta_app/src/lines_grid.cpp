/*
 * Shows the lines of a record as a grid of editors with a heading, a remove button to each line
 * and a row of totals. The grid does not change its rows on an edit, an added line or a removed
 * one: it copies them, changes the copy and hands that to _onChange. What it shows changes when
 * setRows is called, which refills the editors if the number of rows is the same and otherwise
 * builds the lines anew. Formula columns are read from the computed rows, the others from the
 * drafts. Headings, cells and totals share their widths and stretch, which keeps the columns
 * aligned.
 */
#include "corvanta_app/lines_grid.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <charconv>
#include <cmath>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/records/values.h"
#include "line_icons.h"

namespace corvanta {
namespace {

using base::Json;

// The width of the remove button; the heading and the totals leave the same space at their end, or
// their columns would drift from the cells.
constexpr int kRemoveWidth = 36;

// The number a draft stands for: what is left of its text after dropping
// every character but digits, "." and "-", read whole, else decimal.
std::optional<double> draftNumber(const Json& value) {
  // A number is taken as it is; null and other values that are not text count as no number.
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string kept;
  for (char c : value.get<std::string>()) {
    // "$1,234.50" leaves "1234.50": the whole reading stops at the point, so the decimal one gives
    // 1234.5. Text without any of these characters leaves nothing, and "12-3" fails both readings.
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
  }
  if (kept.empty()) return std::nullopt;
  const char* end = kept.data() + kept.size();
  std::int64_t whole = 0;
  if (auto [at, error] = std::from_chars(kept.data(), end, whole);
      error == std::errc() && at == end) {
    return double(whole);
  }
  double decimal = 0;
  if (auto [at, error] = std::from_chars(kept.data(), end, decimal);
      error == std::errc() && at == end) {
    return decimal;
  }
  return std::nullopt;
}

// The stretch factor in the line's layout: text columns take two shares of the spare width, the
// others one.
int widthOf(const Field& column) {
  return column.type == FieldType::Text || column.type == FieldType::LongText ? 2 : 1;
}

// The column's heading in the label style, upper case.
QString headingOf(const Field& column) {
  return QString::fromStdString(detail::shownLabel(column)).toUpper();
}

// The least width of a column: its heading whole, with the cell's spacing
// of 8 on each side. The heading, the cells and the total of a column all
// take it, so that the columns stay aligned from line to line.
int leastWidthOf(const Field& column) {
  // Only the style's font is used here, not its colours. A heading 50 wide gives 50 + 16 + 1 = 67.
  const QFont font = Ledger::label(Ledger::lightScheme()).font;
  return QFontMetrics(font).horizontalAdvance(headingOf(column)) + 2 * 8 + 1;
}

// Without margins or spacing, a cell's place follows from the widths and stretch alone, the same
// in heading, lines and totals.
QHBoxLayout* lineLayout(QWidget* line) {
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// The colour is read from the parent's scheme once, when the rule is made; `parent` must not be
// null.
QFrame* rule(int thickness, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(thickness);
  line->setStyleSheet(QString("background: %1; border: none;")
                          .arg(Ledger::schemeOf(*parent).outlineVariant.name()));
  return line;
}

}  // namespace

// The fields shown as columns, in the entity's order. The grid and lineTotals both take them from
// here, so they agree on which fields count.
std::vector<Field> lineColumns(const Entity& line) {
  std::vector<Field> columns;
  for (const Field& field : line.fields) {
    if (!field.hidden && field.type != FieldType::Lines) columns.push_back(field);
  }
  return columns;
}

// Sums each numeric column, by field name. Rows that are not an array count as none and give
// totals of 0; `computed` may be null, and formula columns then stay at 0.
std::map<std::string, Json> lineTotals(const Entity& line, const Json& rows,
                                       const std::vector<RowData>* computed) {
  std::map<std::string, Json> totals;
  const std::size_t count = rows.is_array() ? rows.size() : 0;
  for (const Field& column : lineColumns(line)) {
    if (!isNumeric(column)) continue;
    const FieldType shown = shownType(column).id();
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Computed values are added as they stand, without the step to hundredths that money drafts
      // take below. A row with no computed counterpart adds nothing.
      if (column.type == FieldType::Formula) {
        if (computed == nullptr || i >= computed->size()) continue;
        const Json& value = (*computed)[i][column.name];
        if (value.is_number()) total += value.get<double>();
        continue;
      }
      Json value = rows[i].value(column.name, Json());
      if (shown == FieldType::Percent) value = typedValue(column, value);
      std::optional<double> number = draftNumber(value);
      // A blank or unreadable draft is passed over, so the total still stands while a line is
      // being filled in.
      if (!number) continue;
      // Money is rounded to hundredths row by row, before adding: "12.34" and "0.10" become 1234
      // and 10, and the total is 1344.
      if (shown == FieldType::Money) number = std::round(*number * 100);
      total += *number;
    }
    // Money and whole-number totals go out as JSON integers, though the sum is kept in a double.
    const bool whole = shown == FieldType::Money || shown == FieldType::Integer;
    totals[column.name] = whole ? Json(std::llround(total)) : Json(total);
  }
  return totals;
}

// Builds what stays for the grid's life: title, headings and add button; buildLines makes the
// rest. `line` is moved into _line, so the columns are read from the member, which must be
// declared before _columns to be ready by then.
LinesGrid::LinesGrid(const FieldContext& context, Entity line, const Json& rows,
                     const std::vector<RowData>* computed, Changed onChange, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _line(std::move(line)),
      _columns(lineColumns(_line)),
      _rows(rows.is_array() ? rows : Json::array()),
      _onChange(std::move(onChange)) {
  setObjectName(QString::fromStdString("lines " + _line.name));
  // Copied, so the caller's rows need not outlive the call; the flag tells no computed rows from
  // an empty list of them.
  if (computed != nullptr) _computed = *computed;
  _hasComputed = computed != nullptr;
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(6);
  auto* title = new QLabel(QString::fromStdString(detail::shownPlural(_line)), this);
  title->setProperty("role", "section");
  QFont heading = title->font();
  heading.setWeight(QFont::DemiBold);
  title->setFont(heading);
  column->addWidget(title);

  auto* box = new QFrame(this);
  box->setProperty("role", "field-frame");
  _body = new QVBoxLayout(box);
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(0);
  auto* header = new QWidget(box);
  QHBoxLayout* heads = lineLayout(header);
  const TextStyle headStyle = Ledger::label(scheme);
  for (const Field& field : _columns) {
    const QString label = QString::fromStdString(detail::shownLabel(field));
    auto* head = new detail::ElidedLabel(headingOf(field), header);
    head->setObjectName(QString::fromStdString("head " + _line.name + " " + field.name));
    head->setAccessibleName(label);
    head->setFont(headStyle.font);
    head->setProperty("role", "column-head");
    head->setContentsMargins(8, 6, 8, 6);
    if (isNumeric(field)) head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->setMinimumWidth(leastWidthOf(field));
    heads->addWidget(head, widthOf(field));
  }
  heads->addSpacing(kRemoveWidth);
  _body->addWidget(header);
  column->addWidget(box);

  auto* add = new QPushButton(
      QString::fromStdString("Add " + detail::lowerText(detail::shownLabel(_line))), this);
  add->setObjectName(QString::fromStdString("add-line " + _line.name));
  add->setIcon(detail::lineIcon(detail::LineIcon::Add, scheme.onSurface));
  connect(add, &QPushButton::clicked, this, [this] {
    Json defaults = Json::object();
    try {
      defaults = _context.store->records().defaults(_line);
    } catch (const std::exception&) {
      // A default that no longer fits its field leaves the new row blank.
    }
    // The new row holds a draft for each shown column, from null where there is no default.
    Json row = Json::object();
    for (const Field& field : _columns) {
      row[field.name] = toDraft(field, defaults.value(field.name, Json()));
    }
    Json rows = _rows;
    rows.push_back(std::move(row));
    _onChange(rows);
  });
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(add);
  addRow->addStretch(1);
  column->addLayout(addRow);
  // Last, since it hangs the lines in _body, below the headings.
  buildLines();
}

// Takes over new rows from outside. With the same number of rows the editor widgets stay and only
// get new values, so the one being typed in is not destroyed by its own change.
void LinesGrid::setRows(const Json& rows, const std::vector<RowData>* computed) {
  if (computed != nullptr) {
    _computed = *computed;
  } else {
    _computed.clear();
  }
  _hasComputed = computed != nullptr;
  const std::size_t count = rows.is_array() ? rows.size() : 0;
  // Compared before _rows is replaced below.
  const bool sameCount = count == _rows.size();
  if (rows.is_array()) {
    _rows = rows;
  } else {
    _rows = Json::array();
  }
  if (!sameCount) return buildLines();
  showValues();
  showTotals();
}

void LinesGrid::buildLines() {
  // A click on a remove button can lead back here through _onChange and setRows. Deleting at once
  // would destroy the button while its signal is still being handled, so the old lines are
  // detached now and deleted from the event loop.
  if (_lines != nullptr) {
    _lines->setParent(nullptr);
    _lines->deleteLater();
  }
  // These point into the old lines and must not outlast them.
  _editors.clear();
  _totalLabels.clear();
  auto* box = _body->parentWidget();
  _lines = new QWidget(box);
  auto* stack = new QVBoxLayout(_lines);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    stack->addWidget(rule(1, _lines));
    const std::string which = _line.name + " " + std::to_string(i);
    auto* line = new QWidget(_lines);
    line->setObjectName(QString::fromStdString("line " + which));
    QHBoxLayout* cells = lineLayout(line);
    std::vector<FieldEditor*> editors;
    for (const Field& field : _columns) {
      EditorLook look;
      look.compact = true;
      // The callback keeps the row's index, which holds because any change in the number of rows
      // rebuilds the lines.
      auto* editor = new FieldEditor(
          _context, field, valueAt(i, field),
          [this, i, name = field.name](const Json& draft) { change(i, name, draft); }, look, line);
      // The editor's own preferred width is ignored, so a long value cannot widen one line's
      // column against the others.
      editor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      editor->setMinimumWidth(leastWidthOf(field));
      cells->addWidget(editor, widthOf(field));
      editors.push_back(editor);
    }
    auto* remove = new QToolButton(line);
    remove->setObjectName(QString::fromStdString("remove-line " + which));
    remove->setToolTip("Remove line");
    remove->setAutoRaise(true);
    remove->setIcon(detail::lineIcon(detail::LineIcon::Close, scheme.onSurfaceVariant, 14));
    remove->setFixedWidth(kRemoveWidth);
    connect(remove, &QToolButton::clicked, this, [this, i] {
      // Copies the rows but for this one: with three rows and i = 1, rows 0 and 2 are left.
      Json rows = Json::array();
      for (std::size_t j = 0; j < _rows.size(); ++j) {
        if (j != i) rows.push_back(_rows[j]);
      }
      _onChange(rows);
    });
    cells->addWidget(remove);
    stack->addWidget(line);
    _editors.push_back(std::move(editors));
  }
  bool numeric = false;
  for (const Field& field : _columns) numeric = numeric || isNumeric(field);
  if (numeric && !_rows.empty()) {
    stack->addWidget(rule(2, _lines));
    _totals = new QWidget(_lines);
    QHBoxLayout* cells = lineLayout(_totals);
    for (const Field& field : _columns) {
      // Columns that are not numeric get an empty label, which holds their place in the row.
      auto* total = new QLabel(_totals);
      total->setContentsMargins(8, 6, 8, 6);
      if (isNumeric(field)) {
        total->setObjectName(QString::fromStdString("total " + _line.name + " " + field.name));
        QFont font = Ledger::mono(total->font().pointSizeF());
        font.setWeight(QFont::DemiBold);
        total->setFont(font);
        total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        _totalLabels[field.name] = total;
      }
      total->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      total->setMinimumWidth(leastWidthOf(field));
      cells->addWidget(total, widthOf(field));
    }
    cells->addSpacing(kRemoveWidth);
    stack->addWidget(_totals);
  }
  _body->addWidget(_lines);
  showTotals();
}

// `row` must be within _rows for a column that is not a formula. A missing draft or computed row
// gives null.
Json LinesGrid::valueAt(std::size_t row, const Field& column) const {
  if (column.type == FieldType::Formula) {
    if (!_hasComputed || row >= _computed.size()) return nullptr;
    return _computed[row][column.name];
  }
  return _rows[row].value(column.name, Json());
}

// Relies on _editors having one entry to each row and column, as buildLines left it.
void LinesGrid::showValues() {
  for (std::size_t i = 0; i < _editors.size(); ++i) {
    for (std::size_t c = 0; c < _columns.size(); ++c) {
      _editors[i][c]->setValue(valueAt(i, _columns[c]));
    }
  }
}

void LinesGrid::showTotals() {
  if (_totalLabels.empty()) return;
  const std::map<std::string, Json> totals =
      lineTotals(_line, _rows, _hasComputed ? &_computed : nullptr);
  const std::optional<std::string> currency = _context.store->model().currency;
  for (const Field& field : _columns) {
    const auto label = _totalLabels.find(field.name);
    if (label == _totalLabels.end()) continue;
    const auto total = totals.find(field.name);
    const Json value = total == totals.end() ? Json(0) : total->second;
    label->second->setText(QString::fromStdString(
        formatValue(field, value, currency, _context.store->records().zone())));
  }
}

void LinesGrid::change(std::size_t row, const std::string& field, const Json& draft) {
  // Replaced editors live until the event loop deletes them, so an index may be past the present
  // rows; such a change is dropped.
  if (row >= _rows.size()) return;
  Json rows = _rows;
  rows[row][field] = draft;
  _onChange(rows);
}

}  // namespace corvanta
