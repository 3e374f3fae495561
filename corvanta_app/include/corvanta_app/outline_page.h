#pragma once
// OutlinePage: the builder. The whole application model as outline text in
// the outline editor and, beside it, the operations that the edited text
// amounts to (each as a sentence, its call on a click, and what a dry run
// of the batch said), applied all at once as one turn of the person. The
// page keeps no text of its own: the text is made from the model, and an
// edit reaches the model only as operations.
//
// Every change of the text is parsed and merged at once against the model
// as it was when the text was loaded (the base), which also names the parts
// that changed meanwhile elsewhere (conflicts); the dry run follows 350 ms
// after the last change. While the text has no edits it follows the model
// on every change of the store; with edits it stays and is merged again.
// An operation that would empty stored values is asked about in the
// consent dialog and, when allowed, the same batch is applied again with
// that operation confirmed.
//
// The head's Text/Graph switch keeps both sides alive; the graph side
// (graph_view.h) is made the first time it is chosen. Both share the
// selected entity: the text's entity at the cursor selects its node, a
// double-clicked node is revealed in the text.
//
// Element keys: "outline-page", "outline-text", "outline-graph" (the
// switch), "outline-revert", "outline-apply", "outline-band", on the graph
// side "outline-graph-band", "graph-fit", "graph-tidy", "graph-new-entity"
// and the graph's keys (graph_view.h), the editor's keys (outline_editor.h) and the
// pane's: "outline-ops", "outline-ops-label", "outline-refusal",
// "outline-conflicts", "outline-ops-body", per operation n (from 1)
// "op <n>", "op-line <n>", "op-call <n>", "op-said <n>".
//
// Threading: the GUI thread, which drives the run loop. The store, the
// actions and the loop must outlive the page.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/consent_dialog.h"
#include "corvanta_app/outline_editor.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_result.h"
#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/services/model_batches.h"
#include "corvanta_core/services/model_view.h"
#include "corvanta_core/store/app_store.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace corvanta {

class GraphView;

namespace detail {
class OpsPane;
}

struct OutlinePageOptions {
  // Asks the person whether a change that empties values may be made;
  // `done` gets the answer, or is never called when the context went away.
  // Empty: confirmConsent.
  ConsentQuestion confirm;
  // Says a short outcome at the bottom of the window; the shell's message
  // area when empty (withOutlinePage).
  std::function<void(const std::string&)> say;
};

class OutlinePage final : public QWidget {
 public:
  static constexpr base::Duration kPreviewDelay{350};

  // `reveal` (entity, automation) puts the cursor on that automation once
  // the page is drawn.
  OutlinePage(AppStore& store, base::RunLoop& loop,
              std::optional<std::pair<std::string, std::string>> reveal = std::nullopt,
              OutlinePageOptions options = {}, QWidget* parent = nullptr);
  ~OutlinePage() override;

  OutlineEditor& editor() { return *_editor; }
  const std::vector<OpCall>& pending() const { return _pending; }
  // "line <n>: <message>".
  const std::vector<std::string>& problems() const { return _problems; }
  const std::vector<std::string>& conflicts() const { return _conflicts; }
  // The dry run's answers, once it ran for the pending operations.
  const std::optional<std::vector<OpPreview>>& previews() const { return _previews; }
  bool previewPending() const { return _previewTimer.has_value(); }
  bool dirty() const { return _dirty; }
  const std::string& status() const { return _status; }
  const std::optional<std::string>& refusal() const { return _refusal; }
  const std::optional<std::size_t>& failedAt() const { return _failedAt; }
  bool graphShown() const { return _graphShown; }
  const std::optional<std::string>& selectedEntity() const { return _selected; }
  // The graph side, once it was first shown; else null.
  GraphView* graph() const { return _graph; }

  // Applies the pending operations as one turn (asking for consent where
  // one needs it).
  void apply();
  // Forgets the edits: the text follows the model again.
  void revert();
  // Brings the graph (true) or the text (false) to the front.
  void showView(bool graph);

 private:
  void load();
  void reload();
  void recompute();
  // What the model changed since _base, made again only when the model did.
  const ModelChanges& theirs(const ModelView& view);
  void onText();
  void onStore();
  void cancelPreview();
  void applyBatch(std::vector<OpCall> batch);
  void finish(const BatchResult& result);
  void redraw();
  void buildGraph();

  AppStore& _store;
  base::RunLoop& _loop;
  OutlinePageOptions _options;
  OutlineSyntax _syntax;
  std::optional<AppStore::ListenerId> _listener;

  AppModel _base;
  std::string _baseText;
  // _base against the model of this generation; none after _base changes.
  ModelChanges _theirs;
  std::optional<std::uint64_t> _theirsGeneration;
  std::string _lastParsed;
  std::vector<OpCall> _pending;
  std::vector<std::string> _problems;
  std::vector<std::string> _conflicts;
  std::optional<std::vector<OpPreview>> _previews;
  std::optional<base::RunLoop::TimerId> _previewTimer;
  std::optional<std::string> _refusal;
  std::optional<std::size_t> _failedAt;
  bool _dirty = false;
  std::string _status;
  bool _graphShown = false;
  bool _graphBuilt = false;
  std::optional<std::string> _selected;
  // Set while the page itself replaces the text.
  bool _loading = false;

  OutlineEditor* _editor = nullptr;
  detail::OpsPane* _pane = nullptr;
  QStackedWidget* _views = nullptr;
  QPushButton* _textSegment = nullptr;
  QPushButton* _graphSegment = nullptr;
  QPushButton* _revert = nullptr;
  QPushButton* _apply = nullptr;
  GraphView* _graph = nullptr;
  QLabel* _graphBand = nullptr;
  QPushButton* _fit = nullptr;
  QPushButton* _tidy = nullptr;
  QPushButton* _newEntity = nullptr;
};

// The outline page builder for the shell's pages; the loop must outlive the
// shell.
ShellPages withOutlinePage(ShellPages pages, base::RunLoop& loop, OutlinePageOptions options = {});

}  // namespace corvanta
