// The inbox block of the home page.

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <map>
#include <utility>

#include "automation_parts.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/out_status.h"
#include "corvanta_app/theme.h"
#include "nav_column.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta {
namespace {

// An upper bound on the items read for one drawing. The unread figure comes from a call of its own
// and is not counted from this list.
constexpr std::int64_t kInboxLimit = 40;
// One width for the lead of every notice, so that the texts start at the same place whether the
// lead holds the small dot or the wider bell.
constexpr int kLeadWidth = 18;

const LocalTimeZone& zoneOf(const AutomationUiOptions& options) {
  return options.zone != nullptr ? *options.zone : LocalTimeZone::system();
}

// "<sender> · <when>" of the message.
std::string fromLine(AppStore& store, const Message& message, const AutomationUiOptions& options) {
  return detail::joinedTexts({senderText(store, message),
                              whenText(message.ts, store.app().clock().now(), zoneOf(options))},
                             detail::kPartJoin);
}

// The title of the item's record, as read for the drawing.
std::string titleOf(const std::map<std::string, std::string>& titles, const InboxItem& item) {
  // The key has to be built just as redraw builds it: entity "order" with record 12 is found under
  // "order/12". An item without a record, or with one that was not read, gets an empty title.
  if (!item.entity || !item.record) return {};
  const auto found = titles.find(*item.entity + "/" + std::to_string(*item.record));
  return found != titles.end() ? found->second : std::string();
}

}  // namespace

AutomationInbox::AutomationInbox(AppStore& store,
                                 std::function<void(const std::string&, std::int64_t)> open,
                                 AutomationUiOptions options, QWidget* parent)
    : QWidget(parent), _store(store), _open(std::move(open)), _options(std::move(options)) {
  // The initialiser list has already set the store and the options used here. From this line on
  // the process source is set, which redraw relies on when it calls current() without a check.
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("automation-inbox");
  // The mark goes on the inbox itself and not on its content: each drawing replaces the content,
  // while the ids of answers under way are kept on the marked widget and have to outlive that.
  detail::markAnsweringScreen(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The listener only hears of later changes, hence the separate first redraw below.
  _listener = _store.listen([this] { redraw(); });
  redraw();
}

// The listener holds a bare `this`, so a store change after the inbox has gone would call into a
// destroyed widget. For the same reason the store must outlive the inbox.
AutomationInbox::~AutomationInbox() { _store.unlisten(_listener); }

// Marks the message read first and then opens its record. If the marking throws, guarded reports
// it and nothing is opened; an item about no record is only marked read.
void AutomationInbox::openItem(const InboxItem& item) {
  detail::guarded(_options, [&] {
    detail::markRead(_store, item.message.id);
    if (item.entity && item.record && _open) _open(*item.entity, *item.record);
  });
}

// What one drawing shows; a drawing that would show the same is skipped.
struct AutomationInbox::Shown {
  std::vector<InboxItem> items;
  // "<entity>/<id>" -> the record's title, for the items about a record.
  std::map<std::string, std::string> titles;
  std::int64_t unread = 0;
  std::optional<std::string> note;
  // Compared as a whole, although draw shows just the last entry.
  std::vector<std::string> problems;
  // The failed copies whose message still exists, with the message.
  std::vector<std::pair<OutboxItem, Message>> failed;
  // Not read by draw itself; it is here so that a process starting or stopping leads to a new
  // drawing.
  bool running = false;
  std::int64_t modelVersion = 0;
  // Today where the person is: the times shown depend on it.
  std::string today;

  // Decides whether a redraw may be skipped. A value that draw starts to use must be compared here
  // too, or a change in it alone leaves the old widgets standing.
  bool operator==(const Shown& other) const {
    auto sameItems = [&] {
      // Equal sizes are what make the index into the other list valid below. Items are compared by
      // position, so a changed order counts as a change.
      if (items.size() != other.items.size()) return false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const InboxItem& a = items[i];
        const InboxItem& b = other.items[i];
        if (a.message.id != b.message.id || a.message.hlc != b.message.hlc || a.state != b.state ||
            a.entity != b.entity || a.record != b.record) {
          return false;
        }
      }
      return true;
    };
    auto sameFailed = [&] {
      if (failed.size() != other.failed.size()) return false;
      for (std::size_t i = 0; i < failed.size(); ++i) {
        const OutboxItem& a = failed[i].first;
        const OutboxItem& b = other.failed[i].first;
        if (a.message != b.message || a.address != b.address || a.error != b.error ||
            failed[i].second.body != other.failed[i].second.body) {
          return false;
        }
      }
      return true;
    };
    // The plain values come first and && stops at the first difference, so the two loops run only
    // when all the rest is equal.
    return unread == other.unread && note == other.note && problems == other.problems &&
           running == other.running && modelVersion == other.modelVersion && today == other.today &&
           titles == other.titles && sameItems() && sameFailed();
  }
};

