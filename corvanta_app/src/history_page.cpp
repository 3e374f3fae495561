/*
 * Lists the app's turns, the latest first, as cards that open on a click and show the agent's
 * reply, the changes made and an undo button. rebuild() reads turns and journal afresh, groups the
 * entries by turn into HistoryCard values and replaces the whole content; buildCard() turns one
 * value into widgets. Store changes and clicks both lead to rebuild(), so widgets keep no state
 * and the open cards are remembered by id in _open. undo() asks first, then changes the history
 * and tells the store, which brings the page back to rebuild().
 */
#include "corvanta_app/history_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "base/text_walk.h"
#include "cell_parts.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/acp/acp_updates.h"
#include "corvanta_core/services/change_history.h"
#include "line_icons.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta {
namespace {

// Stands in for a turn id on the card of changes outside a turn, both in _open and in the card's
// object name.
constexpr const char* kOutside = "outside";
constexpr const char* kNewerFirst = "newer changes build on it: undo those first";
constexpr const char* kNothingYet =
    "Nothing yet. Each prompt to the agent and each outline edit shows here with what it "
    "changed.";
constexpr const char* kUndoText =
    "The app goes back to how it was before this turn. What it added moves to the archive, "
    "records entered since included; what it removed or changed comes back with its data. The "
    "undo shows here as a turn of its own and can be undone too.";
// The width titles and replies are cut at.
constexpr int kTextWidth = 640;

// None and blank text both come out empty, so callers need a single test.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(base::trimUnicodeSpace(*text)) : std::string();
}

}  // namespace

// What one card shows.
struct detail::HistoryCard {
  // None for the changes outside a turn.
  const Turn* turn = nullptr;
  // Points into the journal that rebuild() holds as a local, as `turn` points into its turns, so a
  // card's data is good only during that call.
  std::vector<const JournalEntry*> entries;
  std::optional<std::string> reply;
  // None: no undo button; empty: undo allowed; else why not.
  std::optional<std::string> undo;
};

namespace {

bool historyAskByMessageBox(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Question, detail::qText(title), detail::qText(text),
                  QMessageBox::NoButton, parent);
  box.addButton("Keep", QMessageBox::RejectRole);
  QPushButton* yes = box.addButton("Undo", QMessageBox::AcceptRole);
  yes->setProperty("filled", true);
  box.exec();
  // Closing the box without pressing "Undo" counts as no.
  return box.clickedButton() == yes;
}

std::string changesText(std::size_t count) {
  if (count == 0) return "no changes";
  return detail::countedText(std::int64_t(count), "change");
}

QLabel* mutedLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(detail::qText(text), parent);
  label->setProperty("role", "muted");
  return label;
}

}  // namespace

