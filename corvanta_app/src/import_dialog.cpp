/*
 * Shows a dialog that previews a spreadsheet file and then starts its import, either as a new
 * entity or into one the app has. The cells are kept in _file; from then on preview() is the hub
 * that the name, the kind and the add-fields box come back to. It asks the reader for the plan of
 * a new entity or, through forecast(), for what the rows would do in an existing one. The answers
 * land in _plan, or in _forecast and _rows, and redraw() rebuilds the body from them. _reading,
 * _working and _busy decide what may start meanwhile.
 */
#include "corvanta_app/import_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "base/text_walk.h"
#include "cell_parts.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_error.h"
#include "line_icons.h"
#include "outcome_text.h"
#include "page_parts.h"
#include "read_slot.h"

namespace corvanta {
namespace {

constexpr int kContentWidth = 520;
constexpr int kPlanListHeight = 280;
constexpr int kRowsListHeight = 240;
// Gives the event loop a turn between the redraw that says "Importing…" and the import itself, so
// that the text can be painted first.
constexpr std::chrono::milliseconds kBusyPause{16};
constexpr const char* kArrow = " \u2192 ";

// One button of a segments() row. The value is what the choice callback receives, and it also ends
// the button's object name, so changing it changes both.
struct Segment {
  const char* label;
  const char* value;
  const char* tip;
};

// The values go to previewCsv as the kind, and redraw() finds the button to check by the name
// "kind " plus the value, as in "kind log".
constexpr Segment kKinds[] = {
    {"List", "master", "Lasting things: customers, products"},
    {"Log", "log", "Dated entries: payments, visits"},
    {"Document", "document", "Numbered and dated: orders, jobs"},
};

// The values must be texts of ExistingRows: drawRows compares them with enumText(_mode) and turns
// the clicked one back with enumFromText.
constexpr Segment kModes[] = {
    {"Update", "update", "Fill in their fields from the file"},
    {"Skip", "skip", "Leave them as they are"},
    {"Add again", "add", "Add them as new records"},
};

std::string rowsWord(std::int64_t count) { return detail::countedText(count, "row"); }

// A preview worked out on the reader, or the text of its failure: an
// OpError's message or a CsvError's text, as the dialog shows them.
template <typename T>
struct PreviewAnswer {
  std::optional<T> value;
  std::string error;
};

// Runs on the reader and turns the two expected kinds of error into an answer, so that they arrive
// as ordinary values. Other exceptions are not caught here and go on to the read slot that runs
// the work.
template <typename Work>
auto previewAnswer(Work&& work) -> PreviewAnswer<decltype(work())> {
  try {
    return {work(), {}};
  } catch (const OpError& error) {
    return {std::nullopt, error.message()};
  } catch (const CsvError& error) {
    return {std::nullopt, error.what()};
  }
}

// Posts a preview read on `reads`: `took` gets its value, `failed` the text
// of its failure, whether the read refused or broke.
template <typename T, typename Read, typename Took>
void askPreview(detail::ReadSlot& reads, Read read, Took took,
                const detail::ReadSlot::Failed& failed) {
  reads.ask<PreviewAnswer<T>>(
      [read = std::move(read)](RecordReads records) {
        return previewAnswer([&] { return read(records); });
      },
      [took = std::move(took), failed](PreviewAnswer<T> answer) {
        // A refusal comes back inside an answer, while a broken read reaches `failed` directly
        // through the slot; both end in the same callback, so callers handle one kind of failure.
        if (!answer.value) return failed(answer.error);
        took(std::move(*answer.value));
      },
      failed);
}

QLabel* textLabel(const std::string& key, const std::string& text, QWidget* parent,
                  const char* role = nullptr) {
  auto* label = new QLabel(detail::qText(text), parent);
  label->setObjectName(detail::qText(key));
  label->setWordWrap(true);
  if (role != nullptr) label->setProperty("role", role);
  return label;
}

// Checkable buttons of which exactly one is down, without check marks.
QWidget* segments(const std::string& key, const Segment (&choices)[3], const std::string& chosen,
                  const std::string& keyWord, std::function<void(const std::string&)> choose,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(detail::qText(key));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* group = new QButtonGroup(row);
  group->setExclusive(true);
  for (const Segment& choice : choices) {
    auto* button = new QPushButton(choice.label, row);
    button->setObjectName(detail::qText(keyWord + " " + choice.value));
    button->setToolTip(choice.tip);
    button->setCheckable(true);
    button->setChecked(chosen == choice.value);
    button->setProperty("segment", true);
    group->addButton(button);
    const std::string value = choice.value;
    // Qt emits clicked for a user's press but not for setChecked, so redraw() can set the checked
    // button without calling `choose` again. Pressing the button that is already down does call it
    // again.
    QObject::connect(button, &QPushButton::clicked, row, [choose, value] { choose(value); });
    layout->addWidget(button);
  }
  return row;
}

QListWidget* columnList(int maxHeight, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setObjectName("import-columns");
  list->setMaximumHeight(maxHeight);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setIconSize(QSize(12, 12));
  return list;
}

// As high as its rows, up to `maxHeight`; beyond that it scrolls.
void fitList(QListWidget* list, int maxHeight) {
  // The frame's two edges and 2 spare pixels are added to the rows. With a frame of 1 and 5 rows
  // of 20, the height is 2 + 2 + 100 = 104; 20 such rows would need 404 and are cut to
  // `maxHeight`.
  int height = 2 * list->frameWidth() + 2;
  for (int row = 0; row < list->count(); ++row) height += list->sizeHintForRow(row);
  list->setFixedHeight(std::min(maxHeight, height));
}

}  // namespace

FileTypes spreadsheetTypes() {
  return {"Spreadsheet (CSV)",
          {"public.comma-separated-values-text", "public.plain-text"},
          {"csv", "tsv", "txt"}};
}

// Words a column's type for the plan's list. A status with the options "in_progress" and "done"
// reads "status: in progress → done"; the underscores are replaced in copies, so the column keeps
// its own texts. Types without a case here show their enum text.
std::string typeLabel(const CsvColumn& column) {
  const std::vector<std::string> options = column.options.value_or(std::vector<std::string>{});
  switch (column.type) {
    case FieldType::Ref:
      return "link to " + column.target.value_or("");
    case FieldType::Choice:
      return "choice of " + detail::joinedTexts(options, ", ");
    case FieldType::LongText:
      return "long text";
    case FieldType::Boolean:
      return "yes/no";
    case FieldType::Status: {
      std::vector<std::string> states;
      for (std::string state : options) {
        std::replace(state.begin(), state.end(), '_', ' ');
        states.push_back(std::move(state));
      }
      return "status: " + detail::joinedTexts(states, " \u2192 ");
    }
    default:
      return std::string(enumText(column.type));
  }
}

ImportDialog::ImportDialog(AppStore& store, ShellActions& actions, std::string path,
                           ImportDialogOptions options, QWidget* parent)
    : QDialog(parent),
      _store(store),
      _actions(actions),
      _path(std::move(path)),
      _options(std::move(options)) {
  const std::filesystem::path file(_path);
  _fileName = file.filename().string();
  setObjectName("import-dialog");
  setWindowTitle(detail::qText("Import " + _fileName));
  setAccessibleName(windowTitle());
  // Must exist before the preview() that ends the constructor, since that call may already post
  // the file's read on it.
  _reads = std::make_unique<detail::ReadSlot>(_store);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 18);
  outer->setSpacing(12);
  // The dialog follows its content as previews come and go.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* title = textLabel("import-title", "Import " + _fileName, this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(15);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  outer->addWidget(title);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(4);
  _nameLabel = textLabel("import-name-label", "", this);
  nameColumn->addWidget(_nameLabel);
  _name = new QLineEdit(this);
  _name->setObjectName("import-name");
  // Suggests a name from the file's: "customers.csv" has the stem "customers", which is normalised
  // and then made singular. If the result names an entity of the app, the first preview goes
  // straight to that entity.
  _name->setText(detail::qText(singular(normaliseName(file.stem().string()))));
  _name->setAccessibleName("Name");
  // textEdited reports typing but not setText, so filling in the suggested name starts no preview
  // while the rest of the dialog is still being built.
  QObject::connect(_name, &QLineEdit::textEdited, this, [this] { nameEdited(); });
  nameColumn->addWidget(_name);
  _nameHint = textLabel("import-name-hint", "", this, "muted");
  nameColumn->addWidget(_nameHint);
  row->addLayout(nameColumn, 1);
  _kinds = segments(
      "import-kind", kKinds, _kind, "kind", [this](const std::string& kind) { setKind(kind); },
      this);
  row->addWidget(_kinds, 0, Qt::AlignTop | Qt::AlignRight);
  outer->addLayout(row);