// Gathers all that a drawing needs into a fresh Shown and draws only when it differs from the last
// one. Drawing replaces every widget of the content, so skipping equal states keeps, for example,
// the keyboard focus where it is.
void AutomationInbox::redraw() {
  auto shown = std::make_unique<Shown>();
  Messaging& messaging = _store.messaging();
  shown->items = messaging.inbox(kInboxLimit);
  for (const InboxItem& item : shown->items) {
    if (!item.entity || !item.record) continue;
    const std::string key = *item.entity + "/" + std::to_string(*item.record);
    // Several items about one record cost a single title look-up: of three items about "order/12"
    // only the first reads it.
    if (!shown->titles.contains(key)) {
      shown->titles[key] = recordTitle(_store, *item.entity, *item.record);
    }
  }
  shown->unread = messaging.unreadCount();
  shown->note = _store.problem();
  // Asked for again at each redraw because there may be no process; the problems then stay empty.
  ProcessView* process = _options.process->current();
  shown->running = process != nullptr;
  if (process != nullptr) shown->problems = process->problems();
  for (OutboxItem& out : messaging.failedOut()) {
    // The message is fetched before `out` is moved from. A copy without its message is left out,
    // since draw needs the body.
    std::optional<Message> message = messaging.message(out.message);
    if (message) shown->failed.emplace_back(std::move(out), std::move(*message));
  }
  shown->modelVersion = _store.modelVersion();
  const base::CivilTime today = zoneOf(_options).toLocal(_store.app().clock().now());
  // Written without padding, as in "2031-3-5", which is enough because the text is only compared
  // for equality. It makes the first redraw after midnight draw again even when nothing else has
  // changed.
  shown->today = std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
                 std::to_string(today.day);
  if (_shown && *_shown == *shown) return;
  draw(*shown);
  // Kept only once draw has returned: if draw throws, the old state stays and the next redraw
  // tries again.
  _shown = std::move(shown);
}

void AutomationInbox::draw(const Shown& shown) {
  // The redraw may have been started by a click inside the old content, so that content is
  // detached now and deleted later. The pointer is reset at once because the early return below
  // would otherwise leave it on a widget about to be deleted.
  detail::clearLater(_content);
  _content = nullptr;
  // With nothing to tell, the whole block hides and takes no room on the page.
  const bool nothing =
      shown.items.empty() && !shown.note && shown.problems.empty() && shown.failed.empty();
  setVisible(!nothing);
  if (nothing) return;

  const ColorScheme& scheme = Ledger::schemeOf(*this);
  _content = new QWidget(this);
  _content->setStyleSheet(detail::screenStyle(scheme));
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (shown.note) {
    column->addWidget(detail::banner("automation-note", *shown.note, scheme.containerHighest,
                                     scheme.onSurface, _content));
  }
  if (!shown.problems.empty()) {
    column->addWidget(detail::banner("automation-problem",
                                     "An automation could not run: " + shown.problems.back(),
                                     scheme.errorContainer, scheme.onErrorContainer, _content));
  }
  if (!shown.failed.empty()) {
    column->addWidget(detail::heading("Not sent", _content));
    for (const auto& [out, message] : shown.failed) {
      auto* box = new QWidget(_content);
      box->setObjectName(QString::fromStdString("unsent " + message.id));
      auto* lines = new QVBoxLayout(box);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(2);
      auto* body = new QLabel(box);
      body->setTextFormat(Qt::PlainText);
      body->setText(
          detail::elidedLines(QString::fromStdString(message.body), body->font(), 560, 2));
      lines->addWidget(body);
      lines->addWidget(new OutStatus(_store, message.id, _options.zone, box));
      column->addWidget(box);
    }
  }
  if (!shown.items.empty()) {
    auto* head = new QHBoxLayout;
    head->addWidget(detail::heading("Inbox", _content));
    if (shown.unread >= 1) {
      QLabel* count = detail::makeCount(shown.unread, "new", _content);
      count->setObjectName("inbox-unread");
      head->addWidget(count);
    }
    head->addStretch(1);
    if (shown.unread > 0) {
      head->addWidget(detail::textButton(
          "inbox-mark-all", "Mark all read",
          [this] {
            detail::guarded(_options, [this] {
              // The write comes before changed(), so that listeners, this inbox among them, read
              // the new state. If it throws, changed() is not reached and guarded reports the
              // error.
              _store.messaging().markAllRead();
              _store.changed();
            });
          },
          _content));
    }
    column->addLayout(head);
  }
  // These point into shown.items, which stays untouched while draw runs. Whatever must last
  // longer, such as a click handler, takes its own copy of the item.
  std::vector<const InboxItem*> questions, notices;
  // Every kind other than Ask counts as a notice, and both groups keep the order of the inbox.
  for (const InboxItem& item : shown.items) {
    (item.message.messageKind() == MessageKind::Ask ? questions : notices).push_back(&item);
  }
  if (!questions.empty()) {
    column->addWidget(detail::heading("Waiting for you", _content));
    for (const InboxItem* item : questions) {
      column->addWidget(askCard(*item, titleOf(shown.titles, *item), _content));
    }
  }
  if (!notices.empty()) {
    column->addWidget(detail::heading("From automations", _content));
    for (const InboxItem* item : notices) column->addWidget(noticeRow(*item, _content));
  }
  layout()->addWidget(_content);
}

