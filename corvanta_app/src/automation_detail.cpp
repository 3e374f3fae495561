// The page of one automation: what it does, its outline lines and its runs.

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "automation_cards.h"
#include "automation_parts.h"
#include "base/text.h"
#include "corvanta_app/automations_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/outline/line_writers.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta {
namespace {

// The same width in every row, so the statuses of the runs line up; longer titles are cut with
// dots.
constexpr int kTitleWidth = 180;
constexpr const char* kRemoveText =
    "It starts nothing new. Runs already going finish as they are. History can bring it back.";

using Questions = std::vector<std::pair<Message, std::optional<Message>>>;

// Names the three ends and takes every other status as open, so a status not listed here shows
// among the open runs.
bool runIsOpen(const RunSummary& run) {
  using stenza::WorkflowStatus;
  return run.status != WorkflowStatus::completed && run.status != WorkflowStatus::failed &&
         run.status != WorkflowStatus::cancelled;
}

// A run that has ended does not count as waiting even if it still carries parked waits.
bool runIsWaiting(const RunSummary& run) { return runIsOpen(run) && !run.parked.empty(); }

// The record id after the last "/" of the run's correlation key.
std::optional<std::int64_t> runRecordId(const RunSummary& run) {
  if (!run.correlationKey) return std::nullopt;
  const std::size_t slash = run.correlationKey->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string rest = run.correlationKey->substr(slash + 1);
  // Eighteen digits are at most 999,999,999,999,999,999, which fits in 64 bits, so the loop below
  // cannot overflow. A key that ends in "/" has no id.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  std::int64_t id = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "order/42" the id goes 0, 4, 42. A sign, blank or letter anywhere makes the whole id
    // invalid rather than cutting it short.
    id = id * 10 + (c - '0');
  }
  return id;
}

// Searches from the back, so of several unanswered questions the last in the list wins. The
// pointer leads into `questions`, which must outlive it; null means that all are answered or none
// was asked.
const Message* openQuestion(const Questions& questions) {
  for (auto at = questions.rbegin(); at != questions.rend(); ++at) {
    if (!at->second) return &at->first;
  }
  return nullptr;
}

// The counterpart of openQuestion: the answer of the last answered pair, again as a pointer into
// `questions`. Later pairs without an answer are passed over.
const Message* lastAnswer(const Questions& questions) {
  for (auto at = questions.rbegin(); at != questions.rend(); ++at) {
    if (at->second) return &*at->second;
  }
  return nullptr;
}

// A missing key and a value that is not a string both give `otherwise`; an empty string is
// returned as it is.
std::string textOr(const base::Json& data, const char* key, const std::string& otherwise) {
  const auto found = data.find(key);
  if (found != data.end() && found->is_string()) return found->get<std::string>();
  return otherwise;
}

// One box of the "What it does" flow.
QWidget* whatBox(detail::LineIcon icon, const std::string& title, QWidget* content,
                 const std::string& note, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*parent);
  // The invalid colour means border only, no fill.
  auto* box = new detail::BoxFrame(QColor(), scheme.outlineVariant, parent);
  box->setObjectName("what-box");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(detail::iconLabel(icon, scheme.primary, 18, box), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(detail::spacedLabel(title, box));
  // Content is optional. The caller has to build it under another parent, as the box does not
  // exist yet; from here on the box owns it.
  if (content != nullptr) {
    content->setParent(box);
    column->addWidget(content);
  }
  if (!note.empty()) {
    QLabel* said = detail::smallText(note, scheme.onSurfaceVariant, box);
    said->setWordWrap(true);
    column->addWidget(said);
  }
  row->addLayout(column, 1);
  return box;
}

// The short line between two boxes, under their icons, with its label.
QWidget* whatLink(const std::string& label, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*parent);
  auto* link = new QWidget(parent);
  auto* row = new QHBoxLayout(link);
  // Under the middle of an 18-wide icon inside the box's margin.
  row->setContentsMargins(20, 0, 0, 0);
  row->setSpacing(10);
  auto* line = new QFrame(link);
  // With the left margin of 20 the line covers 20 to 22, centred on 21: the box's margin of 12
  // plus half of the 18-wide icon.
  line->setFixedSize(2, 22);
  // A plain QFrame draws no line of its own here; the visible line is its background, filled with
  // the Window colour set below.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, scheme.outlineVariant);
  line->setPalette(palette);
  row->addWidget(line);
  if (!label.empty()) {
    QLabel* said = detail::smallText(label, scheme.onSurfaceVariant, link);
    QFont font = said->font();
    font.setItalic(true);
    said->setFont(font);
    row->addWidget(said);
  }
  row->addStretch(1);
  return link;
}

