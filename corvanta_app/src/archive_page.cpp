/*
 * Shows what was removed or changed in the data and lets the user bring it back. The page reads
 * the archive from the store's change history, builds one card per item and rebuilds them whenever
 * the store reports a change. A card's button opens the restore dialog, which asks for a name,
 * runs the restore and keeps its answer for the page to show once the dialog has finished. The
 * text helpers turn an item into its title, its facts and the name proposed in the dialog.
 */
#include "corvanta_app/archive_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <vector>

#include "base/text_walk.h"
#include "cell_parts.h"
#include "corvanta_app/history_page.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/services/change_history.h"
#include "line_icons.h"
#include "outcome_text.h"
#include "page_parts.h"

namespace corvanta {
namespace {

constexpr int kDialogWidth = 420;
constexpr const char* kNothingArchived =
    "Nothing archived. What is removed or changed keeps its data here, ready to restore.";

std::string explanation(const ArchiveItem& item) {
  std::string text;
  if (item.archiveKind() == ArchiveKind::Entity) {
    text = "The " + item.path + " records come back with it.";
  } else if (item.archiveKind() == ArchiveKind::Field) {
    text = "Its values come back into its entity.";
  } else {
    text = "They come back as a field of their own, beside " + item.path + " as it is now.";
  }
  return text + " The restore shows in the History and can be undone there.";
}

detail::LineIcon kindIcon(ArchiveKind kind) {
  if (kind == ArchiveKind::Entity) return detail::LineIcon::Table;
  if (kind == ArchiveKind::Field) return detail::LineIcon::List;
  return detail::LineIcon::Clock;
}

}  // namespace

std::string archiveTitle(const ArchiveItem& item) {
  if (item.archiveKind() == ArchiveKind::Column) return "Old values of " + item.path;
  return item.path;
}

// Joins the known facts of an item and leaves out those it lacks. An entity with no type, the
// fields "name" and "email" and 3 rows gives "name, email", then the count of its records, then
// "archived". The last part is present even when operation, turn and time are all missing.
std::string archiveFacts(const ArchiveItem& item, base::WallTime now, const LocalTimeZone& zone) {
  std::vector<std::string> parts;
  if (item.archiveKind() == ArchiveKind::Entity) {
    std::string first = item.type.value_or("");
    if (!item.fields.empty()) {
      first += (first.empty() ? "" : detail::kPartJoin) + detail::joinedTexts(item.fields, ", ");
    }
    if (!first.empty()) parts.push_back(std::move(first));
  } else if (item.type) {
    parts.push_back(*item.type);
  }
  if (item.rows) {
    // Only a type that reads as a reference turns the unit into "link"; a missing type falls back
    // to "value". The entity case is tested first below, so its rows are counted as records
    // whatever its type.
    const bool links = item.type && enumFromText<FieldType>(*item.type) == FieldType::Ref;
    const std::string unit = item.archiveKind() == ArchiveKind::Entity ? "record"
                             : links                                   ? "link"
                                                                       : "value";
    parts.push_back(detail::countedText(*item.rows, unit));
  }
  std::string archived = "archived";
  if (item.op) archived += " by " + *item.op;
  if (item.turn) archived += " in " + *item.turn;
  if (item.ts) archived += " " + when(*item.ts, now, zone);
  parts.push_back(std::move(archived));
  return detail::joinedTexts(parts, detail::kPartJoin);
}

// The name proposed for the restore. For the path "Order.total" a field gives "total" and a column
// of old values gives "total_before", so the latter does not collide with the field still in use.
// The cut is at the last dot, and a path without one is used whole.
std::string formerName(const ArchiveItem& item) {
  if (item.archiveKind() == ArchiveKind::Entity) return item.path;
  const std::size_t dot = item.path.rfind('.');
  std::string field = dot == std::string::npos ? item.path : item.path.substr(dot + 1);
  if (item.archiveKind() == ArchiveKind::Column) field += "_before";
  return field;
}

// The former name is computed from _item, because the parameter has been moved from by then. This
// needs _item to be declared before _former in the class, as members are initialized in the order
// of declaration.
RestoreDialog::RestoreDialog(AppStore& store, ArchiveItem item, QWidget* parent)
    : QDialog(parent), _store(store), _item(std::move(item)), _former(formerName(_item)) {
  setObjectName("restore-dialog");
  const std::string title = "Restore " + archiveTitle(_item) + "?";
  setWindowTitle(detail::qText(title));
  setAccessibleName(windowTitle());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 18);
  outer->setSpacing(10);
  // Grows when a refusal shows under the name.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget(this);
  // The dialog takes its size from its layout, so this fixed width is what sets the line length of
  // the wrapping labels.
  content->setFixedWidth(kDialogWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QLabel(detail::qText(title), content);
  heading->setObjectName("restore-title");
  heading->setWordWrap(true);
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(15);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  column->addWidget(heading);
  auto* text = new QLabel(detail::qText(explanation(_item)), content);
  text->setObjectName("restore-text");
  text->setWordWrap(true);
  column->addWidget(text);
  auto* label = new QLabel("Restore as", content);
  label->setProperty("role", "muted");
  column->addWidget(label);
  _name = new QLineEdit(detail::qText(_former), content);
  _name->setObjectName("restore-name");
  _name->setAccessibleName("Restore as");
  QObject::connect(_name, &QLineEdit::returnPressed, this, [this] { go(); });
  column->addWidget(_name);
  _errorLabel = new QLabel(content);
  _errorLabel->setObjectName("restore-error");
  _errorLabel->setProperty("role", "error");
  _errorLabel->setWordWrap(true);
  // Room for three lines and 4 pixels more: at a line spacing of 16 that makes 52. A long refusal
  // cannot stretch the dialog beyond this.
  _errorLabel->setMaximumHeight(3 * _errorLabel->fontMetrics().lineSpacing() + 4);
  _errorLabel->hide();
  column->addWidget(_errorLabel);
  outer->addWidget(content);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("restore-cancel");
  // Return in a line edit also reaches the dialog, which would press an auto-default button. With
  // that off for both buttons, Return runs go() once, through returnPressed.
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  buttons->addWidget(cancel);
  auto* restore = new QPushButton("Restore", this);
  restore->setObjectName("restore-go");
  restore->setProperty("filled", true);
  restore->setAutoDefault(false);
  QObject::connect(restore, &QPushButton::clicked, this, [this] { go(); });
  buttons->addWidget(restore);
  outer->addLayout(buttons);
  _name->setFocus();
}

// Tries the restore and closes the dialog only when it succeeds. A refused result and an exception
// both end below, where the reason is shown and the name stays editable for another try.
void RestoreDialog::go() {
  const std::string typed(base::trimUnicodeSpace(_name->text().toStdString()));
  std::optional<std::string> as;
  // A name is passed on only if it differs from the proposed one. With "total" proposed, an empty
  // entry or " total " leaves this unset, while "total2" is sent as the new name.
  if (!typed.empty() && typed != _former) as = typed;
  std::string failure;
  try {
    ChangeHistory& history = _store.app();
    const OpResult result = history.restoreArchived(_item.id, as);
    _store.changed();
    if (result.ok) {
      // Must be set before accept(), which emits finished; the page's handler reads the answer at
      // that point.
      _answer = detail::withNotes(result.text, result.notes);
      accept();
      return;
    }
    failure = detail::withoutErrorCode(result.text);
  } catch (const std::exception& error) {
    // Listeners are told after a failure too, so that they redraw from the store's state as the
    // failed attempt left it.
    _store.changed();
    failure = error.what();
  }
  _error = failure;
  _errorLabel->setText(detail::qText(failure));
  _errorLabel->show();
}

ArchivePage::ArchivePage(AppStore& store, ShellActions& actions, ArchivePageOptions options,
                         QWidget* parent)
    : QWidget(parent), _store(store), _actions(actions), _options(options) {
  setObjectName("archive-page");
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(28, 22, 28, 16);
  _listener = _store.listen([this] { rebuild(); });
  rebuild();
}

ArchivePage::~ArchivePage() {
  // The listener holds a plain pointer to this page, so it must not outlive it.
  if (_listener) _store.unlisten(*_listener);
}

void ArchivePage::rebuild() {
  ChangeHistory& history = _store.app();
  const std::vector<ArchiveItem> items = history.archive();
  const LocalTimeZone& zone = _options.zone != nullptr ? *_options.zone : LocalTimeZone::system();
  // Read once per rebuild, so the ages on all cards are measured from the same moment.
  const base::WallTime now = _store.app().clock().now();
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(
      detail::pageTitle("Archive", "archive-count", std::to_string(items.size()), content));
  if (items.empty()) {
    column->addWidget(detail::emptyPageText("archive-empty", kNothingArchived, content), 1);
  } else {
    // Captures the locals of this call by reference, so it may run only while rebuild() is still
    // active.
    auto fill = [&](QWidget* list, QVBoxLayout* listLayout) {
      for (const ArchiveItem& item : items) {
        auto* card = new QFrame(list);
        card->setProperty("card", true);
        card->setObjectName(detail::qText("item " + item.id));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);
        auto* icon = new QLabel(card);
        icon->setPixmap(
            detail::lineIcon(kindIcon(item.archiveKind()), scheme.onSurface, 18).pixmap(18, 18));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(detail::qText(archiveTitle(item)), card);
        title->setObjectName("item-title");
        texts->addWidget(title);
        auto* facts = new QLabel(detail::qText(archiveFacts(item, now, zone)), card);
        facts->setObjectName("item-facts");
        facts->setProperty("role", "muted");
        facts->setWordWrap(true);
        texts->addWidget(facts);
        row->addLayout(texts, 1);
        auto* restoreButton = new QPushButton("Restore", card);
        restoreButton->setObjectName(detail::qText("restore " + item.id));
        restoreButton->setIcon(detail::lineIcon(detail::LineIcon::History, scheme.onSurface));
        // The handler keeps its own copy of the item, since the list read above ends with this
        // call.
        QObject::connect(restoreButton, &QPushButton::clicked, this,
                         [this, item] { restore(item); });
        row->addWidget(restoreButton);
        listLayout->addWidget(card);
      }
    };
    column->addWidget(detail::cardList("archive-list", content, fill), 1);
  }
  detail::replaceContent(_outer, _content, content);
}

void ArchivePage::restore(const ArchiveItem& item) {
  // The dialog belongs to the page and not to a card: its own call to changed() rebuilds the cards
  // while it is still open.
  auto* dialog = new RestoreDialog(_store, item, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  QPointer<ArchivePage> alive(this);
  // No answer means that the dialog was cancelled or closed without a restore. A page that is gone
  // or hidden by then shows no message.
  QObject::connect(dialog, &QDialog::finished, dialog, [alive, dialog](int) {
    if (!alive || !dialog->answer() || !alive->isVisible()) return;
    alive->_actions.showMessage(*dialog->answer());
  });
  dialog->open();
}

// The options are copied into the factory and from there into the pages it makes. A zone given in
// them is held by pointer and must outlive those pages.
ShellPages withArchivePage(ShellPages pages, ArchivePageOptions options) {
  pages.archive = [options](AppStore& store, ShellActions& actions) -> QWidget* {
    return new ArchivePage(store, actions, options);
  };
  return pages;
}

}  // namespace corvanta
