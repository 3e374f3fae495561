/*
 * Shows an editable text outline of the app's model beside the operations the edits amount to,
 * with a graph of the same model as a second view. A text change leads to recompute(), which
 * parses the text, merges it against the base and the store's current model, and leaves
 * operations, conflicts and problems in members that redraw() hands to the pane. A timer on the
 * run loop later adds the dry run's previews. Apply sends the pending operations as one batch
 * through the consent step; finish() then reloads the text or keeps the edits and shows the
 * refusal. load() and reload() replace the base model and its text together.
 */
#include "corvanta_app/outline_page.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "base/exception_text.h"
#include "base/log.h"
#include "base/text_walk.h"
#include "consent_batch.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_app/graph_view.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "line_icons.h"
#include "lines_label.h"
#include "outline_ops_pane.h"
#include "page_parts.h"

namespace corvanta {
namespace {

constexpr const char* kOutlineBand =
    "An entity, then a line per field. * required \u00b7 :type (text when omitted) \u00b7 "
    "name->entity a link \u00b7 name[a|b] a choice \u00b7 status(a>b>c) a flow \u00b7 "
    "name=formula computed \u00b7 transition name: a>b when cond \u00b7 rule name: check else "
    "\"message\" \u00b7 # a comment on the line below";
constexpr const char* kGraphBand =
    "Drag from \"link to\u2026\" onto an entity to link them, or a link's dot to point it "
    "elsewhere \u00b7 select a link or an entity and press Delete to remove it \u00b7 "
    "double-click an entity to see it in the text";
// redraw() appends this to kGraphBand while the text differs from its base; the leading separator
// continues the same sentence line.
constexpr const char* kGraphBandDirty = " \u00b7 the text has unapplied edits; they stay there";

// Just a count of one drops the plural, so an empty list reads "Apply 0 operations", on a button
// that redraw() disables.
std::string applyLabel(std::size_t count) {
  return "Apply " + std::to_string(count) + " operation" + (count == 1 ? "" : "s");
}

std::string appliedStatus(std::size_t count) {
  return "applied " + std::to_string(count) + " operation" + (count == 1 ? "" : "s") +
         "; outline regenerated from the model";
}

// The button shows no text, so the tip doubles as its accessible name.
QPushButton* iconButton(detail::LineIcon icon, const char* tip, const char* key, QWidget* parent) {
  auto* button = new QPushButton(detail::lineIcon(icon, Ledger::schemeOf(*parent).onSurface),
                                 QString(), parent);
  button->setObjectName(key);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setFlat(true);
  return button;
}

QPushButton* segment(const QString& text, const char* key, detail::LineIcon icon, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*parent);
  // A checked segment is filled, and its text turns to the filling's colour.
  QIcon both = detail::lineIcon(icon, scheme.onSurface);
  // The icon holds one pixmap per checked state, so Qt swaps the colour by itself when the segment
  // is checked.
  both.addPixmap(detail::lineIcon(icon, scheme.onPrimary).pixmap(16, 16), QIcon::Normal, QIcon::On);
  auto* button = new QPushButton(both, text, parent);
  button->setObjectName(key);
  button->setCheckable(true);
  button->setProperty("segment", true);
  return button;
}

}  // namespace

