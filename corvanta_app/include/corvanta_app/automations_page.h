#pragma once
// The automations section of the shell and what hangs off it.
// AutomationsPage lists every automation of the open application as a
// card, grouped by entity: when it starts and what it does in plain words,
// its step chips, a switch that pauses it, and how its runs are going
// (AutomationStats, worked out once per change of the run list, the model
// or the day, never per card). Its "New automation" menu hands a start
// sentence to the agent's chat. AutomationsBadge beside "Automations" in
// the navigation counts the runs that failed today. AutomationDetail is the
// page of one automation: its steps as a flow, its outline lines, its runs
// (all, waiting or failed) with the answer controls of a waiting question,
// and Change (ask the agent, edit in the outline, remove).
//
// Runs are read only through the followed process's live lists
// (FollowsProcess); the model changes through ModelBatches::applyAll, one
// turn of the person each, followed by AppStore::changed. A refusal shows
// in the window's message area; the page redraws from the model as it now
// stands.
//
// Element keys: "automations-page" (the scrolling list), "automations-count",
// "automations-note", "automations-waiting" (while an import holds the
// automations back), "automations-empty", "new-automation", "new <n>" (the
// menu's items, from 1), per automation "automation <entity>.<automation>",
// "switch <entity>.<automation>", "status <entity>.<automation>" (its status
// line), "steps <entity>.<automation>"; the badge "automations-failed"; on
// the detail page "automation-detail" (the scrolling list), "detail-back",
// "detail-title", "detail-state", "detail-switch", "detail-paused",
// "change-automation", "change-ask", "change-outline", "remove-automation",
// "remove-automation-yes", "what-it-does", "outline-lines", "runs-all",
// "runs-waiting", "runs-failed", "runs-empty", "runs-label", per run "run
// <id>" with "run-title", "run-status" and "decide <id>" inside, and
// "automation-gone".
//
// Threading: the GUI thread. The store must outlive the screens.

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/process_view.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"
#include "corvanta_core/services/model_batches.h"
#include "corvanta_core/store/app_store.h"

class QVBoxLayout;

namespace corvanta {

// How one automation's runs are going.
struct AutomationStats {
  // Parked on a question for the person in this application.
  int waitingForYou = 0;
  // Parked on a question that went out by e-mail.
  int waitingByEmail = 0;
  // Parked on anything else while still going.
  int waitingUntilDate = 0;
  int failedToday = 0;
  // Started in the last 7 days.
  int runsThisWeek = 0;
  std::optional<base::WallTime> lastRan;
  bool operator==(const AutomationStats&) const = default;
};

// An automation of the model with its entity; both point into the model
// they came from.
struct AutomationOf {
  const Entity* entity = nullptr;
  const Automation* automation = nullptr;
};

// "cv_<automation id>" -> the automation, over every automation of every
// entity of the model.
std::map<std::string, AutomationOf> byWorkflow(const AppModel& model);
// Whether the parked node is the answer wait of an ask step that e-mails
// its question: the node id "s<n>", and step n has a recipient.
bool byEmail(const Automation& automation, const ParkedWait& parked);
// Whether the time falls on today's local date.
bool isToday(const std::optional<base::WallTime>& time, base::WallTime now,
             const LocalTimeZone& zone);
// The figures of one automation from its runs, in list order.
AutomationStats statsOf(const Automation& automation, const std::vector<const RunSummary*>& runs,
                        base::WallTime now, const LocalTimeZone& zone);
// The figures of every automation with runs in the list, keyed by
// "<entity>.<automation>"; runs of other workflows (or all runs, without a
// process) are left out.
std::map<std::string, AutomationStats> statsByAutomation(const AppModel& model, const Runs& runs,
                                                         ProcessView* process, base::WallTime now,
                                                         const LocalTimeZone& zone);
// The "New automation" menu's (label, prompt) pairs for the entities in
// navigation order.
std::vector<std::pair<std::string, std::string>> newAutomationStarts(
    const std::vector<const Entity*>& entities);
// Pauses or resumes the automation as one turn of the person, then tells
// the store. A failure the engine throws (a full disk) comes back as the
// refusal "failed" of the operation.
BatchResult setPaused(AppStore& store, const std::string& entity, const std::string& automation,
                      bool paused);
// The refusal's text for the person (empty for a batch that went
// through).
std::string refusalText(const BatchResult& result);

struct AutomationsPageOptions {
  AutomationUiOptions ui;
  // Asks the person a yes-or-no question (title, text); empty: a dialog
  // with "Cancel" and "Remove".
  std::function<bool(const std::string& title, const std::string& text)> confirm;
};

class AutomationsPage final : public QWidget {
 public:
  using Open = std::function<void(const std::string& entity, const std::string& automation)>;
  AutomationsPage(AppStore& store, Open open, std::function<void(const std::string&)> askAgent,
                  AutomationUiOptions options = {}, QWidget* parent = nullptr);
  ~AutomationsPage() override;