// The extra line under a step's box. Actions without a case give an empty text, for which whatBox
// adds no label. The entity goes by its label, or by its title-cased name when it has none, in
// lower case to fit inside the sentence.
std::string stepNote(const Entity& entity, const AutomationStep& step) {
  switch (step.action.id()) {
    case StepAction::Ask:
      return "Shows in your Inbox and on the " +
             base::toLower(entity.label.value_or(titleCase(entity.name))) +
             ". Refuse ends the run here.";
    case StepAction::Notify:
      return "Shows in your Inbox.";
    case StepAction::Wait:
      return "The run waits; it goes on by itself.";
    default:
      return {};
  }
}

// Blocks until the user decides, but exec runs its own event loop, so the store and the page can
// change meanwhile; the caller has to check its state again afterwards. Closing the dialog by
// Escape counts as no.
bool askByDialog(QWidget* parent, const std::string& title, const std::string& text) {
  QDialog dialog(parent);
  dialog.setObjectName("remove-dialog");
  dialog.setWindowTitle(QString::fromStdString(title));
  auto* column = new QVBoxLayout(&dialog);
  QLabel* heading = detail::heading(title, &dialog);
  column->addWidget(heading);
  auto* said = new QLabel(QString::fromStdString(text), &dialog);
  said->setWordWrap(true);
  column->addWidget(said);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("remove-automation-no");
  QPushButton* yes = buttons->addButton("Remove", QDialogButtonBox::AcceptRole);
  yes->setObjectName("remove-automation-yes");
  yes->setProperty("filled", true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

AutomationDetail::AutomationDetail(AppStore& store, std::string entity, std::string automation,
                                   Actions actions, AutomationsPageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entity(std::move(entity)),
      _automation(std::move(automation)),
      _actions(std::move(actions)),
      _options(std::move(options)) {
  // Settled once, before anything else uses it: the follower below, redraw, runsSection and runRow
  // all read the process from here.
  _options.ui.process = detail::sourceOf(_store, _options.ui);
  setObjectName("automation-detail-root");
  detail::markAnsweringScreen(this);
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  // Made last, because its callbacks lead to follow and redraw, which need _outer and the process
  // source in place.
  _follows = std::make_unique<FollowsProcess>(
      _store, _options.ui.process, [this](ProcessView& process) { follow(process); },
      [this] { redraw(); });
}

// The follower goes first: were the watch cancelled before it, a late callback could still call
// follow and start a new watch on a page that is being destroyed.
AutomationDetail::~AutomationDetail() {
  _follows.reset();
  _runsWatch.cancel();
}

// Starts over for this process: the old watch, its runs and its key are dropped first, so runs of
// an earlier workflow never mix with the new ones. When the automation is gone all three stay
// empty.
void AutomationDetail::follow(ProcessView& process) {
  _runsWatch.cancel();
  _runs.reset();
  _followKey.reset();
  const Entity* entity = _store.model().entity(_entity);
  const Automation* automation = entity != nullptr ? entity->automation(_automation) : nullptr;
  if (automation == nullptr) return;
  // Set before the watch starts. The watch's callback calls redraw, which compares this key; with
  // the key still empty it would call follow again from inside follow.
  _followKey = FollowKey{automation->id, process.workflowIdOf(*automation)};
  // An empty list, not an unset one, so a first report without runs counts as no change and causes
  // no redraw.
  _runs = Runs{};
  _runsWatch = process.watchAutomationRuns(*automation, [this](const Runs& runs) {
    // Redrawing rebuilds every widget of the page, so a report equal to the last one is dropped.
    const bool changed = !_runs || *_runs != runs;
    _runs = runs;
    if (changed) redraw();
  });
}

// Looks the entity and the automation up by name each time and keeps no pointer between calls,
// since the model may have changed. Then it renews the watch if needed and draws.
void AutomationDetail::redraw() {
  const Entity* entity = _store.model().entity(_entity);
  const Automation* automation = entity != nullptr ? entity->automation(_automation) : nullptr;
  // A missing entity ends here as well, because the automation is then null too.
  if (automation == nullptr) {
    QWidget* next = new QWidget(this);
    auto* column = new QVBoxLayout(next);
    column->addWidget(detail::emptyPageText("automation-gone", "This automation is gone.", next));
    detail::replaceContent(_outer, _content, next);
    return;
  }
  // Without a process the page is still drawn from the model; only the runs are replaced by a line
  // saying that automations are not running.
  if (ProcessView* process = _options.ui.process->current()) {
    // An unset _followKey differs from any key, so a page that follows nothing yet starts to do so
    // here.
    const FollowKey key{automation->id, process->workflowIdOf(*automation)};
    // Picks up the workflow once the process has registered it, and a new
    // one after the automation changed.
    if (_followKey != key) follow(*process);
  }
  draw(*entity, *automation);
}

// Builds a whole new page beside the old one and swaps them at the end. The references into the
// model are used only while building; callbacks that run later capture names and ids instead.
void AutomationDetail::draw(const Entity& entity, const Automation& automation) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const AppModel& model = _store.model();
  QWidget* next = new QWidget(this);
  next->setStyleSheet(detail::screenStyle(scheme));
  auto* outer = new QVBoxLayout(next);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(
      detail::cardList("automation-detail", next, [&](QWidget* list, QVBoxLayout* cards) {
        cards->setContentsMargins(24, 12, 24, 24);
        cards->setSpacing(10);
        cards->addWidget(top(entity, automation, list));
        if (automation.paused) {
          QLabel* off =
              detail::mutedLine("Off: it starts nothing new. Runs already going finish.", list);
          off->setObjectName("detail-paused");
          cards->addWidget(off);
        }

        QLabel* what = detail::heading("What it does", list);
        what->setContentsMargins(0, 8, 0, 0);
        cards->addWidget(what);
        auto* flow = new QWidget(list);
        flow->setObjectName("what-it-does");
        auto* boxes = new QVBoxLayout(flow);
        boxes->setContentsMargins(0, 0, 0, 0);
        boxes->setSpacing(0);
        boxes->addWidget(whatBox(detail::LineIcon::Bolt, "STARTS",
                                 detail::sentence(triggerPhrases(model, entity, automation),
                                                  detail::mediumBody(*this), flow),
                                 {}, flow));
        // Without steps one placeholder box stands in for them, and the loop below does not run.
        if (automation.steps.empty()) {
          boxes->addWidget(whatLink({}, flow));
          boxes->addWidget(whatBox(detail::LineIcon::Circle, "NO STEPS YET",
                                   detail::mutedLine("It runs and does nothing.", flow), {}, flow));
        }
        for (std::size_t i = 0; i < automation.steps.size(); ++i) {
          const AutomationStep& step = automation.steps[i];
          // The link above a step depends on the step before it. With the steps Ask, Update the
          // link above the second says "if you approve", the one above the first nothing; i > 0
          // keeps the index from going below zero.
          const bool afterAsk = i > 0 && automation.steps[i - 1].action == StepAction::Ask;
          boxes->addWidget(whatLink(afterAsk ? "if you approve" : "", flow));
          const std::vector<Phrase> phrases = stepPhrases(model, entity, step);
          // A step without phrases gets no content widget, and whatBox shows just its title and
          // note.
          QWidget* content = phrases.empty()
                                 ? nullptr
                                 : detail::sentence(phrases, detail::mediumBody(*this), flow);
          const std::string title =
              std::to_string(i + 1) + " \u00b7 " +
              QString::fromStdString(stepTitle(model, entity, step)).toUpper().toStdString();
          boxes->addWidget(
              whatBox(detail::stepIcon(step.action), title, content, stepNote(entity, step), flow));
        }
        cards->addWidget(flow);

        QLabel* reads =
            detail::smallText("As it reads in the Outline", scheme.onSurfaceVariant, list);
        reads->setContentsMargins(0, 8, 0, 0);
        cards->addWidget(reads);
        std::string lines = automationLine(automation);
        // Each step goes on its own line, two blanks in, below the automation's line.
        for (const AutomationStep& step : automation.steps) lines += "\n  " + stepLine(model, step);
        auto* outline = new QLabel(QString::fromStdString(lines), list);
        outline->setObjectName("outline-lines");
        // As plain text the line breaks and indents stay, and a "<" in a line is shown rather than
        // read as a tag.
        outline->setTextFormat(Qt::PlainText);
        outline->setTextInteractionFlags(Qt::TextSelectableByMouse);
        outline->setFont(Ledger::mono(13));
        outline->setWordWrap(true);
        outline->setStyleSheet(QString("QLabel { background: %1; padding: 10px 12px; }")
                                   .arg(scheme.containerLow.name()));
        cards->addWidget(outline);

        cards->addWidget(runsSection(entity, automation, list));
      }));
  // Has to come before replaceContent, while _content is still the old page whose position is to
  // be read.
  detail::keepScroll(_content, next, "automation-detail");
  detail::replaceContent(_outer, _content, next);
}

QWidget* AutomationDetail::top(const Entity& entity, const Automation& automation,
                               QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* top = new QWidget(parent);
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // The callback is optional; unset, the button does nothing. The same holds for the two menu
  // actions that hand over to other pages.
  QPushButton* back = detail::textButton(
      "detail-back", "Automations",
      [leave = _actions.leave] {
        if (leave) leave();
      },
      top);
  back->setIcon(detail::lineIcon(detail::LineIcon::Back, scheme.primary));
  column->addWidget(back, 0, Qt::AlignLeft);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  QLabel* title = detail::heading(titleCase(automation.name), top);
  title->setObjectName("detail-title");
  // Scaled from the heading's own font, so a heading of 20 points becomes 26.
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.3);
  title->setFont(big);
  titleRow->addWidget(title);
  titleRow->addWidget(detail::chip(pluralLabel(entity), false, top), 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  texts->addWidget(detail::sentence(triggerPhrases(_store.model(), entity, automation),
                                    detail::largeBody(*this), top));
  row->addLayout(texts, 1);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(10);
  QLabel* state = detail::mutedLine(automation.paused ? "Off" : "On", top);
  state->setObjectName("detail-state");
  controls->addWidget(state, 0, Qt::AlignVCenter);
  auto* toggle = new detail::ToggleSwitch(top);
  toggle->setObjectName("detail-switch");
  // Set before the signal is connected: otherwise showing a switched-on automation would emit
  // toggled and write to the store in the middle of a draw.
  toggle->setChecked(!automation.paused);
  // The switch means "on" while the model stores "paused", hence the negation. The change can lead
  // to this page being destroyed, so `alive` is tested before any member is touched again.
  QObject::connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
    QPointer<AutomationDetail> alive(this);
    const BatchResult result = setPaused(_store, _entity, _automation, !on);
    if (!alive || !result.failedAt) return;
    say(refusalText(result));
    // The switch goes back to the model's state.
    redraw();
  });
  controls->addWidget(toggle, 0, Qt::AlignVCenter);

  auto* change =
      new QPushButton(detail::lineIcon(detail::LineIcon::DropDown, scheme.primary), "Change", top);
  change->setObjectName("change-automation");
  // Right to left puts the icon after the text, where a drop-down arrow belongs.
  change->setLayoutDirection(Qt::RightToLeft);
  // Hides the arrow Qt adds to a button with a menu, as the icon already shows one.
  change->setStyleSheet("QPushButton::menu-indicator { image: none; width: 0px; }");
  auto* menu = new QMenu(change);
  menu->setObjectName("change-menu");
  QAction* ask = menu->addAction(detail::lineIcon(detail::LineIcon::Robot, scheme.onSurface),
                                 "Ask the agent to change it");
  ask->setObjectName("change-ask");
  // Hands over an unfinished sentence for the user to complete, such as "Change the automation
  // order.remind so that ".
  connect(ask, &QAction::triggered, this, [this] {
    if (_actions.askAgent) {
      _actions.askAgent("Change the automation " + _entity + "." + _automation + " so that ");
    }
  });
  QAction* outline = menu->addAction("Edit in Outline");
  outline->setObjectName("change-outline");
  connect(outline, &QAction::triggered, this, [this] {
    if (_actions.editInOutline) _actions.editInOutline(_entity, _automation);
  });
  menu->addSeparator();
  QAction* remove =
      menu->addAction(detail::lineIcon(detail::LineIcon::Delete, scheme.error), "Remove");
  remove->setObjectName("remove-automation");
  connect(remove, &QAction::triggered, this, [this] {
    // Queued, because remove may open a dialog with its own event loop and then leave the page;
    // run directly, that would happen while the menu that sent the signal is still at work.
    QPointer<AutomationDetail> alive(this);
    // After the menu has closed.
    QMetaObject::invokeMethod(
        this,
        [alive] {
          if (alive) alive->remove();
        },
        Qt::QueuedConnection);
  });
  change->setMenu(menu);
  controls->addWidget(change, 0, Qt::AlignVCenter);
  row->addLayout(controls);
  row->setAlignment(controls, Qt::AlignTop);
  column->addLayout(row);
  return top;
}

