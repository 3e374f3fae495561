/*
 * Shows a list of records as a table that reads its lines only as they come into view. The model
 * maps each row to a group heading, a record or the totals line, and keeps records in windows of
 * kWindow. When painting reaches a record whose window is absent, the cell stays empty and the
 * window is noted; after the paint all noted windows are asked for together, and their arrival
 * repaints the table. Sums are asked for in the same lazy way, once for each reset. Answers come
 * back later through callbacks, so each carries the value of _shown from when it was asked and is
 * dropped if a reset has come since. The view on top keeps one current line for the keyboard and
 * remembers the opened line for the way back.
 */
#include "list_table.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/naming.h"
#include "read_slot.h"

namespace corvanta::detail {
namespace {

// The size hint and the vertical header both take this height, so the two must stay one value.
constexpr int kLineHeight = 38;
constexpr int kCellPadding = 10;

using Line = ListTableModel::Line;

// Dates share the fixed-width font with numbers but not their alignment, which paintRecordCell
// takes from isNumeric alone.
bool figureStyled(const Field& field) {
  const TypeWord type = shownType(field);
  return isNumeric(field) || type == FieldType::Date || type == FieldType::Datetime;
}

// The chip colours of a state's tone: background, text, border.
struct ChipInk {
  QColor fill, text, border;
};

// Plain leaves the switch for the return below it, which also serves a value outside the listed
// tones.
ChipInk chipInk(StateTone tone, const ColorScheme& s) {
  switch (tone) {
    case StateTone::Side:
      return {s.containerHighest, s.onSurfaceVariant, s.outlineVariant};
    case StateTone::Final:
      return {s.inverseSurface, s.onInverseSurface, s.inverseSurface};
    case StateTone::Later:
      return {s.primaryContainer, s.onPrimaryContainer, s.primaryContainer};
    case StateTone::Plain:
      break;
  }
  return {s.surface, s.onSurface, s.outline};
}

// Sets only size, weight and spacing and leaves the letters as they are: callers pass text that is
// already in capitals.
QFont smallCaps(const QFont& base, qreal pointSize) {
  QFont font = base;
  font.setPointSizeF(pointSize);
  font.setWeight(QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
  return font;
}

// Paints each kind of line from the model's answers. The model is held by reference, so it must be
// alive whenever a cell is painted.
class CellDelegate final : public QStyledItemDelegate {
 public:
  explicit CellDelegate(ListTableModel& model, QObject* parent)
      : QStyledItemDelegate(parent), _model(model) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const ColorScheme& scheme =
        option.widget != nullptr ? Ledger::schemeOf(*option.widget) : Ledger::lightScheme();
    const QRect cell = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
    // The helpers change pen, brush, font and render hints; without the restore at the end these
    // would leak into the next cell painted.
    painter->save();
    switch (_model.line(index.row())) {
      case Line::Heading:
        paintHeading(*painter, option, index, scheme);
        break;
      case Line::Totals:
        paintTotal(*painter, option, index, scheme, cell);
        break;
      case Line::Record:
        // The current line's tint wins over the hover tint when both apply.
        if (isCurrentLine(option, index)) {
          painter->fillRect(option.rect, scheme.secondaryContainer);
        } else if (option.state & QStyle::State_MouseOver) {
          painter->fillRect(option.rect, scheme.containerLow);
        }
        paintRecordCell(*painter, option, index, scheme, cell);
        // isCurrentLine is false when there is no widget, so it must be tested before hasFocus is
        // called on that widget.
        if (index.column() == 0 && isCurrentLine(option, index) && option.widget->hasFocus()) {
          painter->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()),
                            scheme.primary);
        }
        break;
    }
    // Drawn after the fills, which would otherwise cover the line along the bottom edge.
    painter->setPen(scheme.outlineVariant);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {120, kLineHeight};
  }

 private:
  // Whether the line is the view's current one; the whole line is tinted,
  // and with the focus in the table its first cell bears a bar.
  static bool isCurrentLine(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Only rows are compared, so each cell of the line answers alike, whichever column the current
    // index is in.
    return view != nullptr && view->currentIndex().isValid() &&
           view->currentIndex().row() == index.row();
  }