HistoryPage::HistoryPage(AppStore& store, ShellActions& actions, Platform& platform,
                         HistoryPageOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _actions(actions),
      _platform(platform),
      _options(std::move(options)) {
  setObjectName("history-page");
  // buildCard() looks for the agents' logs under this folder.
  if (_options.agentHome.empty()) _options.agentHome = AgentPlaces::current().root / "kavrik_home";
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(28, 22, 28, 16);
  _outer->setSpacing(14);
  _listener = _store.listen([this] { rebuild(); });
  // The listener only hears of later changes, so the first content is built directly.
  rebuild();
}

HistoryPage::~HistoryPage() {
  // The listener captures `this` and must not stay in the store after the page.
  if (_listener) _store.unlisten(*_listener);
}

void HistoryPage::toggle(const std::string& cardId) {
  // erase() returns 0 for a card that was not open, which is then opened.
  if (!_open.erase(cardId)) _open.insert(cardId);
  rebuild();
}

void HistoryPage::rebuild() {
  ChangeHistory& history = _store.app();
  std::vector<Turn> turns = history.turns();
  std::reverse(turns.begin(), turns.end());
  // Kept in a local that is not changed afterwards, since the groups and the cards hold pointers
  // to its entries.
  const std::vector<JournalEntry> journal = history.journal();
  std::map<std::string, std::vector<const JournalEntry*>> byTurn;
  std::vector<const JournalEntry*> loose;
  for (const JournalEntry& entry : journal) {
    if (entry.turn) {
      byTurn[*entry.turn].push_back(&entry);
    } else {
      loose.push_back(&entry);
    }
  }
  // The turn of the journal's last entry. It is none when the journal is empty or the last change
  // was made outside a turn, and then it equals no turn's id.
  const std::optional<std::string> newestTurn =
      journal.empty() ? std::nullopt : journal.back().turn;

  std::vector<detail::HistoryCard> cards;
  for (const Turn& turn : turns) {
    detail::HistoryCard card;
    card.turn = &turn;
    // For a turn without changes this yields an empty list.
    card.entries = byTurn[turn.id];
    // The reply is found by a key made from the turn's id, "chat:<id>:agent". Human turns are not
    // looked up.
    if (turn.actorKind() != ActorKind::Human) {
      if (auto reply = _store.messaging().messageByKey("chat:" + turn.id + ":agent")) {
        card.reply = reply->body;
      }
    }
    if (!card.entries.empty()) {
      // Only the turn that made the last change may be undone. If the last entry belongs to t2, t1
      // gets the "undo those first" reason, while t2 gets what whyNotUndo() says, or an empty text
      // when nothing stands against it. A turn without changes keeps none and so has no button.
      card.undo = newestTurn == turn.id ? history.whyNotUndo(turn.id).value_or("") : kNewerFirst;
    }
    cards.push_back(std::move(card));
  }
  // Changes outside a turn share one card at the end, without an undo button.
  if (!loose.empty())
    cards.push_back(detail::HistoryCard{nullptr, loose, std::nullopt, std::nullopt});

  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(
      detail::pageTitle("History", "history-count",
                        detail::numberText(std::int64_t(turns.size())) + " turns \u00b7 " +
                            detail::numberText(std::int64_t(journal.size())) + " changes",
                        content));
  if (cards.empty()) {
    column->addWidget(detail::emptyPageText("history-empty", kNothingYet, content), 1);
  } else {
    auto fill = [&](QWidget* list, QVBoxLayout* listLayout) {
      for (const detail::HistoryCard& card : cards) listLayout->addWidget(buildCard(card, list));
    };
    column->addWidget(detail::cardList("history-list", content, fill), 1);
  }
  detail::replaceContent(_outer, _list, content);
}

// `data` lives only as long as the rebuild() that calls this, so the click handlers below capture
// copies of the id and the path, not pointers.
QWidget* HistoryPage::buildCard(const detail::HistoryCard& data, QWidget* parent) {
  const Turn* turn = data.turn;
  const std::string id = turn != nullptr ? turn->id : kOutside;
  const bool open = _open.contains(id);
  const bool human = turn != nullptr && turn->actorKind() == ActorKind::Human;
  auto* card = new detail::ClickCard(parent);
  card->setObjectName(detail::qText("turn " + id));
  card->onClick([this, id] { toggle(id); });
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(6);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  auto* icon = new QLabel(card);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const detail::LineIcon kind = turn == nullptr ? detail::LineIcon::History
                                : human         ? detail::LineIcon::Pencil
                                                : detail::LineIcon::Robot;
  icon->setPixmap(detail::lineIcon(kind, scheme.onSurface, 18).pixmap(18, 18));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  std::string title;
  if (turn == nullptr) {
    title = "Changes outside a turn";
  } else if (const std::string prompt = trimmed(turn->prompt); !prompt.empty()) {
    title = prompt;
  } else {
    title = human ? "your edit" : "agent turn";
  }
  auto* titleLabel = new QLabel(card);
  titleLabel->setObjectName("turn-title");
  titleLabel->setWordWrap(true);
  // The visible title is cut to three lines; the accessible name keeps it whole.
  titleLabel->setText(detail::elidedLines(detail::qText(title), titleLabel->font(), kTextWidth, 3));
  titleLabel->setAccessibleName(detail::qText(title));
  card->setAccessibleName(detail::qText(title));
  texts->addWidget(titleLabel);
  std::vector<std::string> facts;
  if (turn != nullptr) {
    facts.push_back(turn->id);
    facts.push_back(when(turn->startedAt, _store.app().clock().now(), zone()));
    if (turn->model && !turn->model->empty()) facts.push_back(*turn->model);
  }
  facts.push_back(changesText(data.entries.size()));
  std::string subtitle;
  // The separator goes before each fact but the first: "a", "b" give "a · b".
  for (const std::string& fact : facts) subtitle += (subtitle.empty() ? "" : " \u00b7 ") + fact;
  auto* subtitleLabel = mutedLabel(subtitle, card);
  subtitleLabel->setObjectName("turn-facts");
  texts->addWidget(subtitleLabel);
  head->addLayout(texts, 1);
  // A turn without an end is marked as running. An ended one shows its stop text only when that is
  // something other than a normal end of turn.
  if (turn != nullptr && !turn->endedAt) {
    head->addWidget(detail::chip("running", true, card), 0, Qt::AlignTop);
  } else if (turn != nullptr && turn->stop &&
             enumFromText<TurnStop>(*turn->stop) != TurnStop::EndTurn) {
    head->addWidget(detail::chip(*turn->stop, false, card), 0, Qt::AlignTop);
  }
  layout->addLayout(head);

  auto* body = new QWidget(card);
  body->setObjectName("turn-body");
  // The body is built for closed cards too and merely hidden; a click changes _open and builds the
  // page anew.
  body->setVisible(open);
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(28, 4, 0, 0);
  lines->setSpacing(4);
  if (const std::string reply = trimmed(data.reply); !reply.empty()) {
    auto* row = new QHBoxLayout;
    auto* bubble = new QLabel(body);
    bubble->setPixmap(
        detail::lineIcon(detail::LineIcon::Speech, scheme.onSurfaceVariant).pixmap(16, 16));
    row->addWidget(bubble, 0, Qt::AlignTop);
    auto* replyLabel = new QLabel(body);
    replyLabel->setObjectName("turn-reply");
    replyLabel->setWordWrap(true);
    replyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    replyLabel->setText(
        detail::elidedLines(detail::qText(reply), replyLabel->font(), kTextWidth, 8));
    row->addWidget(replyLabel, 1);
    lines->addLayout(row);
  }
  if (data.entries.empty()) {
    lines->addWidget(mutedLabel(
        human ? "Nothing was applied." : "The agent changed nothing in this turn.", body));
  }
  const QFont mono = Ledger::mono(10);
  for (const JournalEntry* entry : data.entries) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* seq = mutedLabel("#" + std::to_string(entry->seq), body);
    // One width for the numbers makes the summaries start at the same x.
    seq->setFixedWidth(44);
    row->addWidget(seq, 0, Qt::AlignTop);
    auto* summary = new QLabel(detail::qText(opSummary(entry->op, entry->args)), body);
    summary->setObjectName(detail::qText("entry " + std::to_string(entry->seq)));
    summary->setFont(mono);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(summary, 1);
    // The actor is named only where the card does not tell it already: outside a turn, or when
    // someone other than the turn's actor made the change.
    if (turn == nullptr || entry->actor != turn->actor) {
      row->addWidget(mutedLabel(entry->actor, body), 0, Qt::AlignTop);
    }
    lines->addLayout(row);
  }
  auto* last = new QHBoxLayout;
  bool anyButton = false;
  if (turn != nullptr && turn->session) {
    const std::optional<std::filesystem::path> log =
        agentLogPath(_options.agentHome, *turn->session);
    std::error_code error;
    // With the error code a path that cannot be examined counts as no file instead of throwing,
    // and the card simply has no log button.
    if (log && std::filesystem::is_regular_file(*log, error)) {
      // Hides the outer `open`, which says whether the card is open.
      auto* open = new QPushButton("Open agent log", body);
      open->setObjectName(detail::qText("agent-log " + id));
      open->setIcon(detail::lineIcon(detail::LineIcon::Document, scheme.onSurface));
      const std::string path = log->string();
      QObject::connect(open, &QPushButton::clicked, this,
                       [this, path] { _platform.openFile(path); });
      last->addWidget(open);
      anyButton = true;
    }
  }
  last->addStretch(1);
  // None leaves the button out. A reason disables it and becomes its tooltip; an empty text
  // enables it.
  if (turn != nullptr && data.undo) {
    auto* undoButton = new QPushButton(detail::qText("Undo " + id), body);
    undoButton->setObjectName(detail::qText("undo " + id));
    undoButton->setIcon(detail::lineIcon(detail::LineIcon::Back, scheme.onSurface));
    undoButton->setEnabled(data.undo->empty());
    if (!data.undo->empty()) undoButton->setToolTip(detail::qText(*data.undo));
    QObject::connect(undoButton, &QPushButton::clicked, this, [this, id] { undo(id); });
    last->addWidget(undoButton);
    anyButton = true;
  }
  if (anyButton) {
    lines->addLayout(last);
  } else {
    // A layout that was not added to another one has no owner, so it is deleted here, its stretch
    // with it.
    delete last;
  }
  layout->addWidget(body);
  return card;
}

