// The comments above an entity head that name one of its fields or its
// states: each becomes that part's note.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outline/line_scan.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/text_pool.h"

namespace corvanta::detail {
namespace {

// Where a field's or the states' note is kept.
using NoteSlot = decltype(OutlineField::note);

// The note of the entity's field of that name, else of its states of that
// name; null when neither has it. The fields are walked from `from` on and
// then from the first, and `from` is left past the field found: notes come
// in the fields' order, mostly. The entity's names are distinct (a name
// listed twice adds nothing), so the field found is the one of that name.
NoteSlot* noteOfName(OutlineEntity& entity, std::string_view name, std::size_t& from) {
  const std::size_t count = entity.fields.size();
  from = std::min(from, count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t i = (from + n) % count;
    if (entity.fields[i].name == name) {
      from = i + 1;
      return &entity.fields[i].note;
    }
  }
  if (entity.states && entity.states->name == name) return &entity.states->note;
  return nullptr;
}

std::string_view withoutOneBlank(std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

void placeComments(std::vector<std::string_view>& texts, OutlineEntity& entity, TextPool& pool) {
  if (entity.fields.empty() && !entity.states) return;
  // The texts kept for the entity are moved to the front, in their order.
  std::size_t kept = 0;
  NoteSlot* target = nullptr;
  // Where the walk for the next note's field starts.
  std::size_t nextField = 0;
  // The open target's lines joined by line feeds, `pieces` of them.
  std::string note;
  std::size_t pieces = 0;
  auto add = [&](std::string_view piece) {
    if (pieces++ > 0) note += '\n';
    note += piece;
  };
  auto close = [&] {
    if (target) {
      std::string_view text = note;
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
      if (text.empty()) {
        *target = std::nullopt;
      } else {
        *target = OutlineText::inPool(pool.keep(text));
      }
    }
    target = nullptr;
    note.clear();
    pieces = 0;
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    const std::string_view s = withoutOneBlank(text);
    if (target && s.size() >= 2 && s[0] == ' ' && s[1] == ' ') {
      add(s.substr(2));
      continue;
    }
    // Empty lines inside a field note: they stay with it when the note goes
    // on after them.
    if (target && trimmed(s).empty()) {
      std::size_t next = i;
      while (next < texts.size() && trimmed(texts[next]).empty()) ++next;
      if (next < texts.size() && withoutOneBlank(texts[next]).starts_with("  ")) {
        for (std::size_t blank = i; blank < next; ++blank) add({});
        i = next - 1;
        continue;
      }
    }
    // A note's name and colon come first: without them neither the scan nor
    // the pattern (for a text with a line feed) finds a note. The pattern
    // reads the same name as the scan when it matches.
    const std::string_view name = scan::noteName(s);
    NoteSlot* const named = name.empty() ? nullptr : noteOfName(entity, name, nextField);
    if (named) {
      std::optional<std::string_view> noteText;
      if (s.find('\n') == std::string_view::npos) {
        std::size_t at = name.size() + 1;
        if (at < s.size() && isSpace(s[at])) ++at;
        noteText = s.substr(at);
      } else if (auto m = matchOf(outlinePatterns().fieldNote, s)) {
        noteText = m->str(2);
      }
      if (noteText) {
        close();
        target = named;
        add(*noteText);
        continue;
      }
    }
    close();
    texts[kept++] = text;
  }
  close();
  texts.resize(kept);
}

}  // namespace corvanta::detail