  void paintHeading(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const ColorScheme& scheme) const {
    p.fillRect(option.rect, scheme.containerLow);
    // ListTable::show spans the heading's first cell over all columns, so this one cell has the
    // whole line for its label and count.
    if (index.column() != 0) return;
    const QRect cell = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
    QFont bold = option.font;
    bold.setWeight(QFont::DemiBold);
    const QString label = index.data(Qt::DisplayRole).toString();
    p.setFont(bold);
    p.setPen(scheme.onSurface);
    p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    // Measured in the bold font the label was drawn with; the two added spaces make the gap before
    // the count.
    const int used = QFontMetrics(bold).horizontalAdvance(label + "  ");
    p.setFont(option.font);
    p.setPen(scheme.onSurfaceVariant);
    p.drawText(cell.adjusted(used, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               index.data(ListTableModel::kCountRole).toString());
  }

  // The 2-pixel rule over the totals line, drawn by every cell of the line
  // so that it spans the whole row.
  void paintTotal(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                  const ColorScheme& scheme, const QRect& cell) const {
    p.fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(), 2),
               scheme.onSurface);
    const QString text = index.data(Qt::DisplayRole).toString();
    // Leaves after the rule is drawn, so a column without a sum, or one whose sums are still being
    // read, keeps its part of the rule.
    if (text.isEmpty()) return;
    p.setPen(scheme.onSurface);
    if (index.column() == 0) {
      p.setFont(smallCaps(option.font, 8.5));
      p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, text);
      return;
    }
    QFont mono = Ledger::mono(option.font.pointSizeF());
    mono.setWeight(QFont::DemiBold);
    p.setFont(mono);
    p.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, text);
  }

  void paintRecordCell(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                       const ColorScheme& scheme, const QRect& cell) const {
    const Field& field = _model.column(index.column());
    // Asking for the text is what starts the reading of an absent window; until it arrives the
    // text is empty.
    const QString text = index.data(Qt::DisplayRole).toString();
    if (field.type == FieldType::Status) {
      if (!text.isEmpty()) paintChip(p, option, index, scheme, cell);
      return;
    }
    // The text is compared with the word for true, and every other text is drawn as the dash.
    if (shownType(field) == FieldType::Boolean) {
      p.setPen(scheme.onSurfaceVariant);
      p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, text == "Yes" ? "✓" : "–");
      return;
    }
    QFont font = option.font;
    if (figureStyled(field)) font = Ledger::mono(option.font.pointSizeF());
    p.setFont(font);
    p.setPen(scheme.onSurface);
    // Numbers go to the right so that their digits line up down the column.
    const Qt::Alignment align = isNumeric(field) ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(cell, align | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(text, Qt::ElideRight, cell.width()));
  }

  void paintChip(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                 const ColorScheme& scheme, const QRect& cell) const {
    // The tone depends on the stored state rather than the title-cased text of the cell, so the
    // record itself is looked up again.
    const RowData* row = _model.record(index.row());
    if (row == nullptr) return;
    const base::Json& value = (*row)[_model.column(index.column()).name];
    if (!value.is_string()) return;
    const std::string state = value.get<std::string>();
    const std::optional<StatusFlow>& flow = _model.shown().flow;
    const ChipInk ink = chipInk(toneOf(state, flow ? &*flow : nullptr), scheme);
    const QString text = QString::fromStdString(titleCase(state)).toUpper();
    const QFont font = smallCaps(option.font, 8);
    const QFontMetrics metrics(font);
    // The chip is 12 pixels wider than its text, while the text may use all but 8 of them. A text
    // of 60 gives a chip of 72 with room for 64, so it is whole; in a cell of 50 the room is 42
    // and the text is elided.
    const int width = std::min(cell.width(), metrics.horizontalAdvance(text) + 12);
    const QRect chip(cell.left(), cell.center().y() - 10, width, 20);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(ink.border, 1));
    p.setBrush(ink.fill);
    // The half-pixel inset puts the 1-pixel border on pixel centres, which keeps it sharp under
    // antialiasing.
    p.drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    p.setFont(font);
    p.setPen(ink.text);
    p.drawText(chip, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, chip.width() - 8));
  }

  ListTableModel& _model;
};

// The sums of the totalled columns put in their columns.
std::vector<std::optional<double>> byColumn(const std::vector<bool>& totalled,
                                            const std::vector<double>& sums) {
  // The sums come without gaps, in column order. Totalled columns {no, yes, no, yes} with sums {5,
  // 7} give {none, 5, none, 7}; if there are too few sums, the last totalled columns stay without
  // one.
  std::vector<std::optional<double>> columns(totalled.size());
  std::size_t next = 0;
  for (std::size_t c = 0; c < totalled.size(); ++c) {
    if (totalled[c] && next < sums.size()) columns[c] = sums[next++];
  }
  return columns;
}

}  // namespace