  // An empty placeholder that holds the body's position in the layout; redraw() swaps it for a
  // filled one and needs a widget there to replace.
  _body = new QWidget(this);
  _body->setFixedWidth(kContentWidth);
  outer->addWidget(_body);
  outer->addStretch(1);

  _progress = new QProgressBar(this);
  _progress->setObjectName("import-progress");
  _progress->setFixedWidth(kContentWidth);
  _progress->hide();
  outer->addWidget(_progress);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton("Cancel", this);
  _cancel->setObjectName("import-cancel");
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] { reject(); });
  buttons->addWidget(_cancel);
  _go = new QPushButton("Import", this);
  _go->setObjectName("import-go");
  _go->setProperty("filled", true);
  _go->setDefault(true);
  QObject::connect(_go, &QPushButton::clicked, this, [this] { runImport(); });
  buttons->addWidget(_go);
  outer->addLayout(buttons);

  // Comes last because it ends in redraw(), which uses the labels, the body and the buttons made
  // above.
  preview();
}

// Defined here, where ReadSlot is a complete type, as the unique_ptr needs in order to delete it.
ImportDialog::~ImportDialog() = default;

// Finds the file at once and leaves reading its cells to the reader. Success and failure both
// return to preview(), which sees _file or _readError set and therefore does not start a second
// read.
void ImportDialog::readFile() {
  std::filesystem::path found;
  try {
    found = ImportFile::find(_store.app(), _path);
  } catch (const OpError& error) {
    _readError = error.message();
    return preview();
  }
  _reading = true;
  _working = true;
  _error.reset();
  // The cells are not there yet, so the target is judged from the path and the typed name. This
  // lets the label already say "Into" while the file is being read.
  _rowsFor = importTarget(_store.app(), _path, name());
  redraw();
  // The cells grow with the file: a large one is read and split on the
  // reader while the dialog stays live. Closing the dialog stops the read
  // within a MiB of the file, so the close never waits for the rest.
  RecordReader* reader = _store.reader().get();
  const auto checkpoint = [reader] {
    if (reader->stopRequested()) throw RecordReader::Stopped{};
  };
  // Both flags must be cleared before preview(): with _reading still set, it would take the branch
  // for a file on its way, and the arrived cells would not be previewed.
  const auto arrived = [this] {
    _reading = false;
    _working = false;
    preview();
  };
  askPreview<ImportFile>(
      *_reads, [found, checkpoint](RecordReads) { return ImportFile::read(found, checkpoint); },
      [this, arrived](ImportFile file) {
        _file = std::move(file);
        arrived();
      },
      [this, arrived](const std::string& message) {
        _readError = message;
        arrived();
      });
}

