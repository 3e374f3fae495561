/*
 * Shows one agent conversation and turns clicks and keys into calls on AgentChat, which holds the
 * conversation's state. The constructor builds the fixed widgets once, and redraw() then sets them
 * from the chat, above all when the chat's listener fires. Sending may pass through three steps,
 * setup, start and send, each continued from the callback of the one before. The panel may be
 * destroyed between steps, so these callbacks hold a weak copy of _alive and stop once it has
 * expired.
 */
#include "corvanta_app/chat_panel.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "base/text.h"
#include "corvanta_app/agent_setup.h"
#include "corvanta_app/theme.h"
#include "line_icons.h"

namespace corvanta {
namespace {

constexpr const char* kNotSetUp =
    "The agent is not set up yet. It needs a model server and a model before it can work.";
constexpr int kToolTextLines = 3;
constexpr int kMaxInputLines = 6;

// Takes the scheme from the lightness of the window colour, with values under 128 counting as
// dark. The constructor writes its colours into style sheets once, while rebuildBody() asks for
// the scheme again each time.
const ColorScheme& schemeOf(const QWidget* widget) {
  return widget->palette().color(QPalette::Window).lightness() < 128 ? Ledger::darkScheme()
                                                                     : Ledger::lightScheme();
}

QString css(const QColor& color) { return color.name(QColor::HexRgb); }

// Plain text is forced because QLabel otherwise guesses the format, and a message that contains
// tags could be shown as rich text.
QLabel* textLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// At most three lines, the rest cut with an ellipsis.
QString firstLines(const std::string& text) {
  const QStringList lines = QString::fromStdString(text).split('\n');
  if (lines.size() <= kToolTextLines) return lines.join('\n');
  return lines.mid(0, kToolTextLines).join('\n') + "…";
}

}  // namespace

// Plain pointers that own nothing; the widgets are deleted by their Qt parents.
struct ChatPanel::Parts {
  QLabel* state = nullptr;
  QToolButton* start = nullptr;
  QToolButton* stop = nullptr;
  QToolButton* logToggle = nullptr;
  QFrame* notSetUp = nullptr;
  QLabel* error = nullptr;
  QFrame* lastLogStrip = nullptr;
  QLabel* lastLog = nullptr;
  QScrollArea* body = nullptr;
  QWidget* bodyContent = nullptr;
  QFrame* askCard = nullptr;
  QPlainTextEdit* input = nullptr;
  QPushButton* send = nullptr;
  QPushButton* cancelTurn = nullptr;
};

ChatPanel::ChatPanel(AgentChat& chat, base::RunLoop& loop, std::function<void()> onHide,
                     AgentSetUpOpener opener, QWidget* parent)
    : QWidget(parent),
      _chat(chat),
      _chatAlive(chat.lifetime()),
      _loop(loop),
      _onHide(std::move(onHide)),
      _openSetUp(std::move(opener)),
      _parts(std::make_unique<Parts>()) {
  setObjectName("chat-panel");
  // Without an opener from the caller, the panel opens the setup dialog itself, with its own run
  // loop and the chat's secrets and places.
  if (!_openSetUp) {
    _openSetUp = [this](QWidget* parent, AgentSettings& settings, bool first,
                        std::function<void(bool)> done) {
      AgentSetupOptions options;
      options.loop = &_loop;
      options.secrets = &_chat.secrets();
      options.places = _chat.places();
      showAgentSetup(parent, settings, first, std::move(options), std::move(done));
    };
  }
  const ColorScheme& scheme = schemeOf(this);
  Parts& parts = *_parts;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* icon = new LedgerMark(22, std::nullopt, this);
  header->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = new QLabel("Agent", this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(13);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  titles->addWidget(title);
  parts.state = new QLabel(this);
  parts.state->setObjectName("agent-state");
  parts.state->setProperty("role", "muted");
  titles->addWidget(parts.state);
  header->addLayout(titles, 1);
  const auto button = [this](const char* key, const QString& text) {
    auto* made = new QPushButton(text, this);
    made->setObjectName(key);
    made->setAccessibleName(text);
    return made;
  };
  const auto tool = [this](const char* key, const QString& text) {
    auto* made = new QToolButton(this);
    made->setText(text);
    made->setObjectName(key);
    made->setAccessibleName(text);
    return made;
  };
  parts.stop = tool("agent-stop", "Stop the agent");
  parts.start = tool("agent-start", "Start");
  auto* settings = tool("agent-settings", "Settings");
  parts.logToggle = new QToolButton(this);
  parts.logToggle->setObjectName("agent-log-toggle");
  parts.logToggle->setText("Log");
  auto* hide = tool("agent-hide", "Hide");
  column->addLayout(header);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(6);
  for (QWidget* w : {static_cast<QWidget*>(parts.stop), static_cast<QWidget*>(parts.start),
                     static_cast<QWidget*>(settings), static_cast<QWidget*>(parts.logToggle)}) {
    actions->addWidget(w);
  }
  actions->addStretch(1);
  actions->addWidget(hide);
  column->addLayout(actions);
  QObject::connect(parts.stop, &QToolButton::clicked, this, [this] { _chat.stop(); });
  QObject::connect(parts.start, &QToolButton::clicked, this, [this] { startAgent(); });
  QObject::connect(settings, &QToolButton::clicked, this, [this] { setUp(); });
  QObject::connect(parts.logToggle, &QToolButton::clicked, this, [this] {
    _showLog = !_showLog;
    redraw();
  });
  QObject::connect(hide, &QToolButton::clicked, this, [this] {
    if (_onHide) _onHide();
  });

  parts.notSetUp = new QFrame(this);
  parts.notSetUp->setObjectName("agent-not-set-up");
  parts.notSetUp->setStyleSheet(
      QString("QFrame#agent-not-set-up { background: %1; color: %2; }")
          .arg(css(scheme.secondaryContainer), css(scheme.onSecondaryContainer)));
  auto* notSetUpRow = new QHBoxLayout(parts.notSetUp);
  notSetUpRow->addWidget(textLabel(kNotSetUp, parts.notSetUp), 1);
  auto* setUpButton = new QPushButton("Set up", parts.notSetUp);
  setUpButton->setObjectName("agent-set-up");
  notSetUpRow->addWidget(setUpButton);
  QObject::connect(setUpButton, &QPushButton::clicked, this, [this] { setUp(); });
  column->addWidget(parts.notSetUp);

  parts.error = textLabel("", this);
  parts.error->setObjectName("agent-error");
  parts.error->setMargin(8);
  parts.error->setStyleSheet(QString("QLabel { background: %1; color: %2; }")
                                 .arg(css(scheme.errorContainer), css(scheme.onErrorContainer)));
  column->addWidget(parts.error);

  parts.lastLogStrip = new QFrame(this);
  auto* strip = new QHBoxLayout(parts.lastLogStrip);
  strip->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QLabel(parts.lastLogStrip);
  spinner->setPixmap(
      detail::lineIcon(detail::LineIcon::Progress, scheme.onSurfaceVariant, 14).pixmap(14, 14));
  strip->addWidget(spinner);
  parts.lastLog = new QLabel(parts.lastLogStrip);
  parts.lastLog->setObjectName("agent-last-log");
  parts.lastLog->setProperty("role", "muted");
  strip->addWidget(parts.lastLog, 1);
  column->addWidget(parts.lastLogStrip);

  parts.body = new QScrollArea(this);
  parts.body->setObjectName("agent-body");
  parts.body->setWidgetResizable(true);
  parts.body->setFrameShape(QFrame::NoFrame);
  parts.body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(parts.body, 1);

  parts.askCard = new QFrame(this);
  parts.askCard->setObjectName("permission-card");
  parts.askCard->setStyleSheet(QString("QFrame#permission-card { background: %1; border: 1px "
                                       "solid %2; }")
                                   .arg(css(scheme.containerHigh), css(scheme.amber)));
  // The layout stays empty here; redraw() fills it and casts it back to QVBoxLayout, so its type
  // must stay the same.
  new QVBoxLayout(parts.askCard);
  column->addWidget(parts.askCard);

  auto* inputRow = new QHBoxLayout;
  parts.input = new QPlainTextEdit(this);
  parts.input->setObjectName("agent-input");
  parts.input->setAccessibleName("Message to the agent");
  parts.input->setTabChangesFocus(true);
  // The filter reads _parts->input, so that pointer is set before the filter is installed. Keys
  // and focus are watched on the input, width changes on its viewport.
  parts.input->installEventFilter(this);
  parts.input->viewport()->installEventFilter(this);
  fitInput();
  QObject::connect(parts.input, &QPlainTextEdit::textChanged, this, [this] { fitInput(); });
  inputRow->addWidget(parts.input, 1);
  parts.send = button("agent-send", "➤");
  parts.cancelTurn = button("agent-cancel-turn", "Cancel this turn");
  inputRow->addWidget(parts.send, 0, Qt::AlignBottom);
  inputRow->addWidget(parts.cancelTurn, 0, Qt::AlignBottom);
  QObject::connect(parts.send, &QPushButton::clicked, this, [this] { sendInput(); });
  QObject::connect(parts.cancelTurn, &QPushButton::clicked, this, [this] { _chat.cancel(); });
  column->addLayout(inputRow);

  // Registered after the widgets have been built, since the listener runs redraw(), which uses the
  // pointers in Parts without testing them for null.
  _listener = _chat.listen([this] {
    // A panel on its way out leaves the draft to the next one.
    if (isVisible()) takeDraft();
    redraw();
  });
  takeDraft();
  catchUpSettings();
  redraw();
  if (!_chat.settings().configured) {
    std::weak_ptr<bool> alive = _alive;
    // Setup opens from the event loop, after the constructor has returned, so the dialog gets a
    // finished panel as its parent.
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired()) setUp();
    });
  }
}

