/*
 * Builds a fixed-width column, centred both ways by stretches, that holds the heading, the
 * explanation, two buttons and an error line. Clicks go straight to the two callbacks given to the
 * constructor. Fonts and colours come from the theme's style sheet, which matches the object names
 * and dynamic properties set here.
 */
#include "start_screen.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "corvanta_app/theme.h"
#include "line_icons.h"

namespace corvanta {
namespace {

constexpr int kStartWidth = 420;
constexpr int kStartMarkSize = 34;

}  // namespace

StartScreen::StartScreen(std::function<void()> pick, std::function<void()> create, QWidget* parent)
    : QWidget(parent) {
  setObjectName("start-screen");
  auto* centre = new QVBoxLayout(this);
  centre->addStretch(1);
  auto* across = new QHBoxLayout;
  across->addStretch(1);
  auto* column = new QWidget(this);
  // Equal limits pin the column at 420 pixels, which gives the word-wrapped labels a definite
  // width to wrap at.
  column->setMaximumWidth(kStartWidth);
  column->setMinimumWidth(kStartWidth);
  auto* stack = new QVBoxLayout(column);
  stack->setSpacing(16);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(12);
  heading->addWidget(new LedgerMark(kStartMarkSize, std::nullopt, column));
  auto* title = new QLabel("Vemilota", column);
  title->setObjectName("start-title");
  title->setProperty("role", "headline");
  heading->addWidget(title);
  heading->addStretch(1);
  stack->addLayout(heading);

  auto* text = new QLabel(
      "Open a Vemilota app, or create an empty one and build it with the agent.", column);
  text->setObjectName("start-text");
  text->setWordWrap(true);
  stack->addWidget(text);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  auto* open = new QPushButton(detail::lineIcon(detail::LineIcon::Folder, scheme.onPrimary),
                               "Open app", column);
  open->setObjectName("open-app");
  open->setAccessibleName("Open app");
  open->setProperty("filled", true);
  // The callback is captured by copy, so it outlives the constructor's argument. It must not be
  // empty, since calling an empty std::function throws.
  QObject::connect(open, &QPushButton::clicked, this, [pick] { pick(); });
  auto* create_ =
      new QPushButton(detail::lineIcon(detail::LineIcon::Add, scheme.onSurface), "New app", column);
  create_->setObjectName("new-app");
  create_->setAccessibleName("New app");
  QObject::connect(create_, &QPushButton::clicked, this, [create] { create(); });
  buttons->addWidget(open);
  buttons->addWidget(create_);
  buttons->addStretch(1);
  stack->addLayout(buttons);

  _error = new QLabel(column);
  _error->setObjectName("start-error");
  _error->setProperty("role", "error");
  _error->setWordWrap(true);
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _error->hide();
  stack->addWidget(_error);

  across->addWidget(column);
  across->addStretch(1);
  centre->addLayout(across);
  centre->addStretch(1);
}

// No text clears and hides the line, while an empty string that is present still shows it, blank.
// The accessible name is copied from the label so that both tell the same failure.
void StartScreen::setError(const std::optional<std::string>& text) {
  _error->setText(QString::fromStdString(text.value_or("")));
  _error->setAccessibleName(_error->text());
  _error->setVisible(text.has_value());
}

}  // namespace corvanta
