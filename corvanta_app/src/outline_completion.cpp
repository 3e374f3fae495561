/*
 * Holds the rule for when suggestions open before a word is begun, and the list that shows them.
 * showCompletion() keeps the OutlineCompletion and adds one row per suggestion in the same order,
 * so a row number is also an index into its suggestions. Detail and kind travel in item data
 * roles, from which the delegate paints the row. The list takes no focus: its owner moves the
 * highlight and reads the current row.
 */
#include "outline_completion.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>

#include "base/regex.h"
#include "corvanta_app/outline_editor.h"

namespace corvanta::detail {
namespace {

constexpr int kDetailRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;

// Draws one suggestion row: the text in its kind's look, then the detail.
class SuggestionDelegate final : public QStyledItemDelegate {
 public:
  SuggestionDelegate(const ColorScheme& scheme, QObject* parent)
      : QStyledItemDelegate(parent), _scheme(scheme) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    const bool highlighted = (option.state & QStyle::State_Selected) != 0;
    // Falls back to primary where the scheme sets no valid primaryContainer.
    const QColor highlight =
        _scheme.primaryContainer.isValid() ? _scheme.primaryContainer : _scheme.primary;
    painter->fillRect(option.rect, highlighted ? highlight : _scheme.containerHigh);
    const auto kind = static_cast<OutlineTokenKind>(index.data(kKindRole).toInt());
    const TokenLook look = styleFor(kind, _scheme);
    QFont font = Ledger::mono(10.5);
    font.setWeight(static_cast<QFont::Weight>(look.weight));
    font.setItalic(look.italic);
    painter->setFont(font);
    painter->setPen(look.color);
    const QRect text = option.rect.adjusted(10, 0, -10, 0);
    const QString word = index.data(Qt::DisplayRole).toString();
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, word);
    // The 14 is the gap before the detail. In a row 380 wide the margins leave 360, so a word 100
    // wide leaves 360 - 114 = 246, and a longer detail is elided.
    const int used = QFontMetrics(font).horizontalAdvance(word) + 14;
    QFont small = painter->font();
    small.setFamily(Ledger::kSans);
    small.setWeight(QFont::Normal);
    small.setItalic(false);
    small.setPointSizeF(8.5);
    painter->setFont(small);
    painter->setPen(_scheme.onSurfaceVariant);
    const QRect rest = text.adjusted(used, 0, 0, 0);
    painter->drawText(rest, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(small).elidedText(index.data(kDetailRole).toString(),
                                                     Qt::ElideRight, rest.width()));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {CompletionPopup::kWidth, CompletionPopup::kRowHeight};
  }

 private:
  const ColorScheme& _scheme;
};

}  // namespace

bool invitesSuggestions(std::string_view before) {
  // Built once, on the first call. "kind:" and "sort by " match; "kind: " does not, nor does "of"
  // at the very start, as the second form needs white space before the word.
  static const base::Regex trigger =
      base::Regex::fixed(R"([.:>\['"(]$|\s(of|requires|by|sort|-)\s?$)", base::Regex::Mode::Ascii);
  return trigger.matches(before);
}

CompletionPopup::CompletionPopup(const ColorScheme& scheme, QWidget* parent) : QListWidget(parent) {
  setObjectName("outline-completions");
  setItemDelegate(new SuggestionDelegate(scheme, this));
  setFocusPolicy(Qt::NoFocus);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setStyleSheet(QString("QListWidget#outline-completions { background: %1; border: 1px "
                        "solid %2; padding: 3px 0px; }")
                    .arg(scheme.containerHigh.name(), scheme.outlineVariant.name()));
  QObject::connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Made current before chosen runs, so that a handler may read the current row instead of the
    // index.
    setCurrentItem(item);
    if (chosen) chosen(row(item));
  });
  hide();
}

void CompletionPopup::showCompletion(OutlineCompletion completion) {
  _completion = std::move(completion);
  clear();
  for (const OutlineSuggestion& suggestion : _completion.suggestions) {
    auto* item = new QListWidgetItem(QString::fromStdString(suggestion.text), this);
    item->setData(kDetailRole, QString::fromStdString(suggestion.detail));
    item->setData(kKindRole, static_cast<int>(suggestion.kind));
  }
  const int rows = std::min(count(), kMaxRows);
  // The 8 is the style sheet's frame: 3 of padding and 1 of border, above and below. Three rows
  // give 86; ten are capped at eight and give 216.
  setFixedSize(kWidth, rows * kRowHeight + 8);
  setCurrentRow(0);
  show();
  raise();
}

void CompletionPopup::moveHighlight(int step) {
  // An empty list would give std::clamp the bounds 0 and -1, which it does not allow.
  if (count() == 0) return;
  setCurrentRow(std::clamp(currentRow() + step, 0, count() - 1));
}

}  // namespace corvanta::detail