// Blank text counts as no name, but any other text is returned as typed: "   " gives nullopt,
// while " customer " keeps its spaces.
std::optional<std::string> ImportDialog::name() const {
  const std::string text = _name->text().toStdString();
  if (base::trimUnicodeSpace(text).empty()) return std::nullopt;
  return text;
}

void ImportDialog::preview() {
  // The choices stay as they are while an import runs.
  if (_busy) return;
  // The cells on their way are previewed with the choices as they are then.
  if (_reading) {
    _rowsFor = importTarget(_store.app(), _path, name());
    return redraw();
  }
  if (!_file && !_readError) return readFile();
  // A newer ask replaces the running preview without waiting for it: the
  // older one is dropped, and nothing of it is shown.
  _reads->cancel();
  _working = false;
  const std::optional<std::string> typed = name();
  try {
    // The stored failure is thrown so that it takes the same path as the others below. As
    // _readError stays set, a later change of name or kind shows the message again without reading
    // the file again.
    if (_readError) throw CsvError(*_readError);
    // A target means the rows go into an existing entity; none means that the file makes a new
    // one, planned from its columns and the chosen kind.
    const std::optional<std::string> target = importTarget(_store.app(), *_file, typed);
    if (target) {
      // The earlier _rows and _forecast stay until new ones arrive or the work fails. They are not
      // shown in between, since redraw() puts the working text before them.
      _plan.reset();
      if (!_addFields) return forecast(*target, nullptr);
      // The fields to add follow the plan of the file's columns, worked
      // out from the cells alone; the rows are forecast once it has come.
      const Entity entity =
          _store.model().entity(*target) != nullptr ? *_store.model().entity(*target) : Entity();
      startWork(*target);
      const ImportFile file = *_file;
      askPreview<CsvPlan>(
          *_reads,
          [file, entity](RecordReads records) { return planAddedFields(records, file, entity); },
          [this, target = *target](CsvPlan planned) { forecast(target, &planned); },
          [this](const std::string& message) { failed(message); });
      return;
    }
    // What belongs to an existing entity is forgotten once the name stands for a new one. With
    // _mode back at Unknown, the next forecast may suggest its own mode instead of inheriting an
    // old choice.
    _rows.reset();
    _forecast.reset();
    _rowsFor.reset();
    _mode = ExistingRows::Unknown;
    _addFields = false;
    startWork(std::nullopt);
    const ImportFile file = *_file;
    askPreview<CsvPlan>(
        *_reads,
        [file, kind = _kind, typed](RecordReads records) {
          return previewCsv(records, file, kind, typed);
        },
        [this](CsvPlan planned) { tookPlan(std::move(planned)); },
        [this](const std::string& message) { failed(message); });
  } catch (const OpError& error) {
    failed(error.message());
  } catch (const CsvError& error) {
    failed(error.what());
  }
}