// Builds the text side at once and leaves the graph side to the first switch to it. The widgets
// must exist before load(), because load() ends in redraw(), which touches the buttons and the
// pane.
OutlinePage::OutlinePage(AppStore& store, base::RunLoop& loop,
                         std::optional<std::pair<std::string, std::string>> reveal,
                         OutlinePageOptions options, QWidget* parent)
    : QWidget(parent), _store(store), _loop(loop), _options(std::move(options)) {
  setObjectName("outline-page");
  // Both applyBatch() and the graph view ask for consent through this callback, so the default is
  // filled in before either can use it.
  if (!_options.confirm) _options.confirm = confirmConsent;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(28, 22, 28, 16);
  outer->setSpacing(12);

  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  auto* title = new QLabel("Outline", this);
  title->setProperty("role", "headline");
  head->addWidget(title);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  _textSegment = segment("Text", "outline-text", detail::LineIcon::Outline, this);
  _graphSegment = segment("Graph", "outline-graph", detail::LineIcon::Graph, this);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(_textSegment);
  group->addButton(_graphSegment);
  _textSegment->setChecked(true);
  // clicked comes from a user's click and not from setChecked(), so showView() can set the
  // segments without being called again.
  QObject::connect(_textSegment, &QPushButton::clicked, this, [this] { showView(false); });
  QObject::connect(_graphSegment, &QPushButton::clicked, this, [this] { showView(true); });
  segments->addWidget(_textSegment);
  segments->addWidget(_graphSegment);
  head->addLayout(segments);
  head->addStretch(1);
  _fit = iconButton(detail::LineIcon::Fit, "Fit: show every entity", "graph-fit", this);
  QObject::connect(_fit, &QPushButton::clicked, this, [this] {
    if (_graph != nullptr) _graph->fit();
  });
  head->addWidget(_fit);
  _tidy = iconButton(detail::LineIcon::Arrange, "Tidy: arrange every entity afresh", "graph-tidy",
                     this);
  QObject::connect(_tidy, &QPushButton::clicked, this, [this] {
    if (_graph != nullptr) _graph->tidy();
  });
  head->addWidget(_tidy);
  _newEntity =
      new QPushButton(detail::lineIcon(detail::LineIcon::Add, Ledger::schemeOf(*this).onPrimary),
                      "New entity", this);
  _newEntity->setObjectName("graph-new-entity");
  _newEntity->setProperty("filled", true);
  QObject::connect(_newEntity, &QPushButton::clicked, this, [this] {
    if (_graph != nullptr) _graph->newEntity();
  });
  head->addWidget(_newEntity);
  _revert = new QPushButton("Revert", this);
  _revert->setObjectName("outline-revert");
  QObject::connect(_revert, &QPushButton::clicked, this, [this] { revert(); });
  head->addWidget(_revert);
  _apply = new QPushButton(this);
  _apply->setObjectName("outline-apply");
  _apply->setProperty("filled", true);
  QObject::connect(_apply, &QPushButton::clicked, this, [this] { apply(); });
  head->addWidget(_apply);
  outer->addLayout(head);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  outer->addWidget(divider);

  _views = new QStackedWidget(this);
  auto* textSide = new QWidget(_views);
  auto* textColumn = new QVBoxLayout(textSide);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(8);
  auto* band = new detail::LinesLabel(2, textSide);
  band->setObjectName("outline-band");
  band->setProperty("role", "muted");
  band->setFullText(kOutlineBand);
  textColumn->addWidget(band);
  auto* sides = new QHBoxLayout;
  sides->setSpacing(0);
  _editor = new OutlineEditor(_syntax, textSide);
  // With stretch 5 here and 4 for the pane, the editor gets about five ninths of the width they
  // share.
  sides->addWidget(_editor, 5);
  // The editor's hint and box keep clear of the rule before the operations.
  sides->addSpacing(12);
  auto* line = new QFrame(textSide);
  line->setObjectName("outline-sides-rule");
  line->setFrameShape(QFrame::VLine);
  sides->addWidget(line);
  _pane = new detail::OpsPane(textSide);
  sides->addWidget(_pane, 4);
  textColumn->addLayout(sides, 1);
  // The text side takes index 0 and buildGraph() later adds the graph side as index 1; showView()
  // switches by these numbers.
  _views->addWidget(textSide);
  outer->addWidget(_views, 1);

  load();
  if (reveal) {
    QPointer<OutlinePage> alive(this);
    // The zero delay runs this once control is back in the event loop, after the constructor has
    // finished. The pair is copied into the lambda because the parameter is gone by then.
    QTimer::singleShot(0, this, [alive, reveal = *reveal] {
      if (alive) alive->_editor->revealAutomation(reveal.first, reveal.second);
    });
  }
}

// First detaches whatever could still call into the page: the run loop's timer, the store's
// listener and the editor's text callback.
OutlinePage::~OutlinePage() {
  cancelPreview();
  if (_listener) _store.unlisten(*_listener);
  _editor->onTextChanged(nullptr);
  // The editor draws from the syntax, a member that goes before the children.
  delete _editor;
}

// Runs once, from the constructor: it registers the store listener, and a second call would
// overwrite the handle that the destructor needs to unlisten. Later readings of the model go
// through reload().
void OutlinePage::load() {
  ModelView& view = _store.app();
  view.refresh();
  // The merge compares this copy with the store's later model, so it must not follow the store's
  // changes.
  _base = view.model().clone();
  _baseText = outline(_base, OutlineLayout::Expanded);
  _theirsGeneration.reset();
  _loading = true;
  _editor->load(_baseText);
  _loading = false;
  _editor->onTextChanged([this] { onText(); });
  _listener = _store.listen([this] { onStore(); });
  recompute();
}

// Takes the store's current model as the new base and replaces the editor's text where it differs,
// edits included. Callers therefore get here when there are no edits (onStore), when they are
// applied (finish) or when they are to be dropped (revert).
void OutlinePage::reload() {
  ModelView& view = _store.app();
  view.refresh();
  _base = view.model().clone();
  _baseText = outline(_base, OutlineLayout::Expanded);
  // The stored changes were measured from the old base; without a generation theirs() starts
  // afresh instead of building on them.
  _theirsGeneration.reset();
  // The same text is not set again: the cursor and the view stay.
  if (_editor->textView() != _baseText) {
    // Keeps onText() from reacting to the load; the recompute() below covers it once.
    _loading = true;
    _editor->load(_baseText);
    _loading = false;
  }
  recompute();
}

