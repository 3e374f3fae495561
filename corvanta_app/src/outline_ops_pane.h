#pragma once
// The outline page's operations pane, drawn from what the page holds: the
// pending operations with their sentences, calls and dry-run lines, the
// refusal of the last apply, the conflicts with changes made meanwhile, the
// parse problems, and the status of the last apply. Its parts stay between
// draws: a draw changes only texts that differ and makes a row only for an
// operation (with its sentence and dry run) that the row in its place does
// not show already, so a keystroke that leaves the operations as they were
// builds no widget. A few rows that are no longer shown stay hidden, without
// their keys, and show again when the same operations come back to their
// places (an edit taken back).
//
// Threading: the GUI thread.

#include <QtGui/QPixmap>
#include <QtWidgets/QScrollArea>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_result.h"
#include "line_icons.h"

class QLabel;
class QVBoxLayout;

namespace corvanta::detail {

// What the pane shows; the pointers are the page's and live while drawn.
struct OpsPaneState {
  const AppModel* model = nullptr;
  const std::vector<OpCall>* pending = nullptr;
  const std::optional<std::vector<OpPreview>>* previews = nullptr;
  const std::vector<std::string>* conflicts = nullptr;
  const std::vector<std::string>* problems = nullptr;
  const std::optional<std::string>* refusal = nullptr;
  std::optional<std::size_t> failedAt;
  bool dirty = false;
  std::string status;
};

// The head of the pane: "OPERATIONS", with " · <n> · actor: human" while
// operations are pending.
std::string opsLabel(std::size_t pending);
// The refusal box: "Refused at operation <n>: <text>\nNothing was applied."
std::string refusalText(const std::string& refusal, std::optional<std::size_t> failedAt);
// The conflict box's text.
std::string conflictText(const std::vector<std::string>& conflicts);
// The body shown instead of the list, or none when the list shows.
std::optional<std::string> opsBodyText(const OpsPaneState& state);
// The arguments of a call: "key: value" in order, joined by ", "; a list
// value joined by " | ".
std::string callArguments(const base::Json& args);

class OpLine;

class OpsPane final : public QScrollArea {
 public:
  explicit OpsPane(QWidget* parent);
  void draw(const OpsPaneState& state);

 private:
  // Rows kept, hidden, past the shown ones.
  static constexpr std::size_t kRowsAside = 8;

  struct Row {
    // What the row shows: its call, sentence and dry-run lines.
    std::string key;
    QWidget* widget = nullptr;
    OpLine* line = nullptr;
    // Hidden, and its widgets' keys taken off them and kept here.
    bool aside = false;
    std::vector<std::pair<QWidget*, QString>> names;
  };

  // `line` gets the row's sentence line.
  QWidget* opRow(const OpsPaneState& state, std::size_t position, const std::string& sentence,
                 QWidget* parent, OpLine*& line);
  void drawRows(const OpsPaneState& state);
  // The line icon in that colour and size, made once: making it costs more
  // than the rest of a row.
  const QPixmap& icon(LineIcon which, const QColor& color, int size);
  void dropRows(std::size_t from);
  // Hides the rows from `from` on, keeping a few of them for a later draw.
  void setAside(std::size_t from);

  QVBoxLayout* _column = nullptr;
  QLabel* _label = nullptr;
  QLabel* _refusal = nullptr;
  QLabel* _conflicts = nullptr;
  QLabel* _body = nullptr;
  std::vector<Row> _rows;
  std::map<std::tuple<int, QRgb, int>, QPixmap> _icons;
};

}  // namespace corvanta::detail