// A body 1008 wide leaves 960, which is 6 columns, or 8 with the rail shown. A body 300 wide would
// fit only 1 and gets the minimum of 3.
int listColumnCount(int bodyWidth, bool railShown) {
  const int per = railShown ? 120 : 160;
  const int fit = int(std::floor(double(bodyWidth - 48) / per));
  return std::clamp(fit, 3, 12);
}

// The first column is never totalled, even when it holds money, because its cell in the totals
// line bears the word for the total.
std::vector<bool> totalledColumns(const std::vector<Field>& columns) {
  std::vector<bool> totalled(columns.size(), false);
  for (std::size_t c = 1; c < columns.size(); ++c)
    totalled[c] = shownType(columns[c]) == FieldType::Money;
  return totalled;
}

// The slots are captured by reference and must outlive the returned source. Entity, options and
// group field are copied, so the source keeps asking about the list it was made for.
ListSource listSource(ReadSlot& windows, ReadSlot& totals, const std::string& entity,
                      const ListOptions& options, const std::optional<std::string>& groupField) {
  using Rows = ListSource::Rows;
  ListSource source;
  source.windowsLater = [&windows, entity, options, groupField](
                            std::vector<ListSource::Window> asked, std::int64_t limit,
                            std::function<void(std::vector<Rows>)> done) {
    windows.ask<std::vector<Rows>>(
        [entity, options, groupField, asked = std::move(asked), limit](RecordReads records) {
          std::vector<Rows> read;
          // The answers are in the order of the windows asked, which arrive relies on to pair them
          // by position.
          for (const ListSource::Window& window : asked) {
            ListOptions one = options;
            // Within a group the offset counts from the group's first record, otherwise from the
            // start of the list; the options' own offset and limit are replaced.
            one.offset = window.first;
            one.limit = limit;
            if (window.group && groupField)
              one.group = ListOptions::Group{*groupField, *window.group};
            read.push_back(records.list(entity, one));
          }
          return read;
        },
        std::move(done));
  };
  source.totalsLater = [&totals, entity, options](std::vector<std::string> fields,
                                                  std::function<void(std::vector<double>)> done) {
    // In the background: the lines' records, asked for in the same paint,
    // come first.
    totals.askBackground<std::vector<double>>(
        [entity, options, fields = std::move(fields)](RecordReads records) {
          return records.lists().totals(entity, options, fields);
        },
        std::move(done));
  };
  return source;
}

ListTableModel::ListTableModel(const LocalTimeZone& zone, QObject* parent)
    : QAbstractTableModel(parent), _zone(zone) {}

// Drops everything kept for the old list, including windows wanted but not yet asked for. All of
// it happens between the begin and end calls, so the view never sees the new data with the old
// line count.
void ListTableModel::reset(ListTableData data) {
  beginResetModel();
  _data = std::move(data);
  _headings.clear();
  _windows.clear();
  _wanted.clear();
  _asked.clear();
  _totalsAsked = false;
  // Makes the answers still under way for the old list recognisable as stale.
  ++_shown;
  _totals.reset();
  _read = 0;
  // With groups, a place in the whole list says nothing about a place in a group, so a first
  // window is used only without them.
  if (_data.first && _data.groups.empty()) {
    std::vector<RowData>& rows = *_data.first;
    _read = std::int64_t(rows.size());
    // Cut into the windows the lines ask for.
    for (std::size_t from = 0; from < rows.size(); from += std::size_t(kWindow)) {
      const auto begin = rows.begin() + std::ptrdiff_t(from);
      const auto end =
          rows.begin() + std::ptrdiff_t(std::min(rows.size(), from + std::size_t(kWindow)));
      // record looks windows up by starts that are multiples of kWindow, so firstAt must be such a
      // multiple, as readListBody makes it. Two and a half windows of rows read from 0 start at 0,
      // kWindow and twice kWindow, the last one half full.
      _windows.push_back({std::nullopt,
                          _data.firstAt + std::int64_t(from),
                          {std::make_move_iterator(begin), std::make_move_iterator(end)}});
    }
  }
  _data.first.reset();
  countLines();
  endResetModel();
}

