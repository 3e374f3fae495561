/*
 * Lays out the app's window: a top bar, the navigation column, a stack of pages and an agent panel
 * that can be hidden. _selection names what is chosen in the navigation, and showFirstPage()
 * builds its page at the bottom of the stack; records and automations are pushed above it, and a
 * new selection drops them. The pages come from the functions in ShellPages, with a plain text
 * where one is not supplied. Changes in the store arrive at onStore(), which rebuilds the first
 * page when the selection had to change and otherwise redraws just the surroundings.
 */
#include "corvanta_app/shell.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "corvanta_app/agent_chat.h"
#include "corvanta_app/chat_panel.h"
#include "corvanta_app/consent.h"
#include "corvanta_app/theme.h"
#include "global_search.h"
#include "line_icons.h"
#include "nav_column.h"

namespace corvanta {
namespace {

constexpr int kTopBarHeight = 48;
constexpr int kLabelWidth = 190;
constexpr int kAgentWidth = 380;
constexpr const char* kNothingYet = "Nothing to show yet";

// The centred text shown where no page is supplied.
QWidget* nothingYet(QWidget* parent) {
  auto* label = new QLabel(kNothingYet, parent);
  label->setObjectName("nothing-to-show");
  label->setAccessibleName(kNothingYet);
  label->setAlignment(Qt::AlignCenter);
  label->setProperty("role", "muted");
  return label;
}

// A page of the page area under its element key, holding the built page or
// the "Nothing to show yet" text.
QWidget* pageFrame(const std::string& key, QWidget* built) {
  // The frame owns what it holds, so removing a page means dropping the frame alone. Its object
  // name is the page's key.
  auto* frame = new QWidget;
  frame->setObjectName(QString::fromStdString(key));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(built != nullptr ? built : nothingYet(frame));
  return frame;
}

// Qt does not apply style sheet rules that test a property again when the property changes; taking
// the style off and putting it back does.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

// Plain pointers to widgets that Qt's parent chain owns; dropping the struct deletes none of them.
// agentContent is null while the agent panel is hidden.
struct Shell::Parts {
  QFrame* bar = nullptr;
  LedgerMark* mark = nullptr;
  QLabel* appLabel = nullptr;
  detail::GlobalSearch* search = nullptr;
  QPushButton* agentToggle = nullptr;
  detail::NavColumn* nav = nullptr;
  QStackedWidget* stack = nullptr;
  ConsentBanner* consent = nullptr;
  QFrame* agentPanel = nullptr;
  QWidget* agentContent = nullptr;
  QLabel* message = nullptr;
  QTimer* messageTimer = nullptr;
};

Shell::Shell(AppStore& store, ShellPages pages, std::function<void()> leave, QWidget* parent,
             base::RunLoop* loop)
    : QWidget(parent),
      _store(store),
      _loop(loop),
      _pages(std::move(pages)),
      _leave(std::move(leave)),
      _parts(std::make_unique<Parts>()) {
  setObjectName("shell");
  Parts& parts = *_parts;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new QFrame(this);
  parts.bar = bar;
  bar->setObjectName("top-bar");
  bar->setFixedHeight(kTopBarHeight);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(14, 0, 10, 0);
  barRow->setSpacing(12);
  // Lightness runs from 0 to 255, so a window colour in the darker half counts as dark.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const ColorScheme& scheme = dark ? Ledger::darkScheme() : Ledger::lightScheme();
  // The bar's text colour, as the theme's rules give it.
  const QColor onBar = dark ? scheme.onSurface : Ledger::paper();
  parts.mark = new LedgerMark(20, onBar, bar);
  barRow->addWidget(parts.mark);
  parts.appLabel = new QLabel(bar);
  parts.appLabel->setObjectName("app-label");
  QFont labelFont = parts.appLabel->font();
  labelFont.setPointSizeF(15);
  labelFont.setWeight(QFont::DemiBold);
  parts.appLabel->setFont(labelFont);
  parts.appLabel->setMaximumWidth(kLabelWidth);
  barRow->addWidget(parts.appLabel);
  parts.search = new detail::GlobalSearch(
      store, onBar, this,
      [this](const std::string& entity, std::int64_t id) { openFound(entity, id); }, this);
  barRow->addWidget(parts.search->field(), 1);
  barRow->addStretch(0);
  parts.agentToggle = new QPushButton("Agent", bar);
  parts.agentToggle->setObjectName("agent-toggle");
  parts.agentToggle->setAccessibleName("Agent");
  parts.agentToggle->setToolTip("Talk to the agent");
  QObject::connect(parts.agentToggle, &QPushButton::clicked, this, [this] { toggleAgent(); });
  barRow->addWidget(parts.agentToggle);
  auto* leaveButton = new QToolButton(bar);
  leaveButton->setObjectName("open-another-app");
  leaveButton->setAccessibleName("Open another app");
  leaveButton->setToolTip("Open another app");
  leaveButton->setIcon(detail::lineIcon(detail::LineIcon::Swap, onBar));
  QObject::connect(leaveButton, &QToolButton::clicked, this, [this] {
    if (_leave) _leave();
  });
  barRow->addWidget(leaveButton);
  outer->addWidget(bar);

  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  parts.nav = new detail::NavColumn(
      {[this](const std::string& key) { select(key); },
       [this] {
         if (!_pages.importSpreadsheet) return;
         // The import reports back later, when the shell may be gone; the guarded pointer turns
         // that answer into nothing. An answer without an entity leaves the selection as it is.
         QPointer<Shell> alive(this);
         _pages.importSpreadsheet(_store, *this, this, [alive](std::optional<std::string> entity) {
           if (alive && entity) alive->select(*entity);
         });
       },
       [this](QWidget* parent) -> QWidget* {
         return _pages.automationsBadge ? _pages.automationsBadge(_store, parent) : nullptr;
       }},
      this);
  parts.nav->followInTabOrder(leaveButton);
  body->addWidget(parts.nav);
  auto* pageArea = new QFrame(this);
  pageArea->setObjectName("page-area");
  auto* pageColumn = new QVBoxLayout(pageArea);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  pageColumn->setSpacing(0);
  parts.consent = new ConsentBanner(
      _store, [this](const std::string& text) { showMessage(text); }, pageArea);
  pageColumn->addWidget(parts.consent);
  parts.stack = new QStackedWidget(pageArea);
  parts.stack->setObjectName("page-stack");
  pageColumn->addWidget(parts.stack);
  parts.message = new QLabel(pageArea);
  parts.message->setObjectName("message-area");
  parts.message->setProperty("role", "snack");
  parts.message->setWordWrap(true);
  parts.message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  parts.message->setContentsMargins(16, 10, 16, 10);
  parts.message->hide();
  pageColumn->addWidget(parts.message);
  // Used when the shell was given no run loop. As a child of the message it goes when the message
  // goes.
  parts.messageTimer = new QTimer(parts.message);
  parts.messageTimer->setSingleShot(true);
  QObject::connect(parts.messageTimer, &QTimer::timeout, parts.message, [this] { hideMessage(); });
  body->addWidget(pageArea, 1);
  parts.agentPanel = new QFrame(this);
  parts.agentPanel->setObjectName("agent-panel");
  parts.agentPanel->setFixedWidth(kAgentWidth);
  new QVBoxLayout(parts.agentPanel);
  parts.agentPanel->layout()->setContentsMargins(0, 0, 0, 0);
  parts.agentPanel->hide();
  body->addWidget(parts.agentPanel);
  outer->addLayout(body, 1);

  // A focused widget that goes away (a page replaced, a form rebuilt) hands
  // the focus to the next one in the window's chain, which is often the
  // search: the page shown takes it instead.
  _focusWatch =
      QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // A move between two visible widgets is the person's own and is left alone, as is a window
        // losing the focus, where now is null. What remains is a widget of this window that was
        // hidden or removed.
        if (old == nullptr || now == nullptr || old->isVisible() || old->window() != window())
          return;
        // A focus that landed inside the page may stay there.
        if (inChrome(now)) focusShownPage();
      });
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WindowShortcut);
  QObject::connect(find, &QShortcut::activated, this, [this] { focusSearch(); });
  // Listening starts after the widgets exist, because onStore() redraws them.
  _listener = _store.listen([this] { onStore(); });
  // The selection has to be set before showFirstPage(), which builds the page from it.
  _selection = firstSelection(_store.model(), _store.records().navigation());
  showFirstPage();
  redraw();
}

