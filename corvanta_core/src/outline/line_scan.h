#pragma once
// The readers of the outline's line shapes (line_shapes.h lists them): one
// pass over the line, answers as views into it, nothing allocated but a
// name that needs normalising.
//
// Each reader reads exactly the lines its line pattern takes and gives the
// groups that pattern gives (the tests hold the two together on the fuzz
// corpus); no pattern is matched while reading. A line holds no line feed.
//
// Threading: pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "normal_name.h"

namespace corvanta::detail::scan {

// Whether the text has the word (lower-case letters only) at `at`, in any
// case.
bool hasWordAt(std::string_view text, std::size_t at, std::string_view word);

// Printable ASCII and blanks only.
bool isPlain(std::string_view text);
// The length of the name ([a-z][a-z0-9_]*) at `at`, 0 when there is none.
std::size_t nameLength(std::string_view text, std::size_t at = 0);

// An entity head, as the entity line pattern reads headText of the line:
// the name is normalised first, into `room` when it needs it.
struct Head {
  std::string_view name;
  // The kind word, or the parent of a line entity.
  std::string_view kind;
  std::optional<std::string_view> parent;
  // The field text after the bracket, without its leading white space.
  std::string_view fields;
};
std::optional<Head> head(std::string_view t, std::string& room);
// The same, for a line whose first "[" is at `bracket` (npos when it has
// none).
std::optional<Head> head(std::string_view t, std::size_t bracket, std::string& room);

// The name of a note at the start of a comment text ("name:" and the
// note); empty when the text starts with no "name:". Inline: the reader asks it of every comment.
inline std::string_view noteName(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return {};
  const std::size_t length = nameRunAt(s, 0).length;
  if (length >= s.size() || s[length] != ':') return {};
  return s.substr(0, length);
}

// A name as the line has it, and whether it is normal as it stands, so that
// normaliseName would give it back unchanged (false when not known).
struct Name {
  std::string_view text;
  bool normal = false;
};
// The word of [a-z0-9_] characters at `at` (possibly empty), normal when it
// is a normal name: no underscore at either end or doubled, not too long.
Name word(std::string_view text, std::size_t at);

struct Transition {
  Name name;
  // "*" for any state, or a state's name.
  Name from;
  Name to;
  // The condition without "when" and the white space around it.
  std::optional<std::string_view> condition;
  // The names after ", requires" and its white space: only [A-Za-z0-9_, ].
  std::optional<std::string_view> required;
  // Whether the required names are one name, normal as it stands.
  bool oneNormalName = false;
};
std::optional<Transition> transition(std::string_view t);

// A rule line, "rule", its name as a view line has it, white space, a
// colon, the check, white space, "else", white space and the message in
// double quotes to the line's end. The check is the shortest text that
// such an "else" follows. The only reader of rule lines.
struct Rule {
  Name name;
  std::string_view check;
  // Between the quotes, escapes as written.
  std::string_view message;
};
std::optional<Rule> rule(std::string_view t);

// A list line, "list", white space, a colon, and nothing or white space
// and the list's text: that text without the white space before it. The
// only reader of list lines; a line holds no line feed.
struct List {
  std::optional<std::string_view> text;
};
std::optional<List> list(std::string_view t);

// A view line, "view", white space, the name ([A-Za-z0-9_ ], without the
// blanks after it), the kind in brackets (lower-case letters, white space
// around them) if any, white space, a colon and the view's text: the name,
// and whether it is normal as it stands; the kind word; the text without
// the white space before it. A line with no name after its white space, as
// "view  : x", takes a blank of that white space (the last one but its
// first character) for the name. The only reader of view lines; a line
// holds no line feed.
struct View {
  Name name;
  std::optional<std::string_view> kind;
  std::string_view rest;
};
std::optional<View> view(std::string_view t);

// An automation line, "automation", its name as a view line has it,
// "(off)", "(paused)" or "(on)" after white space if any, white space, a
// colon and the trigger's text: the name, the state as written and the text
// without the white space before it. The only reader of automation lines.
struct Automation {
  Name name;
  std::optional<std::string_view> state;
  std::string_view rest;
};
std::optional<Automation> automation(std::string_view t);

// A step line: the action, the entity, the recipient, the condition and the
// body after the colon, as the step line pattern gives them (untrimmed).
struct Step {
  std::string_view action;
  std::optional<std::string_view> entity;
  std::optional<std::string_view> to;
  std::optional<std::string_view> when;
  std::string_view body;
};
std::optional<Step> step(std::string_view line);
// The same for a step line's text before a colon (the head pattern, which
// ends in white space); the body is empty.
std::optional<Step> stepHead(std::string_view text);

// The keyword of a part (trimmed, not empty) of a list or view line: "when",
// "where", "filter", "sort", "sort by", "group" or "group by" in any case,
// white space and the value, as the keyword is written and the value after
// the white space; nothing when the part starts with none of them or the
// value holds a line feed, and is then the columns.
struct SpecKeyword {
  std::string_view word;
  std::string_view value;
};
std::optional<SpecKeyword> specKeyword(std::string_view part);

// Where "<blanks>asc", "desc", "ascending" or "descending" ends a sort text
// (any case), or npos (the sort direction pattern).
std::size_t sortDirectionAt(std::string_view text);
// Whether the text ends in "<blanks>desc" or "<blanks>descending", any case.
bool endsDescending(std::string_view text);
// Whether the text is "on", blanks, "home".
bool isOnHome(std::string_view text);
// Whether the trimmed trigger starts "on" or "every", blanks and more, and
// holds no line feed; `plain` tells that it is known to hold none.
bool isTrigger(std::string_view trigger, bool plain = false);
// Where the next "<blanks>when<blanks>" at or after `from` begins and ends.
struct Cut {
  std::size_t begin;
  std::size_t end;
};
std::optional<Cut> nextWhenCut(std::string_view text, std::size_t from);
// The length of ",<blanks>requires<blanks>" at the start, or 0.
std::size_t requiresHeadLength(std::string_view text);

}  // namespace corvanta::detail::scan