QWidget* AutomationInbox::askCard(const InboxItem& item, const std::string& title,
                                  QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const bool unread = item.deliveryState() == DeliveryState::Unread;
  auto* card = new QFrame(parent);
  card->setObjectName(QString::fromStdString("ask " + item.message.id));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 4, 0, 4);
  row->addWidget(detail::iconLabel(detail::LineIcon::Question, scheme.primary, 20, card), 0,
                 Qt::AlignTop);
  auto* text = new QVBoxLayout;
  auto* first = new QHBoxLayout;
  if (unread) first->addWidget(detail::unreadDot(card));
  auto* body = new QLabel(QString::fromStdString(item.message.body), card);
  body->setObjectName("ask-body");
  // The body is shown letter by letter; markup characters in it are not interpreted.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  detail::markUnread(body, unread);
  first->addWidget(body, 1);
  text->addLayout(first);
  auto* second = new QHBoxLayout;
  QLabel* from = detail::mutedLine(fromLine(_store, item.message, _options), card);
  from->setObjectName("ask-from");
  second->addWidget(from);
  if (item.entity && item.record) {
    // The handler copies the item, because the Shown it came from is replaced at a later redraw
    // while the button may still be running its click.
    second->addWidget(detail::textButton(
        "open " + item.message.id, title, [this, item] { openItem(item); }, card));
  }
  second->addStretch(1);
  text->addLayout(second);
  row->addLayout(text, 1);
  // Receives the options with the process source settled in the constructor, the same one redraw
  // asks for its problems.
  row->addWidget(
      new AskActions(_store, item.message, answerForm(_store.model(), item.entity, item.message),
                     _options, card),
      0, Qt::AlignTop);
  return card;
}

// Message and sender share one rich text label, so they flow and wrap together as a single
// paragraph and the whole of it can be clicked.
QWidget* AutomationInbox::noticeRow(const InboxItem& item, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const bool unread = item.deliveryState() == DeliveryState::Unread;
  auto* notice = new QFrame(parent);
  notice->setObjectName(QString::fromStdString("notice " + item.message.id));
  auto* row = new QHBoxLayout(notice);
  row->setContentsMargins(0, 2, 0, 2);
  auto* lead = new QWidget(notice);
  lead->setFixedWidth(kLeadWidth);
  auto* leadRow = new QHBoxLayout(lead);
  leadRow->setContentsMargins(0, 0, 0, 0);
  leadRow->addWidget(
      unread ? detail::unreadDot(lead)
             : detail::iconLabel(detail::LineIcon::Bell, scheme.onSurfaceVariant, 16, lead));
  row->addWidget(lead);
  const QString muted = QString::fromStdString(fromLine(_store, item.message, _options));
  auto* text = new detail::ClickLabel(
      QString(), [this, item] { openItem(item); }, notice);
  text->setObjectName("notice-text");
  // Must follow the construction, since ClickLabel sets plain text in its constructor.
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  // The first arg fills %1 with the weight; the second fills %2 to %4 in a single pass. A body
  // that itself contains "%4" therefore stays as it is, which chained single calls would not
  // ensure. Body and sender are escaped so that a "<" shows as a character and does not open a
  // tag.
  text->setText(QString("<span style=\"font-weight:%1\">%2</span>&nbsp;&nbsp;"
                        "<span style=\"color:%3; font-size:9pt\">%4</span>")
                    .arg(unread ? 600 : 400)
                    .arg(QString::fromStdString(item.message.body).toHtmlEscaped(),
                         scheme.onSurfaceVariant.name(), muted.toHtmlEscaped()));
  // Set apart from the text so that the name carries no markup.
  text->setAccessibleName(QString::fromStdString(item.message.body) + "  " + muted);
  row->addWidget(text, 1);
  row->addWidget(detail::dismissButton(
      "dismiss " + item.message.id,
      [this, id = item.message.id] {
        // The outer lambda owns a copy of the id; the inner one may refer to it because guarded
        // runs it before returning.
        detail::guarded(_options, [this, &id] { detail::dismiss(_store, id); });
      },
      notice));
  return notice;
}

}  // namespace corvanta