// The chat may be destroyed first, and _chat does not keep it alive, so its lifetime token is
// tested before unlisten(). The weak copies of _alive expire after this body, when the member
// itself is destroyed.
ChatPanel::~ChatPanel() {
  *_alive = false;
  if (!_chatAlive.expired()) _chat.unlisten(_listener);
}

// Takes over saved settings when the chat has none yet, and returns true only if it did, so that a
// caller knows the display is out of date. Settings already configured are not overwritten, and
// nothing is loaded while setup is open, because the opener was given the same settings object by
// reference.
bool ChatPanel::catchUpSettings() {
  if (_chat.settings().configured || _settingUp) return false;
  AgentSettings saved = AgentSettings::load(_chat.places());
  if (!saved.configured) return false;
  _chat.settings() = std::move(saved);
  return true;
}

void ChatPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (catchUpSettings()) redraw();
}

bool ChatPanel::canSend() const { return !_chat.busy() && _chat.state() != AgentState::Starting; }

// Puts a waiting draft into the input, replacing what is typed there, with the cursor at its end.
// Without a draft the input is left as it is.
void ChatPanel::takeDraft() {
  std::optional<std::string> draft = _chat.takeDraft();
  if (!draft) return;
  QPlainTextEdit* input = _parts->input;
  input->setPlainText(QString::fromStdString(*draft));
  QTextCursor cursor = input->textCursor();
  cursor.movePosition(QTextCursor::End);
  input->setTextCursor(cursor);
  QPointer<QPlainTextEdit> target(input);
  // Focus is given from the event loop, once the current event has been handled; the input could
  // be gone by then, hence the QPointer.
  QTimer::singleShot(0, this, [target] {
    if (target) target->setFocus(Qt::OtherFocusReason);
  });
}