// Marks a preview as under way and notes what it is for: the target and the app's version.
// nameEdited() compares both to tell whether the preview still holds after a keystroke.
void ImportDialog::startWork(const std::optional<std::string>& target) {
  _working = true;
  _error.reset();
  _rowsFor = target;
  _rowsVersion = _store.app().version();
  redraw();
}

// Works in two steps: importShape matches the file's columns to the target here, and forecastRows
// then goes through the rows on the reader. `added` is the plan of fields to create, or null when
// none are to be added.
void ImportDialog::forecast(const std::string& target, const CsvPlan* added) {
  // The name names this entity, whatever its rows come to.
  _rowsFor = target;
  std::optional<ImportShape> shape;
  try {
    shape = importShape(_store.app(), *_file, target, added);
  } catch (const OpError& error) {
    // The test of _addFields lets this retry happen once. preview() then plans the added fields
    // and comes back here with them; if there is still no usable column, the error is shown
    // instead of going round again.
    if (error.errorCode() == OpErrorCode::NoColumns && !_addFields) {
      // No column names a field of the entity: offer to add them at once.
      _addFields = true;
      return preview();
    }
    return failed(error.message());
  } catch (const CsvError& error) {
    return failed(error.what());
  }
  startWork(target);
  const ImportFile file = *_file;
  // The forecast's long work is not SQL: it asks the reader itself whether
  // a newer read has replaced it. The reader outlives its reads.
  RecordReader* reader = _store.reader().get();
  askPreview<ImportForecast>(
      *_reads,
      [file, shape = std::move(*shape), reader](RecordReads records) {
        return forecastRows(records, file, shape, [reader] { return reader->stopRequested(); });
      },
      [this](ImportForecast forecasted) { tookForecast(std::move(forecasted)); },
      [this](const std::string& message) { failed(message); });
}

