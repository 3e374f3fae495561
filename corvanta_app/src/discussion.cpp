// The record discussion block: its drawing, the note row and marking read.

#include "corvanta_app/discussion.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "automation_parts.h"
#include "base/log.h"
#include "base/text_walk.h"
#include "corvanta_app/out_status.h"
#include "corvanta_app/theme.h"
#include "line_icons.h"
#include "outcome_text.h"

namespace corvanta {
namespace {

constexpr std::int64_t kUndoneAsks = 200;
constexpr int kNoteLines = 5;
constexpr int kEntryIconSize = 16;
// The separators of a line's look: between its parts, and between the
// fields of a part (control characters, which no shown text holds).
constexpr const char* kLookPart = "\x1e";
constexpr const char* kLookField = "\x1f";
constexpr const char* kEmptyText =
    "Nothing said yet. Notes you add, and what automations say and ask about this record, "
    "show here.";

const LocalTimeZone& discussionZone(const AutomationUiOptions& options) {
  return options.zone != nullptr ? *options.zone : LocalTimeZone::system();
}

QString discussionText(const std::string& text) { return QString::fromStdString(text); }

// A plain-text label in the colour, small when asked.
QLabel* colouredText(const std::string& key, const std::string& text, const QColor& color,
                     bool small, QWidget* parent) {
  auto* label = new QLabel(discussionText(text), parent);
  label->setObjectName(discussionText(key));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QString("color: %1;%2").arg(color.name(), small ? " font-size: 9pt;" : ""));
  return label;
}

QLabel* semiBoldText(const std::string& key, const std::string& text, QWidget* parent) {
  auto* label = new QLabel(discussionText(text), parent);
  label->setObjectName(discussionText(key));
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

detail::LineIcon messageIcon(const Message& message) {
  switch (message.messageKind()) {
    case MessageKind::Ask: {
      const bool mailed = message.data.is_object() && message.data.contains("email");
      return mailed ? detail::LineIcon::MailForward : detail::LineIcon::Question;
    }
    case MessageKind::Notice:
      return detail::LineIcon::Bell;
    case MessageKind::Out:
      return detail::LineIcon::MailOut;
    case MessageKind::In:
      return detail::LineIcon::MailRead;
    default:
      return detail::LineIcon::Speech;
  }
}

struct RunLook {
  detail::LineIcon icon;
  QColor color;
};

RunLook runLook(const RunSummary& run, const ColorScheme& scheme) {
  switch (run.status) {
    case stenza::WorkflowStatus::completed:
      return {detail::LineIcon::CheckCircle, scheme.primary};
    case stenza::WorkflowStatus::failed:
      return {detail::LineIcon::Error, scheme.error};
    case stenza::WorkflowStatus::cancelled:
      return {detail::LineIcon::Block, scheme.onSurfaceVariant};
    default:
      break;
  }
  if (run.parked.empty()) return {detail::LineIcon::Play, scheme.primary};
  return {detail::LineIcon::Hourglass, scheme.tertiary};
}

// The note's text field: one line that grows to five; Return posts,
// Shift+Return starts a new line.
class NoteField final : public QPlainTextEdit {
 public:
  NoteField(std::function<void()> submit, QWidget* parent)
      : QPlainTextEdit(parent), _submit(std::move(submit)) {
    setObjectName("note-field");
    setPlaceholderText("Add a note");
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { fit(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fit(); });
    fit();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
      if (_submit) _submit();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fit();
  }

 private:
  // As high as its lines, at most five; more scroll.
  void fit() {
    const int lines = std::clamp(static_cast<int>(document()->size().height()), 1, kNoteLines);
    const QMargins margins = contentsMargins();
    const int height = lines * fontMetrics().lineSpacing() +
                       static_cast<int>(2 * document()->documentMargin()) + margins.top() +
                       margins.bottom() + 2 * frameWidth();
    if (height != this->height()) setFixedHeight(height);
  }

  std::function<void()> _submit;
};

// What one message shows, as one text to compare.
std::string messageLookPart(const Message& message, const std::string& sender, base::WallTime now,
                            const LocalTimeZone& zone) {
  return message.id + kLookField + message.kind + kLookField + sender + kLookField +
         whenText(message.ts, now, zone) + kLookField + message.body + kLookField +
         message.data.dump();
}

}  // namespace

struct RecordDiscussion::RunLine {
  detail::LineIcon icon{};
  QColor iconColor;
  std::string name;
  std::string state;
  QColor stateColor;
  std::string started;
  std::string look;
};

RecordDiscussion::RecordDiscussion(AppStore& store, std::string entity, std::int64_t record,
                                   AutomationUiOptions options, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entity(std::move(entity)),
      _record(record),
      _options(std::move(options)) {
  _options.process = detail::sourceOf(_store, _options);
  setObjectName("record-discussion");
  // Answer controls are drawn anew with the block: an answer on its way
  // is remembered here.
  detail::markAnsweringScreen(this);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  setStyleSheet(detail::screenStyle(scheme) +
                QString(" QPlainTextEdit#note-field { border: 1px solid %1; border-radius: 2px; "
                        "padding: 2px 4px; background: transparent; } "
                        "QPlainTextEdit#note-field:focus { border: 2px solid %2; }")
                    .arg(scheme.outline.name(), scheme.amber.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(12);
  QLabel* title = detail::heading("Discussion", this);
  title->setObjectName("discussion-title");
  column->addWidget(title);
  _entries = new QWidget(this);
  _lines = new QVBoxLayout(_entries);
  _lines->setContentsMargins(0, 0, 0, 0);
  _lines->setSpacing(10);
  _empty = detail::mutedLine(kEmptyText, _entries);
  _empty->setObjectName("discussion-empty");
  _empty->setWordWrap(true);
  _lines->addWidget(_empty);
  column->addWidget(_entries);
  auto* noteRow = new QHBoxLayout;
  noteRow->setSpacing(8);
  _note = new NoteField([this] { post(); }, this);
  noteRow->addWidget(_note, 1, Qt::AlignTop);
  _post = new QPushButton("Post", this);
  _post->setObjectName("note-post");
  _post->setProperty("tonal", true);
  connect(_post, &QPushButton::clicked, this, [this] { post(); });
  noteRow->addWidget(_post, 0, Qt::AlignTop);
  column->addLayout(noteRow);
  // Room the page gives beyond what the block needs stays below the note
  // row.
  column->addStretch(1);
  connect(_note, &QPlainTextEdit::textChanged, this, [this] { enablePost(); });
  enablePost();
  _follows = std::make_unique<FollowsProcess>(
      _store, _options.process, [this](ProcessView& process) { follow(process); },
      [this] { redraw(); });
  readLater();
}

RecordDiscussion::~RecordDiscussion() = default;

void RecordDiscussion::setRecord(std::string entity, std::int64_t record) {
  _entity = std::move(entity);
  _record = record;
  _seen = 0;
  _runs.reset();
  _reasons.clear();
  _watch.cancel();
  if (ProcessView* process = _options.process->current()) follow(*process);
  redraw();
  readLater();
}

void RecordDiscussion::drawSoon() {
  // The first update of a turn of the loop is drawn at once, so the frame
  // drawn next shows it; those that follow in the same turn (a chain's run
  // lists, the store's notices) are drawn together, once, on the next
  // turn. A block closed meanwhile takes the timer with it.
  if (_drawnThisTurn) {
    _drawPending = true;
    return;
  }
  if (_readWanted) {
    _readWanted = false;
    read();
  }
  draw();
  _drawnThisTurn = true;
  QTimer::singleShot(0, this, [this] {
    _drawnThisTurn = false;
    if (!_drawPending) return;
    _drawPending = false;
    drawSoon();
  });
}

void RecordDiscussion::follow(ProcessView& process) {
  _runs.reset();
  _watch = process.watchRuns(_entity, _record, [this](const Runs& runs) {
    _runs = runs;
    askWhyFailed(runs);
    drawSoon();
  });
}

void RecordDiscussion::askWhyFailed(const Runs& runs) {
  // Reasons are kept for the runs the list still holds, and asked once
  // for each failed one.
  std::erase_if(_reasons, [&](const auto& reason) {
    return std::none_of(runs.begin(), runs.end(),
                        [&](const RunSummary& run) { return run.id == reason.first; });
  });
  ProcessView* process = _options.process->current();
  if (process == nullptr) return;
  for (const RunSummary& run : runs) {
    if (run.status != stenza::WorkflowStatus::failed || _reasons.contains(run.id)) continue;
    _reasons[run.id] = std::nullopt;
    QPointer<RecordDiscussion> self(this);
    process->whyFailed(run.id, [self, id = run.id](std::optional<std::string> reason) {
      if (self.isNull() || !reason) return;
      const auto waiting = self->_reasons.find(id);
      if (waiting == self->_reasons.end()) return;
      waiting->second = std::move(reason);
      self->drawSoon();
    });
  }
}

void RecordDiscussion::redraw() {
  _readWanted = true;
  drawSoon();
}

void RecordDiscussion::read() {
  Messaging& messaging = _store.messaging();
  std::vector<Message> thread;
  std::vector<InboxItem> asks;
  std::unordered_map<std::string, OutboxItem> out;
  try {
    thread = messaging.discussion(_entity, _record);
    asks = messaging.inbox(kUndoneAsks, "ask", false);
    if (!thread.empty()) out = messaging.outOfThread(thread.front().thread);
  } catch (const std::exception& error) {
    // The record or its entity went; the page leaves it, and what was
    // drawn stays until then.
    base::logger("corvanta.app")->warn("discussion of {} #{}: {}", _entity, _record, error.what());
    return;
  }
  _thread = std::move(thread);
  _asks = std::move(asks);
  // The drawings until the next reading show these, however many there are.
  _facts.clear();
  for (const Message& message : _thread) {
    const auto copy = out.find(message.id);
    _facts[message.id] =
        MessageFacts{messaging.senderName(message.sender),
                     copy != out.end() ? std::optional<OutboxItem>(copy->second) : std::nullopt};
  }
  if (_thread.size() != _seen) {
    _seen = _thread.size();
    readLater();
  }
}

void RecordDiscussion::draw() {
  if (_entries == nullptr) return;
  ++_drawings;
  ProcessView* process = _options.process->current();
  std::function<std::optional<std::string>(const std::string&)> automationOf;
  if (process != nullptr) {
    automationOf = [process](const std::string& id) { return process->automationOf(id); };
  }
  const DiscussionShown shown =
      discussionOf(_thread, _asks, _runs ? &*_runs : nullptr, automationOf);
  std::map<std::string, DrawnEntry> kept;
  std::vector<QWidget*> order;
  for (const DiscussionEntry& entry : shown.entries) {
    DrawnEntry drawn;
    if (entry.run) {
      const RunLine line = runLine(*entry.run, *process);
      drawn =
          reuseOr("run " + entry.run->id, line.look, [&] { return runEntry(*entry.run, line); });
    } else {
      const Message& message = *entry.message;
      const auto answer = shown.answers.find(message.id);
      const Message* answered = answer != shown.answers.end() ? &answer->second : nullptr;
      const bool open = shown.open.contains(message.id);
      const std::string look = messageLook(message, answered, open, process != nullptr);
      drawn = reuseOr("message " + message.id, look,
                      [&] { return messageEntry(message, answered, open, _entries); });
    }
    order.push_back(drawn.widget);
    kept.insert_or_assign(drawn.key, std::move(drawn));
  }
  for (auto& [key, gone] : _drawn) detail::clearLater(gone.widget);
  _drawn = std::move(kept);
  _empty->setVisible(shown.entries.empty());
  placeInOrder(order);
}

RecordDiscussion::DrawnEntry RecordDiscussion::reuseOr(const std::string& key,
                                                       const std::string& look,
                                                       const std::function<QWidget*()>& build) {
  const auto found = _drawn.find(key);
  if (found != _drawn.end() && found->second.look == look) {
    DrawnEntry reused = std::move(found->second);
    _drawn.erase(found);
    return reused;
  }
  return {key, look, build()};
}

void RecordDiscussion::placeInOrder(const std::vector<QWidget*>& order) {
  if (order == _order) return;
  // Only the lines that came or moved change places in the layout: the
  // others keep their layout items, and with them the heights measured
  // for them, so a new run line costs its own measuring, not every line's.
  // (The lines that went left the layout with their parent.)
  std::optional<std::size_t> firstMoved;
  std::vector<QWidget*> fresh;
  for (std::size_t i = 0; i < order.size(); ++i) {
    QWidget* widget = order[i];
    const int place = int(i) + 1;
    const int at = _lines->indexOf(widget);
    if (at == place) continue;
    if (!firstMoved) firstMoved = i;
    if (at < 0) {
      fresh.push_back(widget);
    } else {
      _lines->removeWidget(widget);
    }
    _lines->insertWidget(place, widget);
  }
  // The block's children in the order shown, as a reader of the block (an
  // accessibility client, a test) walks them.
  for (std::size_t i = firstMoved.value_or(order.size()); i < order.size(); ++i) order[i]->raise();
  showFresh(fresh);
  _order = order;
}

void RecordDiscussion::showFresh(const std::vector<QWidget*>& fresh) {
  // Shown at once, not on the next turn of the loop, so the block's height
  // is right in the frame drawn next. Each widget shown measures every line
  // again; several are shown together behind the hidden list, which is
  // measured once when it shows again. A list holding the focus keeps it:
  // its lines are shown one by one.
  if (!_entries->isVisible() || fresh.empty()) return;
  const bool together = fresh.size() > 1 && !_entries->isAncestorOf(QApplication::focusWidget());
  if (together) _entries->hide();
  for (QWidget* widget : fresh) widget->show();
  if (together) _entries->show();
}

const RecordDiscussion::MessageFacts& RecordDiscussion::factsOf(const Message& message) {
  const auto found = _facts.find(message.id);
  if (found != _facts.end()) return found->second;
  Messaging& messaging = _store.messaging();
  return _facts[message.id] =
             MessageFacts{messaging.senderName(message.sender), messaging.outOf(message.id)};
}

std::string RecordDiscussion::messageLook(const Message& message, const Message* answer, bool open,
                                          bool answerable) {
  // Everything a message line shows, as one text: the message and its
  // answer as stored, their senders' names and times as shown, the e-mail
  // copy's status line, and whether its question takes an answer now and
  // with which fields.
  const base::WallTime now = _store.app().clock().now();
  const LocalTimeZone& zone = discussionZone(_options);
  const MessageFacts& facts = factsOf(message);
  std::string look = messageLookPart(message, facts.sender, now, zone);
  if (answer != nullptr) {
    look += kLookPart;
    look += messageLookPart(*answer, factsOf(*answer).sender, now, zone);
  }
  // An open question's answer controls follow the model's fields.
  look += std::string(kLookPart) +
          (open ? "open " + std::to_string(_store.contentStamp().model) : std::string());
  look += std::string(kLookPart) + (answerable ? "answerable" : "");
  if (facts.out) {
    look += kLookPart + facts.out->state + kLookField + outStatusText(*facts.out, now, zone);
  }
  return look;
}

QWidget* RecordDiscussion::messageEntry(const Message& message, const Message* answer, bool open,
                                        QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const base::WallTime now = _store.app().clock().now();
  const LocalTimeZone& zone = discussionZone(_options);
  const MessageFacts& facts = factsOf(message);
  auto* entry = new QFrame(parent);
  entry->setObjectName(discussionText("message " + message.id));
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(10);
  row->addWidget(
      detail::iconLabel(messageIcon(message), scheme.onSurfaceVariant, kEntryIconSize, entry), 0,
      Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  std::string sender = facts.sender;
  if (message.messageKind() == MessageKind::In) {
    const auto from = message.data.find("from");
    if (from != message.data.end() && from->is_string()) {
      sender = from->get<std::string>() + " replied";
    }
  }
  first->addWidget(semiBoldText("message-sender", sender, entry));
  QLabel* when = detail::mutedLine(whenText(message.ts, now, zone), entry);
  when->setObjectName("message-when");
  first->addWidget(when);
  first->addStretch(1);
  text->addLayout(first);
  auto* body = new QLabel(discussionText(message.body), entry);
  body->setObjectName("message-body");
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->addWidget(body);
  text->addWidget(new OutStatus(_store, message.id, facts.out, _options.zone, entry));
  if (answer != nullptr) {
    const auto flag = answer->data.is_object() ? answer->data.find("approved") : answer->data.end();
    const bool approved = flag != answer->data.end() && flag->is_boolean() && flag->get<bool>();
    text->addWidget(colouredText("message-answer",
                                 answer->body + " by " + factsOf(*answer).sender +
                                     detail::kPartJoin + whenText(answer->ts, now, zone),
                                 approved ? scheme.primary : scheme.error, true, entry));
  } else if (message.messageKind() == MessageKind::Ask && !open) {
    QLabel* closed = detail::mutedLine("No longer waiting", entry);
    closed->setObjectName("no-longer-waiting");
    text->addWidget(closed);
  }
  row->addLayout(text, 1);
  if (open) {
    row->addWidget(new AskActions(_store, message, answerForm(_store.model(), _entity, message),
                                  _options, entry),
                   0, Qt::AlignTop);
  }
  return entry;
}

RecordDiscussion::RunLine RecordDiscussion::runLine(const RunSummary& run, ProcessView& process) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  const base::WallTime now = _store.app().clock().now();
  const LocalTimeZone& zone = discussionZone(_options);
  const auto reason = _reasons.find(run.id);
  const bool failed = run.status == stenza::WorkflowStatus::failed;
  RunLine line;
  const RunLook look = runLook(run, scheme);
  line.icon = look.icon;
  line.iconColor = look.color;
  line.name = "Automation " + automationName(process.automationOf(run.definitionId));
  line.state =
      runStateText(run, reason != _reasons.end() ? reason->second : std::nullopt, now, zone);
  line.stateColor = failed ? scheme.error : scheme.onSurfaceVariant;
  line.started = "started " + whenText(run.startedAt, now, zone);
  line.look = std::to_string(static_cast<int>(line.icon)) + "|" +
              line.iconColor.name().toStdString() + "|" + line.name + "|" + line.state + "|" +
              line.stateColor.name().toStdString() + "|" + line.started;
  return line;
}

QWidget* RecordDiscussion::runEntry(const RunSummary& run, const RunLine& line) {
  auto* entry = new QFrame(_entries);
  entry->setObjectName(discussionText("run " + run.id));
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(10);
  row->addWidget(detail::iconLabel(line.icon, line.iconColor, kEntryIconSize, entry), 0,
                 Qt::AlignTop);
  row->addWidget(semiBoldText("run-name", line.name, entry), 0, Qt::AlignTop);
  row->addWidget(colouredText("run-state", line.state, line.stateColor, false, entry), 1,
                 Qt::AlignTop);
  QLabel* started = detail::mutedLine(line.started, entry);
  started->setObjectName("run-started");
  row->addWidget(started, 0, Qt::AlignTop);
  return entry;
}

void RecordDiscussion::enablePost() {
  const std::string text = _note->toPlainText().toStdString();
  _post->setEnabled(!base::trimUnicodeSpace(text).empty());
}

void RecordDiscussion::post() {
  const std::string text(base::trimUnicodeSpace(_note->toPlainText().toStdString()));
  if (text.empty()) return;
  Messaging& messaging = _store.messaging();
  PostOptions where;
  where.entity = _entity;
  where.record = _record;
  bool posted = false;
  detail::guarded(_options, [&] {
    messaging.post(text, "note", messaging.me(), where);
    posted = true;
  });
  if (!posted) return;
  _note->clear();
  detail::guarded(_options, [this] { _store.changed(); });
}

void RecordDiscussion::readLater() {
  if (_readPending) return;
  _readPending = true;
  // After the next frame; a block closed meanwhile takes the timer with it.
  QTimer::singleShot(0, this, [this] {
    _readPending = false;
    markRead();
  });
}

void RecordDiscussion::markRead() {
  if (!isVisible()) return;
  try {
    if (_store.messaging().markRecordRead(_entity, _record) > 0) _store.changed();
  } catch (const std::exception& error) {
    // A busy database: the messages stay unread, to be marked on the next
    // drawing that brings news.
    base::logger("corvanta.app")->warn("marking {} #{} read: {}", _entity, _record, error.what());
  }
}

void RecordDiscussion::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  readLater();
}

}  // namespace corvanta
