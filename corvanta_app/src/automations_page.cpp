// The automations section: one card per automation, grouped by entity.

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "automation_cards.h"
#include "automation_parts.h"
#include "cell_parts.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/schedule.h"
#include "flow_layout.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta {
namespace {

// Draws the automations section as cards under entity headings and supplies the shell with
// factories for this page, the detail page and the badge. Process deliveries and follower
// callbacks lead to redraw, which takes a snapshot of everything the page depends on and compares
// it with earlier ones. From that it chooses between doing nothing, swapping single cards in
// update and building the whole page anew in draw. The statistics have a snapshot of their own, so
// they are recomputed only when their inputs change.
constexpr const char* kNoAutomations =
    "No automations yet. An automation does something on its own: when a record is added or "
    "reaches a state, or on a schedule. Start one from New automation, and the agent builds it "
    "with you.";
constexpr const char* kPageNotRunning = "Automations are not running";
constexpr const char* kWaitingForImport = "Automations are waiting for the import to end";
constexpr double kPausedOpacity = 0.6;

const LocalTimeZone& pageZone(const AutomationUiOptions& options) {
  return options.zone != nullptr ? *options.zone : LocalTimeZone::system();
}

// The entities the page shows: the navigation's, then the line entities,
// keeping those with automations.
std::vector<const Entity*> shownEntities(AppStore& store) {
  std::vector<const Entity*> out;
  for (const Entity* entity : store.records().navigation()) {
    // Entities without automations are skipped, so no heading stands over an empty group.
    if (!entity->automations.empty()) out.push_back(entity);
  }
  for (const Entity& entity : store.model().entities) {
    if (entity.kind == EntityKind::Line && !entity.automations.empty()) out.push_back(&entity);
  }
  return out;
}

// "<year>-<month>-<day>" of today where the person is.
std::string todayOf(base::WallTime now, const LocalTimeZone& zone) {
  // Used only to compare days for equality, so month and day are not padded: 5 March 2024 gives
  // "2024-3-5".
  const base::CivilTime today = zone.toLocal(now);
  return std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
         std::to_string(today.day);
}

}  // namespace

// What the figures and the drawing were made from.
struct AutomationsPage::Shown {
  std::int64_t modelVersion = 0;
  // Holds the page's run generation, a counter raised whenever the run list changes, so snapshots
  // compare one number instead of whole lists.
  std::uint64_t runs = 0;
  bool running = false;
  // Part of both comparisons below: at midnight the figures for today change, and texts that show
  // a bare time need a date.
  std::string today;
  // Drawing only: the note, whether the automations wait for an import
  // and the minute (the next times shown).
  std::optional<std::string> note;
  bool waitsForImport = false;
  // Counted in whole minutes, so redraws at 10:04:10 and 10:04:50 compare equal and the second
  // does nothing, while one at 10:05 looks at the next times again.
  std::int64_t minute = 0;
  // Leaves out the note, the import state and the minute, because the statistics are not
  // recomputed for these. A field that statsByAutomation comes to depend on must be added here, or
  // old figures stay.
  bool sameFigures(const Shown& other) const {
    return modelVersion == other.modelVersion && runs == other.runs && running == other.running &&
           today == other.today;
  }
  // Whether the cards drawn for `other` can stay, with new figures.
  bool sameLayout(const Shown& other) const {
    // Leaves out runs and minute, which update can handle card by card. The model version must be
    // here, since update assumes that the same automations are still drawn.
    return modelVersion == other.modelVersion && today == other.today && note == other.note &&
           waitsForImport == other.waitsForImport;
  }
  // Compares every field, so a field added to the struct also takes part in deciding whether
  // redraw may stop early.
  bool operator==(const Shown&) const = default;
};