// Whatever could call back into the shell is cut off first: the focus watch, the search, the
// store's listener and the message timer. The chat is disposed after the panel that shows it has
// been deleted.
Shell::~Shell() {
  // The parts go before the widgets whose going moves the focus.
  QObject::disconnect(_focusWatch);
  detach();
  if (_loop != nullptr) _loop->cancel(_messageTimer);
  // The panel listens to the chat: it goes first.
  delete _parts->agentContent;
  _parts->agentContent = nullptr;
  if (_chat) _chat->dispose();
}

// _listener is emptied once it is given back, so the destructor does not unlisten again after an
// earlier call.
void Shell::detach() {
  _parts->search->detach();
  if (_listener) _store.unlisten(*_listener);
  _listener.reset();
}

// Counts the first page too, so 1 means that nothing is open above it.
int Shell::stackDepth() const { return _parts->stack->count(); }

void Shell::onStore() {
  _selection = keptSelection(_selection, _store.model(), _store.records().navigation());
  // Compared with the selection the page was built for: an ordinary change in the store keeps the
  // first page and those above it, while a selection that no longer holds gives way to a new page.
  if (_selection != _firstPageOf) showFirstPage();
  redraw();
}

void Shell::redraw() {
  Parts& parts = *_parts;
  const AppModel& model = _store.model();
  const QString label = QString::fromStdString(appLabel(model, _store.folder()));
  // The label is cut to the width set aside for it; the accessible name below carries it in full.
  parts.appLabel->setText(
      parts.appLabel->fontMetrics().elidedText(label, Qt::ElideRight, kLabelWidth));
  parts.appLabel->setAccessibleName(label);
  parts.nav->redraw(_store, _selection);
  parts.consent->redraw();
}