void OutlinePage::onText() {
  if (_loading) return;
  // A notification that leaves the text as recompute() last read it costs no parse.
  if (_editor->textView() != _lastParsed) recompute();
}

// With edits in the text the old base stays, and recompute() merges them with the store's new
// model. Without edits the page simply follows the store.
void OutlinePage::onStore() {
  if (_dirty) return recompute();
  reload();
}

// Derives everything the page shows from the editor's current text. The refusal, the failed
// position and the previews belong to the earlier operations, so they are cleared here; a caller
// that wants to show a refusal must set it afterwards.
void OutlinePage::recompute() {
  _lastParsed.assign(_editor->textView());
  const ParsedOutline parsed = parseOutline(_lastParsed);
  // update() returns false when text, base and problems are all as before, and then the editor is
  // not told.
  if (_syntax.update(_lastParsed, _baseText, parsed.problems())) _editor->syntaxChanged();
  OutlineMerge merge;
  // With parse errors the merge stays empty, so no operations are offered from a text that was
  // only partly understood.
  if (parsed.errors.empty()) {
    try {
      ModelView& view = _store.app();
      view.refresh();
      merge = outlineMerge(_base, theirs(view), parsed);
    } catch (...) {
      // The database could not be read now; the next change tries again.
      base::logger("corvanta.app")
          ->warn("the outline could not be merged: {}",
                 base::exceptionText(std::current_exception()));
      merge = OutlineMerge{};
    }
  }
  _problems = parsed.errors;
  _pending = std::move(merge.ops);
  _conflicts = std::move(merge.conflicts);
  // White space around the text is no edit: a text that merely gained a line feed at its end is
  // not dirty.
  _dirty = base::trimUnicodeSpace(_lastParsed) != base::trimUnicodeSpace(_baseText);
  _refusal.reset();
  _failedAt.reset();
  _previews.reset();
  // Cancelling on each run restarts the delay, so the dry run waits for a pause in the typing.
  cancelPreview();
  if (!_pending.empty()) {
    QPointer<OutlinePage> alive(this);
    // The callback takes its own copy of the operations, to run the dry run on and to tell whether
    // they are still the current ones.
    _previewTimer = _loop.startTimer(kPreviewDelay, [alive, previewed = _pending] {
      if (!alive) return;
      // The timer has fired, so cancelPreview() must not find its handle any more.
      alive->_previewTimer.reset();
      if (alive->_pending != previewed) return;
      ModelBatches& batches = alive->_store.app();
      try {
        alive->_previews = batches.previewAll(previewed);
      } catch (...) {
        // No dry run this time: the operations show without its lines.
        base::logger("corvanta.app")
            ->warn("the dry run failed: {}", base::exceptionText(std::current_exception()));
      }
      alive->redraw();
    });
  }
  _editor->setProblems(_problems);
  redraw();
}

// The changes from _base to the store's model, kept per model generation. Read at generation 7,
// they are returned as they are while the view stays at 7; at 8 they are built anew with the old
// ones as a help. The reference points at a member that a later call may replace.
const ModelChanges& OutlinePage::theirs(const ModelView& view) {
  if (_theirsGeneration != view.modelGeneration()) {
    // While _base stays (a generation is set), its reading is kept: reading
    // the base again costs more than the keystrokes it serves at thousands
    // of entities.
    _theirs = _theirsGeneration ? ModelChanges(_base, view.model(), _theirs)
                                : ModelChanges(_base, view.model());
    // Set after the assignment: if ModelChanges throws, the old generation stays and the next call
    // tries again.
    _theirsGeneration = view.modelGeneration();
  }
  return _theirs;
}

void OutlinePage::cancelPreview() {
  if (_previewTimer) _loop.cancel(*_previewTimer);
  _previewTimer.reset();
}

// Checks the same three conditions that enable the button in redraw(), so nothing is sent while a
// problem or a conflict is left.
void OutlinePage::apply() {
  cancelPreview();
  if (_pending.empty() || !_problems.empty() || !_conflicts.empty()) return;
  applyBatch(_pending);
}

// The batch is taken by value, since a recompute() may replace _pending while the page still works
// on it.
void OutlinePage::applyBatch(std::vector<OpCall> batch) {
  ModelBatches& batches = _store.app();
  detail::applyWithConsent(batches, std::move(batch), this, _options.confirm,
                           [this](const BatchResult& result) { finish(result); });
}