void ListTableModel::countLines() {
  _headings.clear();
  std::int64_t lines = 0;
  if (_data.groups.empty()) {
    lines = _data.count;
  } else {
    for (const GroupCount& group : _data.groups) {
      _headings.push_back(int(lines));
      lines += 1 + group.count;
    }
  }
  const std::vector<bool> totalled = totalledColumns(_data.columns);
  // A totals line needs two records or more, as the sum of one would only repeat it, and at least
  // one totalled column.
  _totalsLine = _data.totals && _data.count >= 2 &&
                std::find(totalled.begin(), totalled.end(), true) != totalled.end();
  if (_totalsLine) ++lines;
  // Qt counts rows in int, so a longer list is cut to what int can hold.
  _lines = int(std::min<std::int64_t>(lines, std::numeric_limits<int>::max()));
}

// Takes the list's real count once it is known, without a reset, so the windows, the scroll
// position and the current line are kept.
void ListTableModel::counted(std::int64_t count) {
  // The lines of the records shown stay as they are: only lines after them
  // come or go.
  if (_totalsLine) {
    // The totals line goes first, since it sits where records may be added; countLines puts it
    // back at the new end when it is still due.
    beginRemoveRows({}, _lines - 1, _lines - 1);
    _totalsLine = false;
    --_lines;
    endRemoveRows();
  }
  const int was = _lines;
  _data.count = count;
  _data.totals = true;
  countLines();
  const int now = _lines;
  // countLines has already set the new number, but the view must be told before the rows change,
  // so the old one stands until the begin call. From 5 records to 8 with a money column, rows 5 to
  // 8 are inserted and row 8 is the totals line.
  _lines = was;
  if (now > was) {
    beginInsertRows({}, was, now - 1);
    _lines = now;
    endInsertRows();
  } else if (now < was) {
    beginRemoveRows({}, now, was - 1);
    _lines = now;
    endRemoveRows();
  }
}

// Lines have no children, so a valid parent gets none; Qt expects this of a table model.
int ListTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : _lines;
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_data.columns.size());
}

ListTableModel::Place ListTableModel::place(int row) const {
  if (_totalsLine && row == _lines - 1) return {Line::Totals, std::nullopt, 0};
  if (_headings.empty()) return {Line::Record, std::nullopt, row};
  // Finds the last heading at or before the row. With headings at 0 and 4, row 3 is record 2 of
  // group 0, row 4 is the heading of group 1 and row 5 its record 0. The first heading is at 0, so
  // for a row from 0 up the subtraction cannot pass below the first group.
  const auto after = std::upper_bound(_headings.begin(), _headings.end(), row);
  const std::size_t group = std::size_t(after - _headings.begin()) - 1;
  const int heading = _headings[group];
  if (row == heading) return {Line::Heading, group, 0};
  return {Line::Record, group, row - heading - 1};
}

ListTableModel::Line ListTableModel::line(int row) const { return place(row).line; }

// Null means a heading, the totals line, a row out of range or a record not held yet; in the last
// case the call may queue its window. Use the pointer at once, as arrive and reset can drop the
// window it points into.
const RowData* ListTableModel::record(int row) const {
  if (row < 0 || row >= _lines) return nullptr;
  const Place at = place(row);
  if (at.line != Line::Record) return nullptr;
  // Rounds down to the window's start: if windows were 100 long, record 250 would be in the one
  // from 200.
  const std::int64_t first = at.index - at.index % kWindow;
  auto kept = std::find_if(_windows.begin(), _windows.end(), [&](const Window& window) {
    return window.group == at.group && window.first == first;
  });
  if (kept == _windows.end()) {
    std::optional<base::Json> key;
    // The window is asked for by the group's value, which the query can use; arrive turns it back
    // into the group's position.
    if (at.group) key = _data.groups[*at.group].value;
    want({std::move(key), first});
    return nullptr;
  }
  // Moves the window just used to the back, so the front holds the one unused for longest, which
  // arrive drops first.
  if (kept != _windows.end() - 1) {
    std::rotate(kept, kept + 1, _windows.end());
    kept = _windows.end() - 1;
  }
  const std::size_t offset = std::size_t(at.index - first);
  // A window shorter than the count promised gives null without being asked for again, which would
  // otherwise repeat at each paint.
  return offset < kept->rows.size() ? &kept->rows[offset] : nullptr;
}