AutomationsPage::AutomationsPage(AppStore& store, Open open,
                                 std::function<void(const std::string&)> askAgent,
                                 AutomationUiOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _open(std::move(open)),
      _askAgent(std::move(askAgent)),
      _options(std::move(options)) {
  // Must be set before the follower below is built, as both it and redraw use this source.
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("automations-page-root");
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  _follows = std::make_unique<FollowsProcess>(
      _store, _options.process, [this](ProcessView& process) { follow(process); },
      [this] { redraw(); });
}

AutomationsPage::~AutomationsPage() {
  // The follower is dropped before the watch is cancelled, since its callback runs follow, which
  // would put a new watch in _runsWatch.
  _follows.reset();
  _runsWatch.cancel();
}

void AutomationsPage::follow(ProcessView& process) {
  // Runs of the process followed before must not be counted for the new one. Raising the
  // generation makes the next redraw recompute the figures even if the new process has delivered
  // nothing yet.
  _runs.clear();
  ++_runsGeneration;
  _runsWatch = process.watchAllRuns([this](const Runs& runs) {
    _runs = runs;
    ++_runsGeneration;
    redraw();
  });
}

void AutomationsPage::redraw() {
  ProcessView* process = _options.process->current();
  const base::WallTime now = _store.app().clock().now();
  const LocalTimeZone& zone = pageZone(_options);
  auto shown = std::make_unique<Shown>();
  shown->modelVersion = _store.modelVersion();
  shown->runs = _runsGeneration;
  shown->running = process != nullptr;
  shown->today = todayOf(now, zone);
  shown->note = _store.problem();
  // A problem reported by the store takes precedence; the missing process is mentioned only when
  // there is none.
  if (!shown->note && process == nullptr) shown->note = kPageNotRunning;
  shown->waitsForImport = process != nullptr && process->waitingForImport();
  shown->minute = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
  // Runs before the early return below, so _stats is current before any card or count text reads
  // it. When only the minute moved, this is skipped and the page still goes on to draw.
  if (!_statsOf || !_statsOf->sameFigures(*shown)) {
    _stats = statsByAutomation(_store.model(), _runs, process, now, zone);
    ++_statsComputed;
    _statsOf = std::make_unique<Shown>(*shown);
  }
  // Equal in every field means the page already shows this state. Skipping the work keeps widgets,
  // focus and scroll position in place.
  if (_drawn && *_drawn == *shown) return;
  // Stored before draw, which reads the note, the import state and the layout fields from _drawn.
  _drawn = std::move(shown);
  draw();
}

void AutomationsPage::draw() {
  const std::vector<const Entity*> entities = shownEntities(_store);
  // The page as built can stay if only figures or next times moved; then update changes the
  // affected cards and no new content is made.
  if (_content != nullptr && _layoutOf && _layoutOf->sameLayout(*_drawn)) {
    return update(entities);
  }
  int automations = 0;
  for (const Entity* entity : entities) automations += static_cast<int>(entity->automations.size());
  // The entries point to widgets of the content about to be replaced, so they are dropped before
  // the new cards are entered.
  _cards.clear();
  // Remembers the state of the last full build, not of the last update, because it describes the
  // notes and headings that are on the page.
  _layoutOf = std::make_unique<Shown>(*_drawn);
  QWidget* next = new QWidget(this);
  auto* column = new QVBoxLayout(next);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(
      detail::cardList("automations-page", next, [&](QWidget* list, QVBoxLayout* cards) {
        cards->setContentsMargins(24, 20, 24, 24);
        cards->setSpacing(10);
        cards->addWidget(header(list, automations));
        if (_drawn->note) {
          QLabel* note = detail::smallText(*_drawn->note, Ledger::schemeOf(*this).error, list);
          note->setObjectName("automations-note");
          note->setWordWrap(true);
          cards->addWidget(note);
        }
        if (_drawn->waitsForImport) {
          QLabel* waiting = detail::mutedLine(kWaitingForImport, list);
          waiting->setObjectName("automations-waiting");
          waiting->setWordWrap(true);
          cards->addWidget(waiting);
        }
        if (automations == 0) {
          QLabel* empty = detail::mutedLine(kNoAutomations, list);
          empty->setObjectName("automations-empty");
          empty->setWordWrap(true);
          cards->addWidget(empty);
          // Leaves only the function that fills the list; the new content is still put in place
          // below.
          return;
        }
        for (const Entity* entity : entities) {
          // Goes through QString because its toUpper works on Unicode characters, while a change
          // byte by byte would miss letters such as "ä" in UTF-8.
          QLabel* title = detail::spacedLabel(
              QString::fromStdString(pluralLabel(*entity)).toUpper().toStdString(), list);
          title->setContentsMargins(0, 10, 0, 0);
          cards->addWidget(title);
          for (const Automation& automation : entity->automations) {
            CardShown shown = cardShown(*entity, automation);
            shown.widget = card(*entity, automation, shown.stats, shown.next, list);
            cards->addWidget(shown.widget);
            // Keeps the widget with the figures it was drawn from, under "entity.automation". This
            // is the key update uses to find and compare the card, and the same form is used for
            // _stats.
            _cards[entity->name + "." + automation.name] = shown;
          }
        }
      }));
  // Takes both the old and the new content, so it has to come before the old one is replaced.
  detail::keepScroll(_content, next, "automations-page");
  detail::replaceContent(_outer, _content, next);
}

AutomationsPage::CardShown AutomationsPage::cardShown(const Entity& entity,
                                                      const Automation& automation) const {
  CardShown shown;
  const auto found = _stats.find(entity.name + "." + automation.name);
  // An automation without an entry in _stats keeps the default figures.
  if (found != _stats.end()) shown.stats = found->second;
  // Only a schedule that is switched on has a next time; for event triggers and paused automations
  // it stays empty and the card leaves the line out.
  if (automation.on == AutomationEvent::Schedule && !automation.paused) {
    shown.next = nextScheduled(automation.every.value_or(""), _store.app().clock().now());
  }
  return shown;
}

void AutomationsPage::update(const std::vector<const Entity*>& entities) {
  // The model and the note are as drawn: only figures and next times moved.
  for (const Entity* entity : entities) {
    for (const Automation& automation : entity->automations) {
      const auto at = _cards.find(entity->name + "." + automation.name);
      if (at == _cards.end()) continue;
      CardShown shown = cardShown(*entity, automation);
      // Most minutes change nothing on a card. Keeping it avoids rebuilding a widget the person
      // may be pointing at or have focused.
      if (shown.stats == at->second.stats && shown.next == at->second.next) continue;
      QWidget* old = at->second.widget;
      QWidget* list = old->parentWidget();
      // The new card gets the same parent as the old one, so it can take over the old one's place
      // in that list's layout.
      shown.widget = card(*entity, automation, shown.stats, shown.next, list);
      // replaceWidget returns the layout item of the old card, which the caller owns and must
      // delete. The old widget itself is not deleted by this and remains a child of the list, so
      // it is disposed of separately.
      delete list->layout()->replaceWidget(old, shown.widget);
      detail::clearLater(old);
      // Stores the new widget pointer with the new figures; otherwise the next update would try to
      // replace a card that has already been taken out.
      at->second = shown;
    }
  }
  if (_countLine != nullptr) _countLine->setText(QString::fromStdString(countText()));
}

std::string AutomationsPage::countText() const {
  int automations = 0;
  for (const Entity* entity : shownEntities(_store)) {
    automations += static_cast<int>(entity->automations.size());
  }
  int waiting = 0;
  int failed = 0;
  // Sums the figures over the automations in _stats. With three automations, two runs waiting and
  // none failed, the parts are the automation count and "2 waiting for you"; zero counts are left
  // out.
  for (const auto& [key, stats] : _stats) {
    waiting += stats.waitingForYou;
    failed += stats.failedToday;
  }
  std::vector<std::string> parts{detail::countedText(automations, "automation", "automations")};
  if (waiting > 0) parts.push_back(detail::numberText(waiting) + " waiting for you");
  if (failed > 0) parts.push_back(detail::numberText(failed) + " could not finish today");
  return detail::joinedTexts(parts, detail::kPartJoin);
}

QWidget* AutomationsPage::header(QWidget* parent, int) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title = detail::heading("Automations", row);
  title->setObjectName("automations-title");
  texts->addWidget(title);
  // Kept in a member so update can change this text without rebuilding the header. Each full build
  // points it at the new label.
  _countLine = detail::mutedLine(countText(), row);
  _countLine->setObjectName("automations-count");
  texts->addWidget(_countLine);
  layout->addLayout(texts, 1);

  auto* button =
      new QPushButton(detail::lineIcon(detail::LineIcon::Add, Ledger::schemeOf(*this).onPrimary),
                      "New automation", row);
  button->setObjectName("new-automation");
  button->setProperty("filled", true);
  button->setStyleSheet("QPushButton::menu-indicator { image: none; width: 0px; }");
  auto* menu = new QMenu(button);
  menu->setObjectName("new-automation-menu");
  int n = 0;
  for (auto& [label, prompt] : newAutomationStarts(_store.records().navigation())) {
    QAction* item = menu->addAction(
        detail::lineIcon(detail::LineIcon::Robot, Ledger::schemeOf(*this).onSurfaceVariant),
        QString::fromStdString(label));
    item->setObjectName(QString("new %1").arg(++n));
    // The prompt and the callback are copied, because the list of starts is gone once the loop
    // ends while the menu entry can be chosen much later.
    QObject::connect(item, &QAction::triggered, button, [ask = _askAgent, prompt] {
      if (ask) ask(prompt);
    });
  }
  button->setMenu(menu);
  layout->addWidget(button, 0, Qt::AlignTop);
  return row;
}