// No failedAt means the whole batch went in, and the text is regenerated from the model. Otherwise
// the edits stay in the editor, with the refusal shown in the pane.
void OutlinePage::finish(const BatchResult& result) {
  if (!result.failedAt) {
    _dirty = false;
    reload();
    // The text may be the one typed, left as it was: its view too.
    _editor->showLineStarts();
    _status = appliedStatus(result.results.size());
    redraw();
    // This reaches the page's own listener too. The text equals its base by now, so onStore()
    // reloads without touching the cursor.
    _store.changed();
    return;
  }
  // The store's notification recomputes the still edited text first.
  _store.changed();
  // Must follow changed(), because recompute() clears both the refusal and the failed position.
  // The message is the last result's text, or empty when there are no results.
  _refusal = result.results.empty() ? std::string() : result.results.back().text;
  _failedAt = result.failedAt;
  redraw();
}

void OutlinePage::revert() {
  _dirty = false;
  // Cleared before reload(), which already redraws the pane with the status through recompute().
  _status.clear();
  reload();
}

// Serves the two segments and the graph's open callback, which is why it sets the checked states
// itself. _selected carries the entity from one view to the other.
void OutlinePage::showView(bool graph) {
  _textSegment->setChecked(!graph);
  _graphSegment->setChecked(graph);
  if (graph == _graphShown) return;
  if (graph) {
    // A cursor outside any entity leaves the earlier selection in place.
    if (std::optional<std::string> entity = _editor->entityAtCursor()) _selected = entity;
    // The focused child gives up the focus while it is still shown, so that its focus-out handling
    // can run before the views are switched.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    if (!_graphBuilt) buildGraph();
    _graph->select(_selected);
  } else if (_selected) {
    QPointer<OutlinePage> alive(this);
    // Delayed until the event loop runs again, when the text side is the current one.
    QTimer::singleShot(0, this, [alive, entity = *_selected] {
      if (alive) alive->_editor->reveal(entity);
    });
  }
  _graphShown = graph;
  // Once set it stays, so later switches reuse the same GraphView.
  _graphBuilt = _graphBuilt || graph;
  _views->setCurrentIndex(graph ? 1 : 0);
  redraw();
}

void OutlinePage::buildGraph() {
  auto* side = new QWidget(_views);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  _graphBand = new QLabel(side);
  _graphBand->setObjectName("outline-graph-band");
  _graphBand->setProperty("role", "muted");
  _graphBand->setWordWrap(true);
  column->addWidget(_graphBand);
  GraphViewOptions options;
  options.consent = _options.confirm;
  options.say = _options.say;
  // Keeps _selected in step with the graph, so that going back to the text reveals the entity last
  // selected there.
  options.selected = [this](const std::optional<std::string>& entity) { _selected = entity; };
  options.open = [this](const std::string& entity) {
    _selected = entity;
    showView(false);
  };
  _graph = new GraphView(_store, _loop, _selected, std::move(options), side);
  column->addWidget(_graph, 1);
  _views->addWidget(side);
}

// Draws the members as they stand, so callers set them first. It also swaps the buttons of the
// text view for those of the graph.
void OutlinePage::redraw() {
  _revert->setVisible(!_graphShown);
  _apply->setVisible(!_graphShown);
  _fit->setVisible(_graphShown);
  _tidy->setVisible(_graphShown);
  _newEntity->setVisible(_graphShown);
  // Null until buildGraph() has run, while load() already redraws.
  if (_graphBand != nullptr)
    _graphBand->setText(QString::fromUtf8(kGraphBand) +
                        (_dirty ? QString::fromUtf8(kGraphBandDirty) : QString()));
  _revert->setEnabled(_dirty);
  _apply->setText(QString::fromStdString(applyLabel(_pending.size())));
  _apply->setEnabled(!_pending.empty() && _problems.empty() && _conflicts.empty());
  detail::OpsPaneState state;
  state.model = &_store.app().model();
  // The lists are lent by pointer, not copied, so the pane reads the page's own members.
  state.pending = &_pending;
  state.previews = &_previews;
  state.conflicts = &_conflicts;
  state.problems = &_problems;
  state.refusal = &_refusal;
  state.failedAt = _failedAt;
  state.dirty = _dirty;
  state.status = _status;
  _pane->draw(state);
}

// Sets the factory that makes the page. The run loop is captured by reference and must outlive the
// factory and its pages. The options are copied for each page, so a default message callback bound
// to one page's actions does not carry over to the next.
ShellPages withOutlinePage(ShellPages pages, base::RunLoop& loop, OutlinePageOptions options) {
  pages.outline = [&loop, options](AppStore& store, ShellActions& actions) -> QWidget* {
    OutlinePageOptions pageOptions = options;
    if (!pageOptions.say)
      pageOptions.say = [&actions](const std::string& text) { actions.showMessage(text); };
    return new OutlinePage(store, loop, actions.takeReveal(), std::move(pageOptions));
  };
  return pages;
}

}  // namespace corvanta