void ListTableModel::want(const ListSource::Window& window) const {
  if (!_data.source.windowsLater) return;
  const auto has = [&window](const std::vector<ListSource::Window>& windows) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
  };
  // Every cell of an absent line comes through here, so a window already wanted or under way is
  // not noted twice.
  if (has(_wanted) || has(_asked)) return;
  _wanted.push_back(window);
  // Once for every window this paint misses: after it, all are asked at once.
  if (_wanted.size() == 1) {
    // A zero timer runs once control is back in the event loop, thus after the paint. The cast is
    // needed because painting reaches this through const methods.
    QTimer::singleShot(0, const_cast<ListTableModel*>(this), &ListTableModel::fetchWanted);
  }
}

void ListTableModel::fetchWanted() {
  // A reset may have emptied the list between the timer's start and now.
  if (_wanted.empty()) return;
  // Replaces what was asked before: the lines that still show it ask again.
  _asked = std::move(_wanted);
  // A moved-from vector has no promised content, and want starts the next timer only when the list
  // grows from empty to one.
  _wanted.clear();
  QPointer<ListTableModel> self(this);
  const std::uint64_t shown = _shown;
  // The pointer guards against the model being gone when the answer comes, the number against a
  // reset in between.
  _data.source.windowsLater(_asked, kWindow, [self, shown](std::vector<ListSource::Rows> rows) {
    if (self && self->_shown == shown) self->arrive(self->_asked, std::move(rows));
  });
}

void ListTableModel::arrive(const std::vector<ListSource::Window>& asked,
                            std::vector<ListSource::Rows> rows) {
  std::optional<std::size_t> groupOf;
  for (std::size_t i = 0; i < asked.size() && i < rows.size(); ++i) {
    groupOf.reset();
    // Without a group the loop does not run and groupOf stays empty, which is how record looks up
    // ungrouped windows.
    for (std::size_t g = 0; asked[i].group && g < _data.groups.size(); ++g) {
      if (_data.groups[g].value == *asked[i].group) groupOf = g;
    }
    _read += std::int64_t(rows[i].size());
    // Makes room before adding, so the number of windows kept does not grow past kKeptWindows
    // here.
    if (_windows.size() >= kKeptWindows) _windows.erase(_windows.begin());
    _windows.push_back({groupOf, asked[i].first, std::move(rows[i])});
  }
  // Cleared only after the loop, because asked refers to this very list when fetchWanted's
  // callback makes the call.
  _asked.clear();
  // The repaint fills the lines that were waiting, and those still without a window want it again.
  changedAll();
}

void ListTableModel::changedAll() {
  // Without a line or a column there is no valid index to name in the signal.
  if (_lines == 0 || _data.columns.empty()) return;
  emit dataChanged(index(0, 0), index(_lines - 1, int(_data.columns.size()) - 1));
}

// Returns an empty list until the sums arrive; it is static because the result is a reference.
const std::vector<std::optional<double>>& ListTableModel::totals() const {
  static const std::vector<std::optional<double>> kNone;
  if (_totals) return *_totals;
  const std::vector<bool> totalled = totalledColumns(_data.columns);
  std::vector<std::string> fields;
  for (std::size_t c = 0; c < totalled.size(); ++c) {
    if (totalled[c]) fields.push_back(_data.columns[c].name);
  }
  if (_totalsAsked || !_data.source.totalsLater) return kNone;
  // Stays set until the next reset, so repaints while the sums are being read do not ask again.
  _totalsAsked = true;
  QPointer<ListTableModel> self(const_cast<ListTableModel*>(this));
  const std::uint64_t shown = _shown;
  _data.source.totalsLater(fields, [self, shown, totalled](std::vector<double> sums) {
    if (!self || self->_shown != shown) return;
    // Uses the columns as they were when asked, which the sums follow in order.
    self->_totals = byColumn(totalled, sums);
    self->changedAll();
  });
  return kNone;
}

std::vector<int> ListTableModel::headingLines() const { return _headings; }