void ImportDialog::tookPlan(CsvPlan plan) {
  _working = false;
  _plan = std::move(plan);
  _error.reset();
  redraw();
}

// The forecast's own suggestion is taken only while no mode is set, so a mode the user has chosen
// survives a new preview, for example after switching the add-fields box. setMode() then picks the
// rows to show and redraws.
void ImportDialog::tookForecast(ImportForecast forecast) {
  _working = false;
  _forecast = std::move(forecast);
  if (_mode == ExistingRows::Unknown) _mode = _forecast->existing;
  setMode(_mode);
}

// Dropping the plan and the rows is what keeps the Import button disabled and makes runImport()
// return early. _rowsFor stays, so a name that stands for an entity still reads as "Into".
void ImportDialog::failed(const std::string& message) {
  _working = false;
  _error = message;
  _plan.reset();
  _rows.reset();
  _forecast.reset();
  redraw();
}

void ImportDialog::nameEdited() {
  // A keystroke that names the entity the rows preview is for already
  // ("customer", "customers") keeps that preview, shown or on its way:
  // matching every row of a long file again would hold up the typing for
  // nothing.
  if (_rowsFor && (_rows || _working) && _file && _rowsVersion == _store.app().version()) {
    const std::optional<std::string> target = importTarget(_store.app(), *_file, name());
    if (target == _rowsFor) return;
  }
  preview();
}

void ImportDialog::setKind(const std::string& kind) {
  _kind = kind;
  preview();
}

// Needs no new read: the forecast holds an outcome for the mode, so switching is immediate. Rows
// and error are both assigned, so that a message from the previous mode does not linger.
void ImportDialog::setMode(ExistingRows mode) {
  _mode = mode;
  if (!_forecast) return redraw();
  const ModeForecast& shown = _forecast->of(mode);
  _rows = shown.rows;
  _error = shown.error;
  redraw();
}

void ImportDialog::redraw() {
  // A name that names an entity reads so even when its rows are refused:
  // the import cannot make a new kind of record under that name.
  const bool into = _rowsFor.has_value();
  _nameLabel->setText(into ? "Into" : "As a new kind of record called");
  if (into) {
    const Entity* entity = _store.model().entity(*_rowsFor);
    const std::string plural = entity != nullptr ? pluralLabel(*entity) : *_rowsFor;
    // The longer hint promises that the rows are added, so it appears only while there are rows or
    // they are being worked out. After a failure it says just that the entity exists.
    _nameHint->setText(detail::qText(
        plural + (_rows || _working ? " exists: the rows are added to it" : " exists")));
  } else {
    _nameHint->setText("or the name of one the app has, to add to it");
  }
  _kinds->setVisible(!into);
  for (auto* button : _kinds->findChildren<QPushButton*>()) {
    button->setChecked(button->objectName() == detail::qText("kind " + _kind));
  }

  auto* body = new QWidget(this);
  body->setFixedWidth(kContentWidth);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The order is the precedence: running work hides older results, an error hides rows, and rows
  // hide a plan. Members left over from an earlier preview therefore do no harm while a new one
  // runs.
  if (_working) {
    layout->addWidget(textLabel(
        "import-working", _reading ? "Reading the file\u2026" : "Looking through the rows\u2026",
        body, "muted"));
  } else if (_error) {
    layout->addWidget(textLabel("import-error", *_error, body, "error"));
  } else if (_rows) {
    drawRows(layout);
  } else if (_plan) {
    drawPlan(layout);
  }
  QWidget* old = _body;
  // The new body takes the old one's position before the old one is detached. deleteLater is
  // needed because the click that led here may come from inside the old body, from a mode button
  // or the add-fields box, whose signal is still being delivered.
  static_cast<QVBoxLayout*>(this->layout())->replaceWidget(old, body);
  old->setParent(nullptr);
  old->deleteLater();
  _body = body;

  // Import needs a finished plan or rows; runImport() checks the same conditions again before it
  // starts.
  _go->setEnabled((_plan || _rows) && !_busy && !_working);
  _go->setText(_busy ? "Importing\u2026" : "Import");
  // A running import can be cancelled; the pause before it cannot.
  _cancel->setEnabled(!_busy || (_job != nullptr && !_job->committing()));
  _name->setEnabled(!_busy);
  _kinds->setEnabled(!_busy);
  _body->setEnabled(!_busy);
}