QWidget* AutomationDetail::runsSection(const Entity& entity, const Automation& automation,
                                       QWidget* parent) {
  // A local copy, empty when nothing is followed. The pointers gathered in `open` and `ended` lead
  // into it, so it must not change before the rows are built.
  const Runs runs = _runs.value_or(Runs{});
  std::size_t waiting = 0;
  std::size_t failed = 0;
  // Counts over all runs, whatever the filter, so the numbers on the buttons stay the same when
  // another one is chosen. A run is never both waiting and failed, since a waiting one is open.
  for (const RunSummary& run : runs) {
    waiting += runIsWaiting(run) ? 1 : 0;
    failed += run.status == stenza::WorkflowStatus::failed ? 1 : 0;
  }
  auto* section = new QWidget(parent);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->addWidget(detail::heading("Runs", section));
  head->addSpacing(12);
  auto* group = new QButtonGroup(section);
  group->setExclusive(true);
  struct Segment {
    const char* key;
    std::string text;
    Filter filter;
  };
  const Segment segments[] = {
      {"runs-all", "All " + std::to_string(runs.size()), Filter::All},
      {"runs-waiting", "Waiting " + std::to_string(waiting), Filter::Waiting},
      {"runs-failed", "Could not finish " + std::to_string(failed), Filter::Failed},
  };
  auto* segmentRow = new QHBoxLayout;
  segmentRow->setSpacing(0);
  for (const Segment& segment : segments) {
    auto* button = new QPushButton(QString::fromStdString(segment.text), section);
    button->setObjectName(segment.key);
    button->setCheckable(true);
    button->setProperty("segment", true);
    // The buttons are new at each draw; the choice lives in _filter and is put back here.
    button->setChecked(_filter == segment.filter);
    group->addButton(button);
    // Listens to clicked, which setChecked does not send, so restoring the choice above triggers
    // nothing. The call is queued because setFilter redraws the page and replaces the very button
    // whose click is being handled.
    connect(button, &QPushButton::clicked, this, [this, filter = segment.filter] {
      QPointer<AutomationDetail> alive(this);
      QMetaObject::invokeMethod(
          this,
          [alive, filter] {
            if (alive) alive->setFilter(filter);
          },
          Qt::QueuedConnection);
    });
    segmentRow->addWidget(button);
  }
  head->addLayout(segmentRow);
  head->addStretch(1);
  column->addLayout(head);

  // The runs are split in two lists, each in the order in which the runs came; open ones are shown
  // first.
  std::vector<const RunSummary*> open;
  std::vector<const RunSummary*> ended;
  for (const RunSummary& run : runs) {
    const bool shown = _filter == Filter::All ||
                       (_filter == Filter::Waiting && runIsWaiting(run)) ||
                       (_filter == Filter::Failed && run.status == stenza::WorkflowStatus::failed);
    if (!shown) continue;
    (runIsOpen(run) ? open : ended).push_back(&run);
  }
  // Checked apart from the runs, as _runs can still hold what an earlier process reported.
  const bool running = _options.ui.process->current() != nullptr;
  if (!running || (open.empty() && ended.empty())) {
    // Three reasons for an empty list: no process, no run at all, or runs that the filter leaves
    // out. With two completed runs the filter "Waiting" gives "None."
    const std::string text = !running       ? "Automations are not running."
                             : runs.empty() ? "It has not run yet."
                                            : "None.";
    QLabel* empty = detail::mutedLine(text, section);
    empty->setObjectName("runs-empty");
    column->addWidget(empty);
    return section;
  }
  for (const RunSummary* run : open) column->addWidget(runRow(entity, automation, *run, section));
  if (!ended.empty()) {
    // "EARLIER" makes sense only with open runs above it; alone, the ended ones are simply "RUNS".
    QLabel* label = detail::spacedLabel(open.empty() ? "RUNS" : "EARLIER", section);
    label->setObjectName("runs-label");
    label->setContentsMargins(0, 8, 0, 0);
    column->addWidget(label);
    // The limit applies to ended runs only, so every open run stays reachable. The count on the
    // button is not limited and can be higher than the number of rows.
    for (std::size_t i = 0; i < ended.size() && i < kMaxEnded; ++i) {
      column->addWidget(runRow(entity, automation, *ended[i], section));
    }
  }
  return section;
}