// Opens setup unless it is open already; a second call does not wait for it but answers at once
// with whether the chat is configured now. done gets that same state and not the dialog's own
// result, and it is not called if the panel has gone.
void ChatPanel::setUp(std::function<void(bool)> done) {
  if (_settingUp) {
    if (done) done(_chat.settings().configured);
    return;
  }
  _settingUp = true;
  redraw();
  std::weak_ptr<bool> alive = _alive;
  _openSetUp(this, _chat.settings(), !_chat.settings().configured,
             [this, alive, done = std::move(done)](bool) {
               if (alive.expired()) return;
               // Cleared before redraw() and done(), because while it is set catchUpSettings()
               // does nothing and another setUp() would return early.
               _settingUp = false;
               redraw();
               if (done) done(_chat.settings().configured);
             });
}

void ChatPanel::startAgent() {
  std::weak_ptr<bool> alive = _alive;
  const auto start = [this, alive] {
    if (!alive.expired()) _chat.start();
  };
  catchUpSettings();
  if (_chat.settings().configured) return start();
  // If the chat is still not configured when setup closes, saved is false and nothing starts.
  setUp([start](bool saved) {
    if (saved) start();
  });
}

// Runs the steps that are still needed before the text goes out. A chat without settings goes
// through setUp(), then startThenSend, then send; a configured one that is running goes straight
// to send. If a step does not succeed, the text stays in the input.
void ChatPanel::sendInput() {
  if (base::trim(_parts->input->toPlainText().toStdString()).empty() || !canSend()) return;
  std::weak_ptr<bool> alive = _alive;
  const auto send = [this, alive] {
    if (alive.expired()) return;
    // The text is read here and not at the click, so edits made while setup or the start was under
    // way are sent too. Clearing comes before _chat.send(), so text put into the input during that
    // call is not wiped.
    const std::string text = _parts->input->toPlainText().toStdString();
    _parts->input->clear();
    _chat.send(text);
  };
  const auto startThenSend = [this, alive, send] {
    if (alive.expired()) return;
    if (_chat.running()) return send();
    _chat.start([this, alive, send] {
      // The start may have failed, or the panel may have been hidden meanwhile; in both cases the
      // text is kept in the input and not sent.
      if (alive.expired() || !_chat.running() || !isVisible()) return;
      send();
    });
  };
  if (catchUpSettings()) redraw();
  if (_chat.settings().configured) return startThenSend();
  setUp([startThenSend](bool saved) {
    if (saved) startThenSend();
  });
}