void ImportDialog::drawPlan(QVBoxLayout* body) {
  const CsvPlan& plan = *_plan;
  // The widget that carries this layout, here the new body from redraw(). Everything drawn gets it
  // as parent and so goes away with it at the next redraw.
  QWidget* parent = body->parentWidget();
  body->addWidget(textLabel(
      "import-summary",
      rowsWord(static_cast<std::int64_t>(plan.rows.size())) + "; each column becomes a field:",
      parent));
  QListWidget* list = columnList(kPlanListHeight, parent);
  for (const CsvColumn& column : plan.columns) {
    // A column with no header that holds the title reads "(no header) → " followed by its name,
    // its type and "title", joined by kPartJoin.
    std::vector<std::string> parts = {column.name, typeLabel(column)};
    if (column.givesDate()) parts.emplace_back("its date");
    if (column.name == plan.titleField) parts.emplace_back("title");
    const std::string header = column.header.empty() ? "(no header)" : column.header;
    list->addItem(detail::qText(header + kArrow + detail::joinedTexts(parts, detail::kPartJoin)));
  }
  fitList(list, kPlanListHeight);
  body->addWidget(list);
  for (const std::string& note : plan.notes) {
    body->addWidget(textLabel("import-note", note, parent, "muted"));
  }
  body->addWidget(textLabel(
      "import-footer",
      "Types and the rest can be changed afterwards, and the import undone from History.", parent));
}

void ImportDialog::drawRows(QVBoxLayout* body) {
  const CsvImport& rows = *_rows;
  QWidget* parent = body->parentWidget();
  body->addWidget(textLabel("import-summary",
                            rowsWord(rows.rows) + ": " + rows.counts(detail::numberText), parent));
  if (rows.keyHeader) {
    body->addWidget(textLabel("import-key",
                              "Rows are matched to the " + plural(rows.entity) +
                                  " already there by " + *rows.keyHeader + ".",
                              parent, "muted"));
  }
  // The choice between updating, skipping and adding again concerns rows that match existing
  // records, so it is offered only when there are some.
  if (rows.matched > 0) {
    auto* matched = new QWidget(parent);
    matched->setObjectName("import-matched");
    auto* line = new QHBoxLayout(matched);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(
        new QLabel(detail::qText(detail::numberText(rows.matched) + " already there:"), matched));
    line->addWidget(segments(
        "import-mode", kModes, std::string(enumText(_mode)), "mode",
        [this](const std::string& mode) { setMode(enumFromText<ExistingRows>(mode)); }, matched));
    line->addStretch(1);
    body->addWidget(matched);
  }
  QListWidget* list = columnList(kRowsListHeight, parent);
  const QIcon notImported =
      detail::lineIcon(detail::LineIcon::Block, Ledger::schemeOf(*this).onSurfaceVariant);
  for (const CsvColumnUse& use : rows.columns) {
    const std::string header = use.header.empty() ? "(no header)" : use.header;
    // A column without a field is listed too, with its icon and reason, so that nothing in the
    // file is left out silently.
    if (!use.field) {
      list->addItem(new QListWidgetItem(
          notImported, detail::qText(header + "  not imported: " + use.note.value_or(""))));
      continue;
    }
    std::vector<std::string> parts = {*use.field};
    if (use.shownAs) parts.push_back(*use.shownAs);
    if (use.added) parts.emplace_back("new field");
    if (use.note) parts.push_back(*use.note);
    list->addItem(detail::qText(header + kArrow + detail::joinedTexts(parts, detail::kPartJoin)));
  }
  fitList(list, kRowsListHeight);
  body->addWidget(list);
  const std::vector<CsvColumnUse> missing = rows.missing();
  // With the box ticked there may be no missing columns left, as they have become new fields. It
  // must still be drawn then, or the choice could not be taken back.
  if (!missing.empty() || _addFields) {
    std::vector<std::string> headers;
    for (const CsvColumnUse& use : missing) headers.push_back(use.header);
    auto* box = new QCheckBox(parent);
    box->setObjectName("import-add-fields");
    // Set before toggled is connected below; the other way round, drawing a ticked box would call
    // preview(), whose result draws the box again.
    box->setChecked(_addFields);
    box->setText(detail::qText(_addFields
                                   ? "Adding fields for the columns " + rows.entity + " lacked"
                                   : "Add fields for " + detail::joinedTexts(headers, ", ")));
    QObject::connect(box, &QCheckBox::toggled, this, [this](bool on) {
      _addFields = on;
      preview();
    });
    body->addWidget(box);
  }
  for (const std::string& note : rows.notes) {
    // Columns left out already stand in the list above as "not imported", so notes that begin with
    // these words would say it twice.
    if (note.starts_with("not imported")) continue;
    body->addWidget(textLabel("import-note", note, parent, "muted"));
  }
  body->addWidget(textLabel("import-footer", "The import can be undone from History.", parent));
}