// Builds the page of _selection, puts it in place of the old first page and closes what was open
// above. With no selection, or no function for the page, built stays null and pageFrame() shows
// its text.
void Shell::showFirstPage() {
  QWidget* built = nullptr;
  std::string key = "page";
  if (const std::optional<Section> section = sectionOf(_selection)) {
    key += " " + std::string(enumText(*section));
    // Points at the function for the section, so that one place below tests whether it is set and
    // calls it.
    const ShellPages::Section* builder = nullptr;
    switch (*section) {
      case Section::Home:
        builder = &_pages.home;
        break;
      case Section::Outline:
        builder = &_pages.outline;
        break;
      case Section::Automations:
        builder = &_pages.automations;
        break;
      case Section::History:
        builder = &_pages.history;
        break;
      case Section::Archive:
        builder = &_pages.archive;
        break;
      case Section::Unknown:
        break;
    }
    if (builder != nullptr && *builder) built = (*builder)(_store, *this);
  } else if (_selection) {
    key += " " + *_selection;
    const auto [entity, view] = splitSelection(_selection);
    if (_pages.list) built = _pages.list(_store, *this, *entity, view);
  }
  QStackedWidget* stack = _parts->stack;
  QWidget* page = pageFrame(key, built);
  // The stack is empty just at the first call, from the constructor.
  if (stack->count() > 0) {
    QWidget* old = stack->widget(0);
    // removeWidget() does not delete the page, hence the steps after it. The deletion waits for
    // the event loop because the call may come from a widget inside that page.
    stack->removeWidget(old);
    old->setParent(nullptr);
    old->deleteLater();
  }
  stack->insertWidget(0, page);
  // Noted for onStore(), which rebuilds the page when this and _selection differ.
  _firstPageOf = _selection;
  popToFirst();
}

void Shell::popToFirst() {
  QStackedWidget* stack = _parts->stack;
  // Taken from the top down until the first page is left; with 3 pages the ones at 2 and 1 go.
  while (stack->count() > 1) {
    QWidget* top = stack->widget(stack->count() - 1);
    stack->removeWidget(top);
    top->setParent(nullptr);
    top->deleteLater();
  }
  stack->setCurrentIndex(0);
  focusShownPage();
}

// The stack takes the page over as its child, and popToFirst() deletes it later.
void Shell::push(QWidget* page) {
  _parts->stack->addWidget(page);
  _parts->stack->setCurrentWidget(page);
  focusShownPage();
}

void Shell::focusShownPage() {
  // A page that wants the focus in a field takes it as it is shown (a new
  // record's first field). Otherwise the page itself holds it: no field
  // takes keys, Tab leads into the page, and a window made active again
  // gives it back to the page rather than to the first field of the window.
  // The window's own focus, also while a dialog or another program is in
  // front: it comes back there.
  QWidget* focused = window()->focusWidget();
  // A focus already inside the page is kept. One in the bar or the navigation, or none at all,
  // moves to the page.
  if (focused != nullptr && !inChrome(focused)) return;
  if (QWidget* page = _parts->stack->currentWidget()) page->setFocus(Qt::OtherFocusReason);
}

bool Shell::inChrome(const QWidget* widget) const {
  const Parts& parts = *_parts;
  return parts.bar->isAncestorOf(widget) || parts.nav->isAncestorOf(widget);
}

void Shell::select(const std::string& key) {
  // Choosing the current entry again returns to its first page without building it anew.
  if (_selection == key) return popToFirst();
  _selection = key;
  showFirstPage();
  redraw();
}

void Shell::openRecord(const std::string& entity, std::optional<std::int64_t> id) {
  // With nothing selected there is no page to come back to, so nothing opens.
  if (!_selection) return;
  QWidget* built = _pages.record ? _pages.record(_store, *this, entity, id) : nullptr;
  // A missing id means a new record: the page key ends in "new", where record 12 of customers
  // gives "record customers 12".
  const std::string which = id ? std::to_string(*id) : "new";
  push(pageFrame("record " + entity + " " + which, built));
}