QString ListTableModel::cellText(const RowData& row, int column) const {
  const Field& field = _data.columns[std::size_t(column)];
  if (field.type == FieldType::Status) {
    const base::Json& value = row[field.name];
    return value.is_string() ? QString::fromStdString(titleCase(value.get<std::string>()))
                             : QString();
  }
  if (field.type == FieldType::File || field.type == FieldType::Image) {
    return QString::fromStdString(fileName(row[field.name]));
  }
  // Qualified because this member has the same name and would hide the free function.
  return QString::fromStdString(corvanta::cellText(field, row, _data.currency, _zone));
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Place at = place(index.row());
  if (role == kLineRole) return int(at.line);
  switch (at.line) {
    case Line::Heading: {
      if (index.column() != 0) return {};
      const GroupCount& group = _data.groups[*at.group];
      if (role == kCountRole) return QString::fromStdString(numberText(group.count));
      if (role == Qt::DisplayRole) return QString::fromStdString(group.label);
      return {};
    }
    case Line::Totals: {
      if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
      // The capitals are for the eye only; accessibility tools get the word in normal case.
      if (index.column() == 0) return role == Qt::DisplayRole ? "TOTAL" : "Total";
      const std::vector<std::optional<double>>& sums = totals();
      // Holds for every column while the sums are under way, as the list is then empty.
      if (std::size_t(index.column()) >= sums.size()) return {};
      const std::optional<double>& total = sums[std::size_t(index.column())];
      if (!total) return {};
      // Sums of stored cents are whole; a formula's money may not be.
      const base::Json value = *total == std::floor(*total) && std::abs(*total) < 9e15
                                   ? base::Json(std::int64_t(*total))
                                   : base::Json(*total);
      return QString::fromStdString(
          formatValue(column(index.column()), value, _data.currency, _zone));
    }
    case Line::Record:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const RowData* row = record(index.row());
        return row != nullptr ? cellText(*row, index.column()) : QString();
      }
      if (role == Qt::TextAlignmentRole && isNumeric(column(index.column()))) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
  }
  return {};
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const Field& field = column(section);
  const QString label = QString::fromStdString(shownLabel(field));
  // Only the painted heading is in capitals; the tooltip and accessible text below keep the
  // label's own case.
  if (role == Qt::DisplayRole) return label.toUpper();
  if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) return label;
  if (role == Qt::TextAlignmentRole) {
    return int((isNumeric(field) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
  // With no flags, heading and totals lines are disabled, which is what lets keyboard moves pass
  // over them.
  if (!index.isValid() || line(index.row()) != Line::Record) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled;
}

// The model and the delegate are children of the table and go with it. The table does not sort or
// open anything itself: it passes the field name or the record's id to the callbacks.
ListTable::ListTable(const LocalTimeZone& zone, std::function<void(const std::string&)> onSort,
                     std::function<void(std::int64_t)> onOpen, QWidget* parent)
    : QTableView(parent), _model(new ListTableModel(zone, this)), _onOpen(std::move(onOpen)) {
  setObjectName("list-table");
  setModel(_model);
  setItemDelegate(new CellDelegate(*_model, this));
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  // The highlighted line is the current index, painted by the delegate, and not a selection.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  // Tab leaves the table for the next widget instead of walking through its cells.
  setTabKeyNavigation(false);
  // Hover tints need mouse moves while no button is pressed.
  setMouseTracking(true);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kLineHeight);
  horizontalHeader()->setFixedHeight(36);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  horizontalHeader()->setFont(smallCaps(font(), 8.5));
  // The headings line up with the text of their cells, not the cells' edges.
  horizontalHeader()->setStyleSheet(
      QString("QHeaderView::section { padding: 0px %1px; }").arg(kCellPadding));
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this, onSort = std::move(onSort)](int section) {
            // The column is looked up at the click, since show may have changed the columns since
            // the connection was made.
            if (section >= 0 && section < _model->columnCount()) {
              onSort(_model->column(section).name);
            }
          });
  // A click on a heading or the totals line does nothing, as open finds no record there.
  connect(this, &QTableView::clicked, this,
          [this](const QModelIndex& index) { open(index.row()); });
}

// The current line is a record, never a column: Home and End go to the
// first and the last record as Ctrl+Home and Ctrl+End do, and the table's
// own search skips the disabled heading and totals lines.
QModelIndex ListTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
  // Returning the current index unchanged makes the key a move to nowhere.
  if (action == MoveLeft || action == MoveRight) return currentIndex();
  const QModelIndex moved = QTableView::moveCursor(action, modifiers);
  return moved.isValid() ? moved.siblingAtColumn(0) : moved;
}