// Builds one card from the figures it is given and leaves placing it to the caller, so draw and
// update can both use it. The object names of its parts contain "entity.automation".
QWidget* AutomationsPage::card(const Entity& entity, const Automation& automation,
                               const AutomationStats& stats,
                               const std::optional<base::WallTime>& next, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const std::string key = entity.name + "." + automation.name;
  const AppModel& model = _store.model();
  const base::WallTime now = _store.app().clock().now();

  auto* card = new detail::ClickCard(parent);
  card->setObjectName(QString::fromStdString("automation " + key));
  // Names and callback are copied: entity and automation are references into the model, which may
  // have changed by the time of the click.
  card->onClick([open = _open, entity = entity.name, name = automation.name] {
    if (open) open(entity, name);
  });
  if (automation.paused) {
    auto* faded = new QGraphicsOpacityEffect(card);
    // The effect applies to the card and everything in it, so the switch of a paused automation is
    // faded too but still works.
    faded->setOpacity(kPausedOpacity);
    card->setGraphicsEffect(faded);
  }
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(6);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(detail::iconLabel(detail::LineIcon::Bolt,
                                    automation.paused ? scheme.outline : scheme.primary, 16, card));
  auto* name = new QLabel(QString::fromStdString(titleCase(automation.name)), card);
  name->setTextFormat(Qt::PlainText);
  detail::semiBold(name);
  head->addWidget(name);
  if (automation.paused) head->addWidget(detail::smallText("Off", scheme.onSurfaceVariant, card));
  head->addStretch(1);
  auto* toggle = new detail::ToggleSwitch(card);
  toggle->setObjectName(QString::fromStdString("switch " + key));
  toggle->setAccessibleName(QString::fromStdString(titleCase(automation.name)));
  // Set before the signal is connected, so that giving the switch its first position does not
  // itself call pause.
  toggle->setChecked(!automation.paused);
  QObject::connect(
      toggle, &QAbstractButton::toggled, this,
      [this, entity = entity.name, name = automation.name](bool on) { pause(entity, name, !on); });
  head->addWidget(toggle);
  column->addLayout(head);

  column->addWidget(
      detail::sentence(triggerPhrases(model, entity, automation), detail::largeBody(*this), card));

  if (automation.steps.empty()) {
    column->addWidget(detail::smallText("No steps yet: it runs and does nothing.",
                                        scheme.onSurfaceVariant, card));
  } else {
    auto* steps = new QWidget(card);
    steps->setObjectName(QString::fromStdString("steps " + key));
    auto* flow = new detail::FlowLayout(6, steps);
    flow->setContentsMargins(0, 0, 0, 0);
    bool first = true;
    for (const AutomationStep& step : automation.steps) {
      // An arrow goes before each step but the first, so three steps give three chips and two
      // arrows.
      if (!first) {
        QLabel* arrow =
            detail::iconLabel(detail::LineIcon::Forward, scheme.onSurfaceVariant, 14, steps);
        arrow->setObjectName("step-arrow");
        flow->addWidget(arrow);
      }
      first = false;
      flow->addWidget(detail::stepChip(stepTitle(model, entity, step), step.action, steps));
    }
    column->addWidget(steps);
    // A single step has room for its full sentence under the chip; with more steps the chips alone
    // tell the sequence.
    if (automation.steps.size() == 1) {
      const std::vector<Phrase> phrases = stepPhrases(model, entity, automation.steps.front());
      if (!phrases.empty()) {
        QLabel* said = detail::sentence(phrases, detail::mediumBody(*this), card);
        said->setObjectName("step-sentence");
        column->addWidget(said);
      }
    }
  }

  auto* status = new QWidget(card);
  status->setObjectName(QString::fromStdString("status " + key));
  auto* line = new detail::FlowLayout(10, status);
  line->setContentsMargins(0, 2, 0, 0);
  const LocalTimeZone& zone = pageZone(_options);
  // Adds one piece to the status line, which wraps when the card is narrow. The order of the calls
  // below is the order on screen.
  auto add = [&](const std::string& text, const QColor& color, bool bold = false) {
    QLabel* label = detail::smallText(text, color, status);
    if (bold) detail::semiBold(label);
    line->addWidget(label);
  };
  const QColor muted = scheme.onSurfaceVariant;
  if (automation.paused) add("Off \u00b7 starts nothing new", muted);
  if (stats.waitingForYou > 0) {
    add(std::to_string(stats.waitingForYou) + " waiting for you", scheme.primary, true);
  }
  if (stats.waitingByEmail > 0) {
    add(std::to_string(stats.waitingByEmail) + " waiting for a reply by email", muted);
  }
  if (stats.waitingUntilDate > 0) {
    add(detail::countedText(stats.waitingUntilDate, "run waiting until a date",
                            "runs waiting until a date"),
        muted);
  }
  if (stats.failedToday > 0) {
    add(std::to_string(stats.failedToday) + " could not finish today", scheme.error);
  }
  if (stats.lastRan) add("Last ran " + whenText(*stats.lastRan, now, zone), muted);
  if (stats.runsThisWeek > 0) {
    add(detail::countedText(stats.runsThisWeek, "run this week", "runs this week"), muted);
  }
  if (next) add("Next: " + whenText(*next, now, zone), muted);
  // Said only when nothing else on the line tells about running: a new schedule shows just its
  // next time, and a paused automation its "Off" text.
  if (!stats.lastRan && !next && !automation.paused) add("Has not run yet", muted);
  column->addWidget(status);
  return card;
}

