/*
 * Shows the Home page as a flow of cards, one per summary of the model and one per saved view
 * marked for Home. Showing the page starts listening to the store, and a changed content stamp
 * leads to a rebuild, which copies the wanted cards into an ask and has a read slot answer it. The
 * arriving answer is stored together with its ask, since the two are matched by position, and the
 * layout step then makes fresh widgets from both. Switching a card between chart and table repeats
 * only that layout step, without a new read.
 */
#include "corvanta_app/home_page.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "cell_parts.h"
#include "corvanta_app/charts.h"
#include "corvanta_app/theme.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/outline/line_writers.h"
#include "flow_layout.h"
#include "home_reads.h"
#include "line_icons.h"
#include "list_board.h"
#include "page_parts.h"
#include "read_slot.h"

namespace corvanta {
namespace {

using detail::qText;

constexpr int kMargin = 24;
constexpr int kGap = 16;
// Upper limits for the two card widths; fitCards goes below them when the page has less room.
constexpr int kNarrowCard = 250;
constexpr int kWideCard = 520;
constexpr const char* kNothingOnHome =
    "Nothing on Home yet. Ask the agent for a figure, a chart or a list, e.g. \"revenue by "
    "month\" or \"open jobs on Home\".";

std::string lowered(const std::string& text) { return detail::lowerText(text); }

QLabel* muted(const std::string& text, const char* key, QWidget* parent) {
  auto* label = new QLabel(qText(text), parent);
  label->setObjectName(key);
  label->setProperty("role", "muted");
  return label;
}

QToolButton* iconButton(detail::LineIcon icon, const std::string& tip, const char* key,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(key);
  button->setAutoRaise(true);
  button->setIcon(detail::lineIcon(icon, Ledger::schemeOf(*parent).onSurfaceVariant));
  button->setToolTip(qText(tip));
  // The button carries an icon and no text, so the tip also serves as the name a screen reader
  // speaks.
  button->setAccessibleName(qText(tip));
  return button;
}

// What a card shows: its header, then the content under it.
struct CardParts {
  std::string key;
  std::string title;
  std::string subtitle;
  // Both empty: no open button.
  std::string openTip;
  std::function<void()> open;
  // Set for a grouped summary that can switch: whether it shows the table.
  std::optional<bool> table;
  std::function<void()> toggle;
  std::string toggleKey;
  // Whether the card is a narrow one (a figure).
  bool narrow = false;
};

// Builds the header only. The card's layout is the vertical column, so callers add their content
// through card->layout() and it lands under the header.
QFrame* cardFrame(const CardParts& parts, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(qText(parts.key));
  // Read back by fitCards to choose the card's width.
  card->setProperty("narrow", parts.narrow);
  // Without this a child widget leaves its background unpainted, and the Window colour set below
  // would not appear.
  card->setAutoFillBackground(true);
  QPalette palette = card->palette();
  palette.setColor(QPalette::Window, Ledger::schemeOf(*parent).containerLow);
  card->setPalette(palette);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(4);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new detail::ElidedLabel(qText(parts.title), card);
  title->setObjectName("card-title");
  QFont titleFont = title->font();
  titleFont.setPointSizeF(12);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  texts->addWidget(title);
  auto* subtitle = new detail::ElidedLabel(qText(parts.subtitle), card);
  subtitle->setObjectName("card-subtitle");
  subtitle->setProperty("role", "muted");
  subtitle->setToolTip(qText(parts.subtitle));
  texts->addWidget(subtitle);
  head->addLayout(texts, 1);
  // Tests whether the optional is set, not its value: a card now showing its chart holds false and
  // still needs the button.
  if (parts.table) {
    // Icon and tip name what a click leads to, so a card showing its table offers the chart.
    auto* toggle = iconButton(*parts.table ? detail::LineIcon::BarChart : detail::LineIcon::Table,
                              *parts.table ? "Show the chart" : "Show as a table", "", card);
    toggle->setObjectName(qText(parts.toggleKey));
    // With the card as context object the connection ends when the card is deleted, as happens
    // after each new layout.
    QObject::connect(toggle, &QToolButton::clicked, card, parts.toggle);
    head->addWidget(toggle, 0, Qt::AlignTop);
  }
  if (parts.open) {
    auto* open = iconButton(detail::LineIcon::OpenOut, parts.openTip, "card-open", card);
    QObject::connect(open, &QToolButton::clicked, card, parts.open);
    head->addWidget(open, 0, Qt::AlignTop);
  }
  column->addLayout(head);
  return card;
}

QWidget* failure(const std::string& what, QWidget* parent) {
  auto* label = new QLabel(qText("Cannot be shown: " + what), parent);
  label->setObjectName("card-failure");
  label->setWordWrap(true);
  label->setProperty("role", "error");
  return label;
}

QWidget* figure(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(qText(text), parent);
  label->setObjectName("summary-figure");
  QFont font = label->font();
  font.setPointSizeF(26);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

// One line per group: the label at the start, the value at the end, a
// hairline under each.
QWidget* groupTable(const SummaryResult& result, const std::optional<std::string>& currency,
                    QWidget* parent) {
  auto* table = new QWidget(parent);
  table->setObjectName("group-table");
  auto* column = new QVBoxLayout(table);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QColor hairline = Ledger::schemeOf(*parent).outlineVariant;
  for (const SummaryGroup& group : result.groups) {
    auto* line = new QFrame(table);
    line->setStyleSheet(
        QString("QFrame { border: none; border-bottom: 0.5px solid %1; }").arg(hairline.name()));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 5, 0, 5);
    row->addWidget(new detail::ElidedLabel(qText(group.label), line), 1);
    auto* value = new QLabel(qText(result.format(group.value, currency)), line);
    row->addWidget(value, 0, Qt::AlignRight);
    column->addWidget(line);
  }
  return table;
}

QWidget* chartOf(const SummaryResult& result, const std::optional<std::string>& currency,
                 QWidget* parent) {
  // Bars serve every remaining kind, including a grouped summary whose chart is Number.
  switch (result.summary.chart.id()) {
    case ChartKind::Line:
      return new LineChart(result, currency, parent);
    case ChartKind::Pie:
      return new PartsBar(result, currency, parent);
    default:
      return new Bars(result, currency, parent);
  }
}

// The cards of the model: its summaries and the views marked for Home,
// copied for the read.
detail::HomeAsk homeAsk(const AppModel& model) {
  detail::HomeAsk ask;
  ask.summaries = model.summaries;
  for (const Entity& entity : model.entities) {
    for (const SavedView& view : entity.views) {
      if (view.home) ask.views.push_back({entity, view});
    }
  }
  return ask;
}

// Every card of the ask failing with the read's failure.
detail::HomeAnswer failedAnswer(const detail::HomeAsk& ask, const std::string& message) {
  detail::HomeAnswer answer;
  answer.summaries.resize(ask.summaries.size(), detail::SummaryAnswer{std::nullopt, message});
  answer.views.resize(ask.views.size(), detail::ViewAnswer{{}, 0, message});
  return answer;
}

// A card whose data has not come yet: its title and a quiet "…".
QFrame* waitingCard(const CardParts& parts, QWidget* parent) {
  QFrame* card = cardFrame(parts, parent);
  card->layout()->addWidget(muted("…", "card-waiting", card));
  return card;
}

}  // namespace

// Joins measure, entity, grouping and filter with dots, leaving out what is unset. A Sum over
// amount on jobs, grouped by the month of due, reads "Sum of amount · jobs · by month of due".
std::string describe(const SummaryResult& result) {
  const Summary& summary = result.summary;
  std::string measure = "Count";
  // Without an expression the measure stays "Count", whatever function the summary names.
  if (summary.exprText) {
    std::string word = "Count";
    switch (summary.fn.id()) {
      case SummaryFn::Sum:
        word = "Sum";
        break;
      case SummaryFn::Avg:
        word = "Average";
        break;
      case SummaryFn::Min:
        word = "Lowest";
        break;
      case SummaryFn::Max:
        word = "Highest";
        break;
      default:
        break;
    }
    measure = word + " of " + *summary.exprText;
  }
  std::string text = measure + " · " + lowered(detail::shownPlural(result.entity));
  if (summary.groupBy) {
    // A grouping whose field id the entity no longer resolves is left out of the text instead of
    // failing.
    if (const Field* field = result.entity.fieldById(*summary.groupBy)) {
      text += summary.period ? " · by " + std::string(summary.period->text()) + " of " + field->name
                             : " · by " + field->name;
    }
  }
  if (summary.filterText) text += " · where " + *summary.filterText;
  return text;
}

// Sets up only the lasting parts: title, rule, scroll area and the optional inbox. The cards wait
// for the first show event, so building the page reads no records.
HomePage::HomePage(AppStore& store, std::function<void(const std::string&)> select,
                   OpenEntityRecord open, HomePageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _select(std::move(select)),
      _open(std::move(open)),
      _options(std::move(options)) {
  setObjectName("home-page");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* title = new QLabel("Home", this);
  title->setProperty("role", "headline");
  title->setContentsMargins(kMargin, 18, kMargin, 10);
  outer->addWidget(title);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  outer->addWidget(rule);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  _column = new QVBoxLayout(inner);
  _column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  _column->setSpacing(kGap);
  if (_options.inbox) {
    // The factory may answer null, in which case the page simply has no inbox.
    if (QWidget* inbox = _options.inbox(_store, _open, inner)) {
      inbox->setObjectName(inbox->objectName().isEmpty() ? "home-inbox" : inbox->objectName());
      _column->addWidget(inbox);
    }
  }
  // This stretch must remain the column's last item, because showCards inserts the cards just
  // before it.
  _column->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
}

HomePage::~HomePage() {
  // The listener captures this page, so it must not outlive it.
  if (_listener) _store.unlisten(*_listener);
}

void HomePage::toggle(const std::string& summary) {
  // erase answers how many names it removed; 0 means the summary was not in the set, so it goes
  // in. The set lives on the page and not on the card, so the choice survives new layouts and
  // rebuilds.
  if (!_tables.erase(summary)) _tables.insert(summary);
  layOut();
}

void HomePage::rebuild() {
  ++_builds;
  // Taken before the read starts, so a change that comes during the read leaves the stamps
  // different and the next notification rebuilds again.
  _builtAt = _store.contentStamp();
  // Shared and constant: the read and both of its handlers hold the same ask, which keeps it alive
  // until the last of them is gone.
  auto asked = std::make_shared<const detail::HomeAsk>(homeAsk(_store.records().model()));
  if (_reads == nullptr) _reads = new detail::ReadSlot(_store, this);
  if (asked->summaries.empty() && asked->views.empty()) {
    // With no cards wanted, an answer still due from an earlier ask has no place on the page.
    _reads->cancel();
    _shownAsk = asked;
    // Dropping the old answer makes the next ask that has cards begin with waiting frames again.
    _shown.reset();
    return layOut();
  }
  // Nothing computed is shown yet: the cards' frames wait for their data.
  if (_shown == nullptr) {
    _shownAsk = asked;
    layOut();
  }
  // Ask and answer are replaced together, before the layout, so their positions always agree. A
  // failed read comes this way as well, as an answer in which each card carries the message.
  auto arrive = [this, asked](detail::HomeAnswer answer) {
    ++_answers;
    _shownAsk = asked;
    _shown = std::make_unique<detail::HomeAnswer>(std::move(answer));
    layOut();
  };
  _reads->ask<detail::HomeAnswer>(
      [asked](RecordReads records) { return detail::readHome(records, *asked); }, arrive,
      [arrive, asked](const std::string& message) { arrive(failedAnswer(*asked, message)); });
}

// Makes all cards anew from the shown ask and answer. Before the first rebuild there is no ask and
// nothing happens; with an ask but no answer each card is given a null answer and becomes a
// waiting frame.
void HomePage::layOut() {
  if (_shownAsk == nullptr) return;
  const detail::HomeAsk& ask = *_shownAsk;
  QWidget* parent = _column->parentWidget();
  if (ask.summaries.empty() && ask.views.empty()) {
    return showCards(detail::emptyPageText("home-empty", kNothingOnHome, parent));
  }
  const detail::HomeAnswer* answer = _shown.get();
  QWidget* cards = new QWidget(parent);
  cards->setObjectName("home-cards");
  auto* flow = new detail::FlowLayout(kGap, cards);
  const std::optional<std::string> currency = answer ? answer->currency : std::nullopt;
  for (std::size_t i = 0; i < ask.summaries.size(); ++i) {
    flow->addWidget(
        summaryCard(ask.summaries[i], answer ? &answer->summaries[i] : nullptr, currency, cards));
  }
  for (std::size_t i = 0; i < ask.views.size(); ++i) {
    flow->addWidget(viewCard(ask.views[i], answer ? &answer->views[i] : nullptr, cards));
  }
  showCards(cards);
}

void HomePage::showCards(QWidget* cards) {
  if (_cards != nullptr) {
    // Out of the tree at once (a card's own toggle may be running this),
    // deleted once that has returned.
    _column->removeWidget(_cards);
    _cards->setParent(nullptr);
    _cards->deleteLater();
  }
  _cards = cards;
  // The last item is the stretch. With an inbox the column holds inbox and stretch, count is 2,
  // and the cards go in at 1, between them.
  _column->insertWidget(_column->count() - 1, cards);
  // New cards have no fixed width yet, and a resize event need not follow to give them one.
  fitCards();
}

// The answer's state picks the form: null gives a waiting frame, one without a result gives the
// failure text, and a result gives a figure, a note that there is nothing yet, a table or a chart.
QWidget* HomePage::summaryCard(const Summary& summary, const detail::SummaryAnswer* answer,
                               const std::optional<std::string>& currency, QWidget* parent) {
  CardParts parts;
  parts.key = "summary " + summary.name;
  parts.title = titleCase(summary.name);
  parts.narrow = summary.chart == ChartKind::Number;
  if (answer == nullptr) return waitingCard(parts, parent);
  if (!answer->result) {
    // There is no result to describe here, so the subtitle comes from the summary alone.
    parts.subtitle = measureText(summary);
    QFrame* card = cardFrame(parts, parent);
    card->layout()->addWidget(failure(answer->why, card));
    return card;
  }
  const SummaryResult& result = *answer->result;
  const bool grouped = summary.groupBy.has_value();
  // True for a summary that is a table by definition, or one the reader has switched. Only the
  // second kind gets a toggle below, as the first has no chart to go back to.
  const bool table = summary.chart == ChartKind::Table || _tables.contains(summary.name);
  parts.subtitle = describe(result);
  // Copied for the click handler, which runs long after this call and should not depend on the
  // answer still being there.
  const std::string entity = result.entity.name;
  parts.openTip = "Open " + lowered(detail::shownPlural(result.entity));
  parts.open = [this, entity] { _select(entity); };
  if (grouped && summary.chart != ChartKind::Table) {
    parts.table = table;
    parts.toggleKey = "summary-toggle " + summary.name;
    parts.toggle = [this, name = summary.name] { toggle(name); };
  }
  QFrame* card = cardFrame(parts, parent);
  QWidget* content = nullptr;
  if (!grouped) {
    content = figure(result.format(result.value, currency), card);
  } else if (result.groups.empty()) {
    content =
        muted("No " + lowered(detail::shownPlural(result.entity)) + " yet", "card-none", card);
  } else if (table) {
    content = groupTable(result, currency, card);
  } else {
    content = chartOf(result, currency, card);
  }
  card->layout()->addWidget(content);
  return card;
}

// Follows the same order as summaryCard: waiting, failed, empty, then filled. A filled card has
// one clickable line per record and, when there are more records than the card may list, a button
// to the full view.
QWidget* HomePage::viewCard(const detail::ViewOf& asked, const detail::ViewAnswer* answer,
                            QWidget* parent) {
  const Entity& entity = asked.entity;
  const SavedView& view = asked.view;
  CardParts parts;
  parts.key = "view-card " + entity.name + "/" + view.name;
  parts.title = titleCase(view.name);
  if (answer == nullptr) return waitingCard(parts, parent);
  if (answer->why) {
    parts.subtitle = detail::shownPlural(entity);
    QFrame* card = cardFrame(parts, parent);
    card->layout()->addWidget(failure(*answer->why, card));
    return card;
  }
  const std::int64_t count = answer->count;
  // Only a count of exactly 1 takes the singular; 0 takes the plural.
  const std::string noun = count == 1 ? detail::shownLabel(entity) : detail::shownPlural(entity);
  parts.subtitle = detail::numberText(count) + " " + lowered(noun);
  if (view.filterText) parts.subtitle += " · where " + *view.filterText;
  // Entity and view joined by a slash form the section given to _select, both by the header button
  // and by the "All" button.
  const std::string section = entity.name + "/" + view.name;
  parts.openTip = "Open the " + lowered(titleCase(view.name)) + " view";
  parts.open = [this, section] { _select(section); };
  QFrame* card = cardFrame(parts, parent);
  // Holds because cardFrame gives each card a QVBoxLayout. The plain QLayout type has no addWidget
  // that takes a stretch and an alignment, which the button at the end needs.
  auto* column = static_cast<QVBoxLayout*>(card->layout());
  if (answer->lines.empty()) {
    column->addWidget(muted("None right now", "view-none", card));
    return card;
  }
  // Null for an entity without states; the chip is then given its status with no flow.
  const StatusFlow* flow = entity.states ? &*entity.states : nullptr;
  for (const detail::ViewLine& shown : answer->lines) {
    auto* line = new detail::ClickCard(card);
    line->setProperty("card", false);
    line->setObjectName(qText("view-line " + std::to_string(shown.id)));
    // Name and id are captured by value, since the line stays clickable after the loop and this
    // call have ended.
    line->onClick([this, name = entity.name, id = shown.id] { _open(name, id); });
    auto* items = new QHBoxLayout(line);
    items->setContentsMargins(0, 3, 0, 3);
    items->setSpacing(8);
    items->addWidget(new QLabel(qText(shown.title), line));
    auto* facts = new detail::ElidedLabel(qText(shown.facts), line);
    facts->setProperty("role", "muted");
    items->addWidget(facts, 1);
    if (shown.status) items->addWidget(new StatusChip(*shown.status, flow, line));
    column->addWidget(line);
  }
  // count is the view's total, not the number of lines listed, so the button appears only when the
  // total exceeds the card's limit.
  if (count > detail::kHomeViewLines) {
    auto* all = new QPushButton(qText("All " + detail::numberText(count)), card);
    all->setObjectName("view-all");
    all->setFlat(true);
    QObject::connect(all, &QPushButton::clicked, card, [this, section] { _select(section); });
    column->addWidget(all, 0, Qt::AlignLeft);
  }
  return card;
}

void HomePage::fitCards() {
  if (_cards == nullptr) return;
  // The page's margins are taken off both sides, and a very narrow page gives 0 and not a negative
  // width. At a width of 400 the room is 352: a wide card shrinks to 352 and a narrow one keeps
  // 250.
  const int room = std::max(0, width() - 2 * kMargin);
  // Direct children only: QLabel is itself a QFrame, so a search through the whole tree would also
  // fix the widths of labels inside the cards.
  for (QFrame* card : _cards->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
    const int wanted = card->property("narrow").toBool() ? kNarrowCard : kWideCard;
    card->setFixedWidth(std::min(room, wanted));
  }
}

void HomePage::onStore() {
  // A notification that moved neither the data nor the model changes
  // nothing shown.
  if (!isVisible() || _builtAt == _store.contentStamp()) return;
  rebuild();
}

void HomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can repeat without the listener having been dropped in between, so the check
  // prevents a second registration.
  if (!_listener) _listener = _store.listen([this] { onStore(); });
  if (_builtAt != _store.contentStamp()) rebuild();
}

void HomePage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, as when the window is minimised, and keeps
  // the listener. When the application hides the page, it stops listening until the next show.
  if (!event->spontaneous() && _listener) {
    _store.unlisten(*_listener);
    _listener.reset();
  }
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitCards();
}

// Installs a factory for the Home page and hands back the other pages unchanged. The factory keeps
// its own options and copies them into each page it makes.
ShellPages withHomePage(ShellPages pages, HomePageOptions options) {
  pages.home = [options = std::move(options)](AppStore& store, ShellActions& actions) {
    // Both handlers hold the shell's actions by reference and are kept by the page, so the actions
    // must outlive it.
    auto select = [&actions](const std::string& section) { actions.select(section); };
    auto open = [&actions](const std::string& entity, std::int64_t id) {
      actions.openRecord(entity, id);
    };
    return static_cast<QWidget*>(new HomePage(store, select, open, options));
  };
  return pages;
}

}  // namespace corvanta
