#pragma once
// The outline editor's completion popup: one row per suggestion (its text
// in the colour of its kind, then its detail, small and muted), at most 8
// rows of 26 in view and the rest scrolled, the highlighted row on the
// primary container colour; and the rule that decides when it opens.
//
// Threading: the GUI thread.

#include <QtWidgets/QListWidget>

#include <functional>
#include <string_view>

#include "corvanta_app/theme.h"
#include "corvanta_core/outline/assist.h"

namespace corvanta::detail {

// With nothing typed of a word, whether the text before the cursor invites
// suggestions: it ends in one of . : > [ ' " ( or in white space and one of
// of, requires, by, sort or "-", with at most one white space after.
bool invitesSuggestions(std::string_view before);

class CompletionPopup final : public QListWidget {
 public:
  static constexpr int kWidth = 380;
  static constexpr int kRowHeight = 26;
  static constexpr int kMaxRows = 8;

  CompletionPopup(const ColorScheme& scheme, QWidget* parent);

  // Fills the rows (the first highlighted) and sizes the popup.
  void showCompletion(OutlineCompletion completion);
  const OutlineCompletion& completion() const { return _completion; }
  // Moves the highlight by `step` rows, staying within the list.
  void moveHighlight(int step);
  // Runs with the suggestion's index when a row is clicked.
  std::function<void(int)> chosen;

 private:
  OutlineCompletion _completion;
};

}  // namespace corvanta::detail