void AutomationsPage::pause(const std::string& entity, const std::string& automation, bool paused) {
  // Changing the model can lead to this page being deleted before setPaused returns, so no member
  // may be touched until the pointer has been checked.
  QPointer<AutomationsPage> alive(this);
  const BatchResult result = setPaused(_store, entity, automation, paused);
  if (!alive || !result.failedAt) return;
  if (_options.message) _options.message(refusalText(result));
  // The model did not change: the switch goes back to where it stood.
  _drawn.reset();
  // Both snapshots have to go. With _drawn alone cleared, draw would take the update path, find
  // the card's figures and next time unchanged, and leave the switch in the refused position.
  _layoutOf.reset();
  redraw();
}

// Fills in the three automation factories and returns the other pages as they came. The factories
// copy the options but keep references to the shell's actions, so the actions must outlive the
// widgets made here.
ShellPages withAutomationsPage(ShellPages pages, AutomationsPageOptions options) {
  auto withMessage = [](AutomationUiOptions ui, ShellActions& actions) {
    // A message handler given by the caller is kept; only without one do refusals go to the
    // shell's own message display.
    if (!ui.message)
      ui.message = [&actions](const std::string& text) { actions.showMessage(text); };
    return ui;
  };
  pages.automations = [options, withMessage](AppStore& store, ShellActions& actions) -> QWidget* {
    return new AutomationsPage(
        store,
        [&actions](const std::string& entity, const std::string& automation) {
          actions.openAutomation(entity, automation);
        },
        [&actions](const std::string& text) { actions.askAgent(text); },
        withMessage(options.ui, actions));
  };
  pages.automation = [options, withMessage](AppStore& store, ShellActions& actions,
                                            const std::string& entity,
                                            const std::string& automation) -> QWidget* {
    AutomationDetail::Actions detail;
    detail.openRecord = [&actions](const std::string& of, std::int64_t id) {
      actions.openRecord(of, id);
    };
    detail.askAgent = [&actions](const std::string& text) { actions.askAgent(text); };
    detail.editInOutline = [&actions](const std::string& of, const std::string& name) {
      actions.editInOutline(of, name);
    };
    detail.leave = [&actions] { actions.select(sectionKey(Section::Automations)); };
    // Copied for each detail page, because the message handler is tied to the actions passed in
    // this call while the captured options stay as given.
    AutomationsPageOptions pageOptions = options;
    pageOptions.ui = withMessage(options.ui, actions);
    return new AutomationDetail(store, entity, automation, std::move(detail),
                                std::move(pageOptions));
  };
  pages.automationsBadge = [ui = options.ui](AppStore& store, QWidget* parent) -> QWidget* {
    return new AutomationsBadge(store, ui, parent);
  };
  return pages;
}

}  // namespace corvanta