void ListTable::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Handled before the base class sees the key; with no current line nothing opens, and the key
    // still counts as used.
    openCurrent();
    event->accept();
    return;
  }
  ensureCurrent();
  QTableView::keyPressEvent(event);
}

// Lines are repainted whole, as the tint covers every cell of the line.
void ListTable::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  for (const QModelIndex& at : {previous, current}) {
    if (!at.isValid()) continue;
    // Column 0 supplies only the line's top and height; the width is the viewport's, so sideways
    // scrolling does not matter.
    const QRect first = visualRect(at.siblingAtColumn(0));
    viewport()->update(QRect(0, first.top(), viewport()->width(), first.height()));
  }
}

// Coming in by Tab with no current line, the first record becomes it.
void ListTable::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  ensureCurrent();
  // The focus bar changes even when the current line does not, and currentChanged repaints only on
  // a move.
  viewport()->update();
}

// Without a current line the table's own moves would only find the first
// line, so the first record is made current before any key moves it.
void ListTable::ensureCurrent() {
  for (int row = 0; !currentIndex().isValid() && row < _model->rowCount(); ++row) {
    if (_model->line(row) == Line::Record) setCurrentIndex(_model->index(row, 0));
  }
}

void ListTable::openCurrent() {
  if (currentIndex().isValid()) open(currentIndex().row());
}

void ListTable::open(int line) {
  // A record that is still being read cannot be opened yet, as its id is not known.
  const RowData* row = _model->record(line);
  if (row == nullptr) return;
  // Noted before the callback runs, so the place is kept whatever the callback does to the table.
  _opened = Opened{line, verticalScrollBar()->value()};
  _onOpen(row->id);
}

void ListTable::returnToOpened() {
  // Taken out as it is read, so one opening is returned to at most once.
  const std::optional<Opened> opened = std::exchange(_opened, std::nullopt);
  // The list may have changed meanwhile: the line must still exist and still be a record.
  if (!opened || opened->line >= _model->rowCount() || _model->line(opened->line) != Line::Record) {
    return;
  }
  // The old scroll position comes first, so scrollTo moves the table only if the line is not in
  // view there.
  verticalScrollBar()->setValue(opened->scroll);
  setCurrentIndex(_model->index(opened->line, 0));
  scrollTo(currentIndex());
}

// The result goes by places in the whole list, which equal row numbers only without groups; a
// grouped or empty table therefore gives none.
std::optional<std::pair<std::int64_t, std::int64_t>> ListTable::shownRecords() const {
  const ListTableModel& model = *_model;
  if (!model.headingLines().empty() || model.shown().count == 0) return std::nullopt;
  const int top = rowAt(0);
  if (top < 0) return std::nullopt;
  int bottom = rowAt(viewport()->height() - 1);
  // No row at the viewport's bottom edge means the lines end above it, so the last line is the
  // bottom one.
  if (bottom < 0) bottom = model.rowCount() - 1;
  // The totals line holds no record.
  const std::int64_t last = std::min<std::int64_t>(bottom, model.shown().count - 1);
  // With 40 records and totals at row 40, a view of rows 30 to 40 gives 30 and 39; if the totals
  // line is also the top row, both are 39.
  return std::pair<std::int64_t, std::int64_t>(std::min<std::int64_t>(top, last), last);
}

void ListTable::show(ListTableData data, const std::optional<Sort>& sorted, int minColumn,
                     Scroll scroll) {
  // Spans belong to row numbers, so the old headings' spans must go before other lines take those
  // rows, and the new ones wait for the reset.
  clearSpans();
  _model->reset(std::move(data));
  if (scroll == Scroll::ToTop) scrollToTop();
  for (int line : _model->headingLines()) setSpan(line, 0, 1, _model->columnCount());
  // Stretched columns do not shrink below this, so a table with too many of them scrolls sideways.
  horizontalHeader()->setMinimumSectionSize(minColumn);
  // Stays -1, with no indicator, when there is no sort or its field is not among the columns
  // shown.
  int sortedColumn = -1;
  for (int c = 0; sorted && c < _model->columnCount(); ++c) {
    if (_model->column(c).name == sorted->field) sortedColumn = c;
  }
  horizontalHeader()->setSortIndicatorShown(sortedColumn >= 0);
  horizontalHeader()->setSortIndicator(
      sortedColumn, sorted && sorted->descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace corvanta::detail