void Shell::openFound(const std::string& entity, std::int64_t id) {
  // A list of the entity, or one of its views, stays what it is.
  if (splitSelection(_selection).first != entity) select(entity);
  // The record opens above what is shown, so closing it leads back there.
  openRecord(entity, id);
}

void Shell::focusSearch() {
  // The page on top is asked for a search field of its own, at whatever depth; without one the
  // search in the top bar takes the focus.
  QWidget* page = _parts->stack->currentWidget();
  auto* field = page != nullptr ? page->findChild<QLineEdit*>("list-search") : nullptr;
  if (field == nullptr) field = _parts->search->field();
  field->setFocus(Qt::ShortcutFocusReason);
  // Selecting the old text lets typing replace it.
  field->selectAll();
}

void Shell::openAutomation(const std::string& entity, const std::string& automation) {
  if (!_selection) return;
  QWidget* built =
      _pages.automation ? _pages.automation(_store, *this, entity, automation) : nullptr;
  push(pageFrame("automation " + entity + "." + automation, built));
}

void Shell::editInOutline(const std::string& entity, const std::string& focus) {
  // Stored before select(), which may build the Outline page within the call; that page can then
  // fetch it through takeReveal().
  _reveal = std::make_pair(entity, focus);
  select(sectionKey(Section::Outline));
}

void Shell::askAgent(const std::string& text) {
  _draft = text;
  if (_pages.agentChat) {
    // The chat is made at first use and kept, so the text goes into the same chat whether or not
    // the panel is open.
    if (!_chat) _chat = _pages.agentChat(_store);
    _chat->prefill(text);
    if (!_agentShown) toggleAgent();
    return;
  }
  if (_agentShown) {
    // The panel shows the draft it was built with; build it anew.
    _agentShown = false;
  }
  // The flag is false here in both cases, so this shows the panel, with content built from the new
  // draft.
  toggleAgent();
}

std::optional<std::pair<std::string, std::string>> Shell::takeReveal() {
  // Hands the target over once; a second call gets nothing until editInOutline() sets another.
  return std::exchange(_reveal, std::nullopt);
}

void Shell::showMessage(const std::string& text, base::Duration shownFor) {
  Parts& parts = *_parts;
  parts.message->setText(QString::fromStdString(text));
  parts.message->setAccessibleName(QString::fromStdString(text));
  parts.message->show();
  if (_loop == nullptr) return parts.messageTimer->start(shownFor);
  // The former message's timer would otherwise hide this one too early.
  _loop->cancel(_messageTimer);
  _messageTimer = _loop->startTimer(shownFor, [this] {
    // The timer has fired, so its id must not be kept for a later cancel.
    _messageTimer = 0;
    hideMessage();
  });
}

void Shell::hideMessage() {
  _parts->message->hide();
  _parts->message->clear();
}

std::string Shell::message() const {
  // isHidden() asks for the label's own state, so a message counts even while the window itself is
  // not on screen.
  if (_parts->message->isHidden()) return {};
  return _parts->message->text().toStdString();
}

// The content is dropped on hiding and built again on showing, while _chat outlives both and with
// it the conversation.
void Shell::toggleAgent() {
  Parts& parts = *_parts;
  _agentShown = !_agentShown;
  if (parts.agentContent != nullptr) {
    parts.agentContent->setParent(nullptr);
    parts.agentContent->deleteLater();
    parts.agentContent = nullptr;
  }
  if (_agentShown) {
    QWidget* built = nullptr;
    if (_pages.agentChat) {
      if (!_chat) _chat = _pages.agentChat(_store);
      built = new ChatPanel(*_chat, _chat->loop(), [this] {
        // Hidden once the click that asked has ended.
        QPointer<Shell> alive(this);
        QTimer::singleShot(0, this, [this, alive] {
          // Asked again after the wait: if the panel was hidden meanwhile, toggling would open it.
          if (alive && _agentShown) toggleAgent();
        });
      });
    } else if (_pages.agent) {
      built = _pages.agent(_store, *this, _draft);
    }
    parts.agentContent = pageFrame("agent-chat", built);
    parts.agentPanel->layout()->addWidget(parts.agentContent);
  }
  parts.agentPanel->setVisible(_agentShown);
  parts.agentToggle->setToolTip(_agentShown ? "Hide the agent" : "Talk to the agent");
  parts.agentToggle->setProperty("active", _agentShown);
  // The "active" property was just changed, and the button's look follows it only after this.
  repolish(parts.agentToggle);
}

}  // namespace corvanta