// Sets the height from the number of lines shown, between one and six: with a line spacing of 16,
// three lines give 3 * 16 + 14 = 62. Longer text scrolls inside the input. An empty input is
// measured by its hint instead.
void ChatPanel::fitInput() {
  QPlainTextEdit* input = _parts->input;
  const QFontMetrics metrics = input->fontMetrics();
  int lines = 1;
  if (input->document()->isEmpty()) {
    // The hint wraps at words as the input draws it, in the room right of
    // the document's margin.
    const int margin = static_cast<int>(input->document()->documentMargin());
    const qreal room = std::max(input->viewport()->width() - margin, 1);
    QTextLayout hint(input->placeholderText(), input->font());
    hint.beginLayout();
    lines = 0;
    for (QTextLine line = hint.createLine(); line.isValid(); line = hint.createLine()) {
      line.setLineWidth(room);
      ++lines;
    }
    hint.endLayout();
  } else {
    // Every line shown, those a long paragraph wraps into too.
    lines = input->document()->lineCount();
  }
  lines = std::clamp(lines, 1, kMaxInputLines);
  input->setFixedHeight(lines * metrics.lineSpacing() + 14);
}

bool ChatPanel::eventFilter(QObject* watched, QEvent* event) {
  // A new width wraps the hint and the text anew; the text is laid out
  // again once the resize is over.
  if (watched == _parts->input->viewport() && event->type() == QEvent::Resize) {
    QMetaObject::invokeMethod(
        this, [this] { fitInput(); }, Qt::QueuedConnection);
  }
  // The order of the tests matters: catchUpSettings() can change the chat's settings, and here it
  // runs only for a focus event on the input.
  if (watched == _parts->input && event->type() == QEvent::FocusIn && catchUpSettings()) {
    redraw();
  }
  if (watched == _parts->input && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter alone sends, while Shift with Enter passes on to the input as a line break. Returning
    // true swallows the key even when sendInput() refuses, so no line break is added then either.
    if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
      sendInput();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Reads everything again from the chat and _showLog, so a caller need not say what has changed. It
// must run after any change to either that should be seen.
void ChatPanel::redraw() {
  Parts& parts = *_parts;
  const bool configured = _chat.settings().configured;
  const bool running = _chat.running();
  const std::string state = _chat.stateLabel();
  parts.state->setText(configured ? QString::fromStdString(_chat.settings().model + " · " + state)
                                  : QString("not set up"));
  parts.stop->setVisible(running);
  parts.start->setVisible(!running);
  parts.start->setEnabled(_chat.state() != AgentState::Starting);
  parts.logToggle->setToolTip(_showLog ? "Show the chat" : "Show the agent's log");
  parts.logToggle->setAccessibleName(parts.logToggle->toolTip());
  parts.logToggle->setText(_showLog ? "Chat" : "Log");
  parts.notSetUp->setVisible(!configured);
  parts.error->setVisible(_chat.error().has_value());
  parts.error->setText(QString::fromStdString(_chat.error().value_or("")));
  const std::string lastLog = _chat.lastLog();
  parts.lastLogStrip->setVisible(_chat.busy() && !lastLog.empty() && !_showLog);
  // Before the first layout the label's width says little, so the text is cut for at least 200
  // pixels.
  parts.lastLog->setText(parts.lastLog->fontMetrics().elidedText(
      QString::fromStdString(lastLog), Qt::ElideRight, std::max(parts.lastLog->width(), 200)));

  // The permission card.
  auto* cardLayout = static_cast<QVBoxLayout*>(parts.askCard->layout());
  // The card is emptied each time. Its buttons go through deleteLater() because an answer may lead
  // to redraw() while the clicked button is still handling its signal. The row of buttons is a
  // nested layout, and deleting it would leave its widgets behind, so its items are taken out
  // first.
  while (QLayoutItem* item = cardLayout->takeAt(0)) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    if (item->layout() != nullptr) {
      while (QLayoutItem* inner = item->layout()->takeAt(0)) {
        if (inner->widget() != nullptr) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete item;
  }
  const std::shared_ptr<PermissionAsk>& ask = _chat.pendingAsk();
  parts.askCard->setVisible(ask != nullptr);
  if (ask) {
    auto* askTitle = textLabel(QString::fromStdString(ask->title()), parts.askCard);
    askTitle->setObjectName("permission-title");
    cardLayout->addWidget(askTitle);
    auto* row = new QHBoxLayout;
    for (const auto& [id, label] : ask->options()) {
      auto* option = new QPushButton(QString::fromStdString(label), parts.askCard);
      option->setObjectName(QString::fromStdString("permission " + id));
      // The button holds the question weakly: once the question is gone, a click on an old button
      // does nothing. The id is copied into the closure, so it does not depend on the question's
      // own list.
      std::weak_ptr<PermissionAsk> weak = ask;
      QObject::connect(option, &QPushButton::clicked, this, [weak, id = id] {
        if (auto held = weak.lock()) held->answer(id);
      });
      row->addWidget(option);
    }
    row->addStretch(1);
    cardLayout->addLayout(row);
  }

  const bool busy = _chat.busy();
  // The order decides which hint wins: a busy chat gets the working hint whatever else holds, and
  // missing settings come before the states of the agent.
  if (busy) {
    parts.input->setPlaceholderText("Working… the next message can be typed here");
  } else if (!configured) {
    parts.input->setPlaceholderText("Describe the app, or a change; Send sets the agent up first");
  } else if (_chat.state() == AgentState::Starting) {
    parts.input->setPlaceholderText("Starting the agent…");
  } else if (running) {
    parts.input->setPlaceholderText("Describe the app, or a change");
  } else {
    parts.input->setPlaceholderText("Describe the app, or a change; Send starts the agent");
  }
  // Comes after the hint is set, because an empty input takes its height from the hint.
  fitInput();
  parts.cancelTurn->setVisible(busy);
  parts.send->setVisible(!busy);
  parts.send->setToolTip(running ? "Send" : "Start the agent and send");
  parts.send->setAccessibleName(parts.send->toolTip());
  parts.send->setEnabled(canSend());
  rebuildBody();
}

// Builds the log or the list of rows as a new widget and swaps it in whole, so no row is updated
// in place. Each redraw() ends here, so the view also returns to the newest row each time.
void ChatPanel::rebuildBody() {
  Parts& parts = *_parts;
  const ColorScheme& scheme = schemeOf(this);
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  if (_showLog) {
    QStringList lines;
    for (const std::string& line : _chat.log()) lines << QString::fromStdString(line);
    auto* log = textLabel(lines.join('\n'), content);
    log->setObjectName("agent-log-lines");
    log->setFont(Ledger::mono(9));
    log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(log);
  } else {
    const std::vector<ChatItem>& items = _chat.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ChatItem& item = items[i];
      auto* row = new QFrame(content);
      row->setObjectName(QString("chat-item %1").arg(i));
      auto* layout = new QVBoxLayout(row);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(2);
      const QString text = QString::fromStdString(item.text);
      switch (item.kind) {
        case ChatItemKind::user: {
          auto* label = textLabel(text, row);
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
          label->setMargin(8);
          label->setStyleSheet(
              QString("QLabel { background: %1; color: %2; }")
                  .arg(css(scheme.primaryContainer), css(scheme.onPrimaryContainer)));
          layout->setContentsMargins(48, 0, 0, 0);
          layout->addWidget(label);
          break;
        }
        case ChatItemKind::agent: {
          auto* label = textLabel(text, row);
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
          layout->setContentsMargins(0, 0, 16, 0);
          layout->addWidget(label);
          break;
        }
        case ChatItemKind::tool: {
          const ToolCallStatus status = item.toolStatus();
          auto* head = new QHBoxLayout;
          auto* mark = new QLabel(row);
          mark->setObjectName("tool-status");
          if (status == ToolCallStatus::Completed) {
            mark->setText("✓");
            mark->setStyleSheet(QString("color: %1;").arg(css(scheme.primary)));
          } else if (status == ToolCallStatus::Failed) {
            mark->setText("✕");
            mark->setStyleSheet(QString("color: %1;").arg(css(scheme.error)));
          } else {
            mark->setPixmap(
                detail::lineIcon(detail::LineIcon::Progress, scheme.onSurfaceVariant, 14)
                    .pixmap(14, 14));
          }
          head->addWidget(mark);
          auto* toolTitle = new QLabel(QString::fromStdString(item.title.value_or("")), row);
          toolTitle->setFont(Ledger::mono(9));
          head->addWidget(toolTitle, 1);
          layout->addLayout(head);
          if (!item.text.empty()) {
            auto* output = textLabel(firstLines(item.text), row);
            output->setFont(Ledger::mono(9));
            if (status == ToolCallStatus::Failed) output->setProperty("role", "error");
            layout->addWidget(output);
          }
          break;
        }
        case ChatItemKind::note: {
          if (item.earlier) {
            auto* line = new QFrame(row);
            line->setFrameShape(QFrame::HLine);
            line->setObjectName("earlier-divider");
            layout->addWidget(line);
          }
          auto* label = textLabel(text, row);
          label->setAlignment(Qt::AlignCenter);
          label->setProperty("role", "muted");
          layout->addWidget(label);
          break;
        }
      }
      rows->addWidget(row);
    }
  }
  rows->addStretch(1);
  // setWidget() deletes at once the widget it replaces, so the old one is taken out first and
  // deleted later, after any event still being handled in it.
  QWidget* old = parts.body->takeWidget();
  parts.body->setWidget(content);
  if (old != nullptr) old->deleteLater();
  QPointer<QScrollArea> body(parts.body);
  // The scroll bar's maximum fits the new content only once that has been laid out, so the jump to
  // the end waits for the event loop.
  QTimer::singleShot(0, this, [body] {
    if (body) body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  });
}

}  // namespace corvanta