void HistoryPage::undo(const std::string& turnId) {
  const std::string title = "Undo " + turnId + "?";
  QPointer<HistoryPage> alive(this);
  const bool yes = _options.confirm ? _options.confirm(title, kUndoText)
                                    : historyAskByMessageBox(this, title, kUndoText);
  // Time passes while the question is open, so a yes counts only if the page is still there and
  // visible.
  if (!yes || !alive || !isVisible()) return;
  ChangeHistory& history = _store.app();
  const OpResult result = history.undoTurn(turnId);
  // Called whatever the result was. It runs this page's listener, which replaces the cards, and
  // other listeners that may close the page, so `alive` is tested once more before the message.
  _store.changed();
  if (!alive) return;
  // Shows the result's own text, so a refused undo is reported in the same way as a done one.
  _actions.showMessage(detail::withNotes(result.text, result.notes));
}

const LocalTimeZone& HistoryPage::zone() const {
  // Without a zone in the options, times are shown in the system's.
  return _options.zone != nullptr ? *_options.zone : LocalTimeZone::system();
}

ShellPages withHistoryPage(ShellPages pages, Platform& platform, HistoryPageOptions options) {
  // The factory keeps a reference to `platform`, which must outlive it and the pages it makes. The
  // options are held as a copy and copied again for each page, so it can be called more than once.
  pages.history = [&platform, options = std::move(options)](AppStore& store,
                                                            ShellActions& actions) -> QWidget* {
    return new HistoryPage(store, actions, platform, options);
  };
  return pages;
}

}  // namespace corvanta
