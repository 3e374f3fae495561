// The rail of questions and notices beside an entity's list.

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "automation_parts.h"
#include "corvanta_app/automation_ui.h"
#include "corvanta_app/theme.h"
#include "outcome_text.h"

namespace corvanta {
namespace {

// Applies to the whole inbox before it is filtered by entity: if 3 of the 40 items read belong to
// this entity, the rail has 3, and items past the limit are not looked for.
constexpr std::int64_t kRailInboxLimit = 40;

// The visible text is in capitals, so a separate spoken form in ordinary case is set as the
// accessible name.
QLabel* railLabel(const QString& text, const QString& spoken, const ColorScheme& scheme,
                  QWidget* parent) {
  auto* label = new QLabel(text, parent);
  const TextStyle style = Ledger::label(scheme);
  label->setFont(style.font);
  label->setStyleSheet(QString("color: %1;").arg(style.color.name()));
  label->setAccessibleName(spoken);
  return label;
}

}  // namespace

AsksRail::AsksRail(AppStore& store, std::string entity, std::function<void(std::int64_t)> open,
                   AutomationUiOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entity(std::move(entity)),
      _open(std::move(open)),
      _options(std::move(options)) {
  // Resolved once here; askBox() hands these options on to the answer controls of each question.
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("asks-rail");
  detail::markAnsweringScreen(this);
  setFixedWidth(kWidth);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(_scroll);
  // Each store change rebuilds the whole rail; nothing is patched in place.
  _listener = _store.listen([this] { redraw(); });
  redraw();
}

// The listener captures this rail, so it has to be removed before the rail is gone.
AsksRail::~AsksRail() { _store.unlisten(_listener); }

// Keeps the items of one entity that also name a record, in inbox order. askBox() and noticeRow()
// rely on this: they read the entity and the record of an item without checking them.
std::vector<InboxItem> AsksRail::items(AppStore& store, const std::string& entity) {
  std::vector<InboxItem> out;
  for (InboxItem& item : store.messaging().inbox(kRailInboxLimit)) {
    if (item.entity == entity && item.record) out.push_back(std::move(item));
  }
  return out;
}

// Uses the same filter as redraw(), so a caller can learn whether there is anything to show
// without building a rail.
bool AsksRail::has(AppStore& store, const std::string& entity) {
  return !items(store, entity).empty();
}

// Marks the message as read, then opens its record if a handler was given. Both steps run inside
// guarded(), so an exception from the first skips the second.
void AsksRail::openItem(const InboxItem& item) {
  detail::guarded(_options, [&] {
    detail::markRead(_store, item.message.id);
    if (item.record && _open) _open(*item.record);
  });
}

void AsksRail::redraw() {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  std::vector<const InboxItem*> questions, notices;
  // The two lists above hold pointers into this vector, so it must stay unchanged until the boxes
  // are built.
  const std::vector<InboxItem> found = items(_store, _entity);
  for (const InboxItem& item : found) {
    (item.message.messageKind() == MessageKind::Ask ? questions : notices).push_back(&item);
  }
  // Only notices are cut, to the first ones in inbox order; questions are waiting for an answer
  // and all those found are shown.
  if (notices.size() > kMaxNotices) notices.resize(kMaxNotices);
  auto* content = new QWidget;
  content->setObjectName("rail-content");
  // Without this the widget would not paint the palette's window colour set below.
  content->setAutoFillBackground(true);
  QPalette palette = content->palette();
  palette.setColor(QPalette::Window, scheme.containerLow);
  content->setPalette(palette);
  content->setStyleSheet(detail::screenStyle(scheme));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  if (!questions.empty()) {
    column->addWidget(railLabel("WAITING FOR YOU", "Waiting for you", scheme, content));
    for (const InboxItem* item : questions) column->addWidget(askBox(*item, content));
  }
  if (!notices.empty()) {
    column->addWidget(railLabel("FROM AUTOMATIONS", "From automations", scheme, content));
    for (const InboxItem* item : notices) column->addWidget(noticeRow(*item, content));
  }
  column->addStretch(1);
  // setWidget() deletes the widget it replaces at once. Taking the old content out first leaves
  // its removal to clearLater(), which matters when a redraw starts from a click inside that
  // content. On the first redraw there is none and the pointer is null.
  QWidget* old = _scroll->takeWidget();
  detail::clearLater(old);
  _scroll->setWidget(content);
  _content = content;
}

QWidget* AsksRail::askBox(const InboxItem& item, QWidget* parent) {
  const bool unread = item.deliveryState() == DeliveryState::Unread;
  auto* box = new QFrame(parent);
  const QString key = QString::fromStdString("rail ask " + item.message.id);
  box->setObjectName(key);
  box->setProperty("railBox", true);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 8, 10, 8);
  const std::string title = recordTitle(_store, *item.entity, *item.record);
  // The click handler copies the item, because the vector it came from ends with redraw().
  auto* head = new detail::ClickLabel(
      QString::fromStdString(
          detail::joinedTexts({senderText(_store, item.message), title}, detail::kPartJoin)),
      [this, item] { openItem(item); }, box);
  head->setObjectName("rail-head");
  head->setProperty("role", "muted");
  detail::markUnread(head, true);
  head->setWordWrap(false);
  column->addWidget(head);
  auto* body = new QLabel(QString::fromStdString(item.message.body), box);
  body->setObjectName("rail-body");
  // The message body is shown literally, without reading any markup in it.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  detail::markUnread(body, unread);
  column->addWidget(body);
  column->addWidget(new AskActions(_store, item.message, _options, box));
  return box;
}

QWidget* AsksRail::noticeRow(const InboxItem& item, QWidget* parent) {
  const bool unread = item.deliveryState() == DeliveryState::Unread;
  auto* notice = new QFrame(parent);
  const QString key = QString::fromStdString("rail notice " + item.message.id);
  notice->setObjectName(key);
  notice->setProperty("railNotice", true);
  auto* row = new QHBoxLayout(notice);
  row->setContentsMargins(0, 4, 0, 6);
  auto* text = new QVBoxLayout;
  auto* body = new detail::ClickLabel(
      QString::fromStdString(item.message.body), [this, item] { openItem(item); }, notice);
  body->setObjectName("rail-body");
  body->setWordWrap(true);
  detail::markUnread(body, unread);
  text->addWidget(body);
  // The time is worded relative to the store's clock, in the zone from the options or else the
  // system's. It is fixed when the row is built and changes only with the next redraw.
  const std::string when =
      whenText(item.message.ts, _store.app().clock().now(),
               _options.zone != nullptr ? *_options.zone : LocalTimeZone::system());
  QLabel* muted = detail::mutedLine(
      detail::joinedTexts(
          {senderText(_store, item.message), recordTitle(_store, *item.entity, *item.record), when},
          detail::kPartJoin),
      notice);
  muted->setObjectName("rail-from");
  muted->setWordWrap(true);
  text->addWidget(muted);
  row->addLayout(text, 1);
  row->addWidget(detail::dismissButton(
                     "dismiss " + item.message.id,
                     [this, id = item.message.id] {
                       // Needs only the message id, which the handler holds as its own copy.
                       detail::guarded(_options, [this, &id] { detail::dismiss(_store, id); });
                     },
                     notice),
                 0, Qt::AlignTop);
  return notice;
}

}  // namespace corvanta