void ImportDialog::runImport() {
  if ((!_plan && !_rows) || _busy || _working) return;
  // Rows take precedence over a plan, as in redraw(). The name is taken now and carried through
  // the pause, so the import gets the entity that was previewed.
  const std::string target = _rows ? _rows->entity : _plan->entity;
  // Set before the redraw, which then disables the inputs, and before the pause, during which
  // preview() returns at once and the previewed choices stay put.
  _busy = true;
  redraw();
  std::function<void()> then = [this, target] { importNow(target); };
  // A pause given in the options replaces the timer and receives the continuation; the import does
  // not start until it calls that.
  if (_options.pause) return _options.pause(this, std::move(then));
  // With the dialog as context, Qt drops the call if the dialog is destroyed before the timer
  // fires.
  QTimer::singleShot(kBusyPause, this, std::move(then));
}

void importSpreadsheet(QWidget* screen, AppStore& store, ShellActions& actions, Platform& platform,
                       std::function<void(std::optional<std::string>)> done,
                       ImportDialogOptions options) {
  // The chooser answers later, when the screen may be gone. In that case, as when no file is
  // chosen, `done` still gets its call, with nullopt. The store and the actions are held by
  // reference and must outlive both the chooser and the dialog.
  QPointer<QWidget> alive(screen);
  platform.chooseFile(screen, spreadsheetTypes(),
                      [alive, &store, &actions, done = std::move(done),
                       options = std::move(options)](std::optional<std::string> path) {
                        if (!path || !alive) return done(std::nullopt);
                        auto* dialog = new ImportDialog(store, actions, *path, options, alive);
                        // open() returns at once, so the dialog lives on the heap and deletes
                        // itself on closing. `finished` is delivered while it still exists, which
                        // is why target() can be read there.
                        dialog->setAttribute(Qt::WA_DeleteOnClose);
                        dialog->setWindowModality(Qt::WindowModal);
                        QObject::connect(dialog, &QDialog::finished, dialog,
                                         [dialog, done](int) { done(dialog->target()); });
                        dialog->open();
                      });
}

ShellPages withImportDialog(ShellPages pages, Platform& platform, ImportDialogOptions options) {
  // The returned pages keep a reference to the platform, which must outlive them, and their own
  // copy of the options, passed on afresh at each import.
  pages.importSpreadsheet = [&platform, options = std::move(options)](
                                AppStore& store, ShellActions& actions, QWidget* parent,
                                std::function<void(std::optional<std::string>)> done) {
    importSpreadsheet(parent, store, actions, platform, std::move(done), options);
  };
  return pages;
}

}  // namespace corvanta