QWidget* AutomationDetail::runRow(const Entity& entity, const Automation& automation,
                                  const RunSummary& run, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const base::WallTime now = _store.app().clock().now();
  // A zone given in the options wins over the system's.
  const LocalTimeZone& zone =
      _options.ui.zone != nullptr ? *_options.ui.zone : LocalTimeZone::system();
  ProcessView* process = _options.ui.process->current();
  // Kept in a local for the whole method, because the question and the answer used below are
  // pointers into it. Without a process there are none.
  const Questions questions =
      process != nullptr ? process->asksOf(automation, run.id) : Questions{};
  const Message* question = openQuestion(questions);
  auto when = [&](base::WallTime time) { return whenText(time, now, zone); };

  std::string status;
  QColor color = scheme.onSurfaceVariant;
  // If the run is parked on several waits, the first alone decides the status text and whether the
  // answer buttons appear.
  const ParkedWait* first = run.parked.empty() ? nullptr : &run.parked.front();
  using stenza::WorkflowStatus;
  // The order of the cases matters: ended runs are sorted out first, whatever they are still
  // parked on, then runs without a wait, then waits that need no answer, and last the two kinds of
  // question.
  if (run.status == WorkflowStatus::completed) {
    // Falls back to the start when no end time is recorded.
    const base::WallTime at = run.completedAt.value_or(run.startedAt);
    const Message* answer = lastAnswer(questions);
    if (answer == nullptr) {
      status = "Done \u00b7 " + when(at);
    } else {
      const auto approved = answer->data.find("approved");
      const bool yes =
          approved != answer->data.end() && approved->is_boolean() && approved->get<bool>();
      const std::string by = _store.messaging().senderName(answer->sender);
      status = yes ? "Done \u00b7 approved by " + by + " \u00b7 " + when(at)
                   : "Refused by " + by + " \u00b7 " + when(at);
    }
  } else if (run.status == WorkflowStatus::failed) {
    status = "Could not finish";
    // The message is optional: with "timeout" the row reads "Could not finish: timeout" and the
    // time.
    if (run.errorMessage) status += ": " + *run.errorMessage;
    status += " \u00b7 " + when(run.completedAt.value_or(run.startedAt));
    color = scheme.error;
  } else if (run.status == WorkflowStatus::cancelled) {
    status = "Stopped";
  } else if (first == nullptr) {
    status = "Running";
  } else if (!waitsForAnswer(*first)) {
    status = first->until ? "Waiting until " + when(*first->until) : "Waiting";
  } else if (byEmail(automation, *first)) {
    // "them" stands in both when there is no open question and when the question holds no address
    // as text.
    status = "Waiting for a reply from " +
             (question != nullptr ? textOr(question->data, "email", "them") : "them") + " \u00b7 " +
             when(first->since);
  } else {
    status = "Waiting for you \u00b7 " + when(first->since);
    // The primary colour is used for this case alone, as it is the one where the user has
    // something to do.
    color = scheme.primary;
  }

  // Without a record id the title is a dash and the row cannot be clicked.
  const std::optional<std::int64_t> record = runRecordId(run);
  auto* row = new detail::ClickCard(parent);
  row->setObjectName(QString::fromStdString("run " + run.id));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);
  const std::string titleText = record ? recordTitle(_store, entity.name, *record) : "\u2014";
  auto* title = new QLabel(row);
  title->setObjectName("run-title");
  title->setTextFormat(Qt::PlainText);
  // Comes before the text is measured: semi-bold letters are wider, and measuring with the normal
  // weight would let the end of a long title be cut off without dots.
  detail::semiBold(title);
  title->setFixedWidth(kTitleWidth);
  title->setText(title->fontMetrics().elidedText(QString::fromStdString(titleText), Qt::ElideRight,
                                                 kTitleWidth));
  // The whole title, as the label may show only a part of it.
  title->setToolTip(QString::fromStdString(titleText));
  layout->addWidget(title);
  auto* said = new QLabel(QString::fromStdString(status), row);
  said->setObjectName("run-status");
  said->setTextFormat(Qt::PlainText);
  detail::colour(said, color);
  said->setMinimumWidth(40);
  // Ignored keeps a long error message from forcing the row wider than the page; the minimum of 40
  // keeps the label from vanishing. The tool tip holds the full text when it is cut.
  said->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  said->setToolTip(said->text());
  layout->addWidget(said, 1);
  // Needs an open question to answer, and an open run, since an ended one may still list its wait.
  // A question sent by email gets the buttons too.
  if (first != nullptr && waitsForAnswer(*first) && question != nullptr && runIsOpen(run)) {
    auto* actions = new AskActions(_store, *question, _options.ui, row);
    actions->setObjectName(QString::fromStdString("decide " + run.id));
    layout->addWidget(actions);
  }
  if (record) {
    // Everything is captured by value: the click comes long after `entity` and `run`, which are
    // references, may have gone.
    row->onClick([open = _actions.openRecord, entity = entity.name, id = *record] {
      if (open) open(entity, id);
    });
  } else {
    row->setCursor(Qt::ArrowCursor);
  }
  return row;
}

