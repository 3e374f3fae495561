// The count of today's failed runs beside "Automations" in the navigation.

#include "automation_parts.h"
#include "corvanta_app/automations_page.h"

namespace corvanta {

// Counts the failed runs of the model's own automations that completed today and shows the number
// as a small badge, hidden while it is zero. When FollowsProcess hands over a process view, the
// badge empties its list and watches that view's failed runs; each delivery replaces the list and
// calls redraw, which counts again from the start.
AutomationsBadge::AutomationsBadge(AppStore& store, AutomationUiOptions options, QWidget* parent)
    : QLabel(parent), _store(store), _options(std::move(options)) {
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("automations-failed");
  setAlignment(Qt::AlignCenter);
  const ColorScheme& scheme = Ledger::schemeOf(parent != nullptr ? *parent : *this);
  setStyleSheet(QString("QLabel { background: %1; color: %2; font-size: 12pt; border-radius: 4px; "
                        "padding: 0px 6px; }")
                    .arg(scheme.error.name(), scheme.onError.name()));
  setVisible(false);
  _follows = std::make_unique<FollowsProcess>(
      _store, _options.process,
      [this](ProcessView& process) {
        _failed.clear();
        _runsWatch = process.watchFailedRuns([this](const Runs& runs) {
          _failed = runs;
          redraw();
        });
      },
      [this] { redraw(); });
}

AutomationsBadge::~AutomationsBadge() {
  // The follower goes first: its callback assigns _runsWatch, so it must not be able to start a
  // new watch after the cancel.
  _follows.reset();
  _runsWatch.cancel();
}

void AutomationsBadge::redraw() {
  ProcessView* process = _options.process->current();
  int count = 0;
  if (process != nullptr && !_failed.empty()) {
    const std::map<std::string, AutomationOf> automations = byWorkflow(_store.model());
    const base::WallTime now = _store.app().clock().now();
    const LocalTimeZone& zone = _options.zone != nullptr ? *_options.zone : LocalTimeZone::system();
    // Remembers for each definition whether it belongs to an automation of the model, so the name
    // is looked up once per definition: five failed runs of two definitions need two lookups.
    std::map<std::string, bool> ours;
    for (const RunSummary& run : _failed) {
      auto [at, fresh] = ours.try_emplace(run.definitionId, false);
      if (fresh) {
        const std::optional<std::string> name = process->workflowNameOf(run.definitionId);
        // A definition without a known workflow name counts as not ours, and its runs are left
        // out.
        at->second = name && automations.contains(*name);
      }
      if (at->second && isToday(run.completedAt, now, zone)) ++count;
    }
  }
  _count = count;
  const QString tip = QString::number(count) + " could not finish today";
  setText(QString::number(count));
  setToolTip(tip);
  setAccessibleName(tip);
  setVisible(count > 0);
}

}  // namespace corvanta