  // Draws the page anew when what it shows changed.
  void redraw();
  // How many times the figures were worked out (once per change of the run
  // list, the model or the day).
  int statsComputed() const { return _statsComputed; }

 private:
  struct Shown;
  // What a card was drawn with.
  struct CardShown {
    QWidget* widget = nullptr;
    AutomationStats stats;
    std::optional<base::WallTime> next;
  };
  void follow(ProcessView& process);
  void draw();
  // Replaces the cards whose figures or next time changed.
  void update(const std::vector<const Entity*>& entities);
  CardShown cardShown(const Entity& entity, const Automation& automation) const;
  std::string countText() const;
  QWidget* header(QWidget* parent, int automations);
  QWidget* card(const Entity& entity, const Automation& automation, const AutomationStats& stats,
                const std::optional<base::WallTime>& next, QWidget* parent);
  void pause(const std::string& entity, const std::string& automation, bool paused);

  AppStore& _store;
  Open _open;
  std::function<void(const std::string&)> _askAgent;
  AutomationUiOptions _options;
  stenza::Subscription _runsWatch;
  Runs _runs;
  std::uint64_t _runsGeneration = 0;
  std::map<std::string, AutomationStats> _stats;
  std::unique_ptr<Shown> _statsOf;
  std::unique_ptr<Shown> _drawn;
  // What the cards of the content were laid out for.
  std::unique_ptr<Shown> _layoutOf;
  std::map<std::string, CardShown> _cards;
  int _statsComputed = 0;
  QVBoxLayout* _outer = nullptr;
  QWidget* _content = nullptr;
  QLabel* _countLine = nullptr;
  std::unique_ptr<FollowsProcess> _follows;
};

// The count of today's failed runs of the application's automations; takes
// no room at 0.
class AutomationsBadge final : public QLabel {
 public:
  AutomationsBadge(AppStore& store, AutomationUiOptions options = {}, QWidget* parent = nullptr);
  ~AutomationsBadge() override;
  int count() const { return _count; }
  void redraw();

 private:
  AppStore& _store;
  AutomationUiOptions _options;
  stenza::Subscription _runsWatch;
  Runs _failed;
  int _count = 0;
  std::unique_ptr<FollowsProcess> _follows;
};

class AutomationDetail final : public QWidget {
 public:
  static constexpr std::size_t kMaxEnded = 50;
  enum class Filter { All, Waiting, Failed };
  struct Actions {
    std::function<void(const std::string& entity, std::int64_t id)> openRecord;
    std::function<void(const std::string& text)> askAgent;
    std::function<void(const std::string& entity, const std::string& automation)> editInOutline;
    // Leaves the page.
    std::function<void()> leave;
  };
  AutomationDetail(AppStore& store, std::string entity, std::string automation, Actions actions,
                   AutomationsPageOptions options = {}, QWidget* parent = nullptr);
  ~AutomationDetail() override;

  void redraw();
  void setFilter(Filter filter);
  // Asks for confirmation and removes the automation; the page is left
  // only when the removal went through.
  void remove();

 private:
  struct FollowKey {
    std::string automation;
    std::optional<std::string> workflow;
    bool operator==(const FollowKey&) const = default;
  };
  void follow(ProcessView& process);
  void draw(const Entity& entity, const Automation& automation);
  QWidget* top(const Entity& entity, const Automation& automation, QWidget* parent);
  QWidget* runsSection(const Entity& entity, const Automation& automation, QWidget* parent);
  QWidget* runRow(const Entity& entity, const Automation& automation, const RunSummary& run,
                  QWidget* parent);
  void say(const std::string& text);

  AppStore& _store;
  std::string _entity;
  std::string _automation;
  Actions _actions;
  AutomationsPageOptions _options;
  std::optional<FollowKey> _followKey;
  stenza::Subscription _runsWatch;
  std::optional<Runs> _runs;
  Filter _filter = Filter::All;
  QVBoxLayout* _outer = nullptr;
  QWidget* _content = nullptr;
  std::unique_ptr<FollowsProcess> _follows;
};

// The shell's automations section, the automation detail pages and the
// navigation's badge. Without a message sink in the options, short texts go
// to the shell's message area.
ShellPages withAutomationsPage(ShellPages pages, AutomationsPageOptions options = {});

}  // namespace corvanta