// Also redraws when the same filter is chosen again, which changes nothing but the widgets.
void AutomationDetail::setFilter(Filter filter) {
  _filter = filter;
  redraw();
}

// Asks, applies, tells the store and leaves, in that order. Each of these steps can run other code
// that hides or destroys the page, so its state is checked again after each.
void AutomationDetail::remove() {
  const std::string title = "Remove " + titleCase(_automation) + "?";
  QPointer<AutomationDetail> alive(this);
  // A confirm callback in the options takes the place of the built-in dialog; both get the same
  // title and text.
  const bool yes = _options.confirm ? _options.confirm(title, kRemoveText)
                                    : askByDialog(this, title, kRemoveText);
  // A yes given after the page was closed or hidden is dropped, and nothing is removed.
  if (!yes || !alive || !isVisible()) return;
  BatchResult result;
  try {
    result = _store.app().applyAll(
        {opCall(OpId::Remove, base::Json{{"name", _entity + "." + _automation}})});
  } catch (const std::exception& error) {
    // An exception is turned into a failed result with its first entry marked, so that the check
    // further down reports it just like an operation that was refused.
    result.results = {OpResult::failure(OpError("failed", error.what()))};
    result.failedAt = 0;
  }
  // Called after a failure as well. It may cause a redraw or the end of this page, hence the check
  // that follows.
  _store.changed();
  if (!alive) return;
  if (result.failedAt) {
    // The automation stays: the page stays with it and says why.
    say(refusalText(result));
    return;
  }
  // Leaves only if the page is still on view; if the change has already led elsewhere, a second
  // move would take the user away from there.
  if (isVisible() && _actions.leave) _actions.leave();
}

// Does nothing without a message callback or with an empty text, so callers need not check either.
void AutomationDetail::say(const std::string& text) {
  if (_options.ui.message && !text.empty()) _options.ui.message(text);
}

}  // namespace corvanta
