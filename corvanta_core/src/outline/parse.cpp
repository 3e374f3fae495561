#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory_resource>
#include <string>
#include <unordered_map>

#include "corvanta_core/naming.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "outline/line_scan.h"
#include "outline/line_shapes.h"
#include "outline/patterns.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/text_pool.h"

namespace corvanta {
namespace detail {

using namespace std::string_view_literals;

bool isLogicLine(std::string_view t) {
  // The word and a white space character start every such line; without a
  // bracket it is one (the start pattern).
  const bool rule = t.starts_with("rule"sv) && t.size() > 4 && isSpace(t[4]);
  const bool word = rule || (t.starts_with("transition"sv) && t.size() > 10 && isSpace(t[10]));
  if (!word) return false;
  if (t.find('[') == std::string_view::npos) return true;
  // With a bracket: a line that is no head (most such lines, told by the
  // bracket's kind), or else one its reader reads.
  std::string room;
  if (!scan::head(t, room)) return true;
  return rule ? scan::rule(t).has_value() : scan::transition(t).has_value();
}

std::string headText(std::string_view t) {
  const std::size_t bracket = t.find('[');
  if (bracket == std::string_view::npos || bracket == 0) return std::string(t);
  return normaliseName(t.substr(0, bracket)) + " " + std::string(t.substr(bracket));
}

}  // namespace detail

namespace {

using detail::LineShape;
using detail::Problem;
using namespace std::string_view_literals;

constexpr std::size_t kUsualFields = 16;
// The first block of room for the entities' names (a few hundred of them).
constexpr std::size_t kNameRoom = 16 * 1024;

// Reads a field continuation line (trimmed, not empty) into the entity; the
// note of the comments above it goes to the line's first field, or to the
// states the line gives. Each token's problem goes to `report`.
template <typename Report>
void readFieldLine(std::string_view t, const std::vector<std::string_view>& comments,
                   OutlineEntity& entity, detail::TakenNames& taken, detail::TextPool& pool,
                   const Report& report) {
  const std::size_t before = entity.fields.size();
  // Room for the fields of a usual entity at its first line, so that the
  // fields are not moved as the list grows one line at a time.
  if (entity.fields.capacity() == 0) entity.fields.reserve(kUsualFields);
  // Only a states token, which has a round bracket, can change the states;
  // what they were is needed only to tell whether comments go to them.
  const bool mayGiveStates = !comments.empty() && t.find('(') != std::string_view::npos;
  std::optional<OutlineStates> states;
  if (mayGiveStates) states = entity.states;
  if (t.find(',') == std::string_view::npos) {
    // One token, as the expanded layout writes each field: what splitting
    // would give without making the list.
    report(detail::readField(t, entity, taken, pool));
  } else {
    detail::forEachField(
        t, [&](std::string_view token) { report(detail::readField(token, entity, taken, pool)); });
  }
  // What a line adds has no note yet: without comments there is none to give.
  if (comments.empty()) return;
  if (entity.fields.size() > before) {
    entity.fields[before].note = detail::noteOf(comments, &pool);
  } else if (mayGiveStates && entity.states && entity.states != states) {
    entity.states->note = detail::noteOf(comments, &pool);
  }
}

// A ref whose target is a line entity of the entity that holds it is that
// entity's lines field. `entityNamed` answers the first entity of a name.
template <typename Lookup>
void makeLinesField(const Lookup& entityNamed, const OutlineEntity& entity, OutlineField& field) {
  if (field.type != FieldType::Ref || !field.target) return;
  const OutlineEntity* target = entityNamed(*field.target);
  if (!target || target->kind != EntityKind::Line || target->parent != entity.name) return;
  OutlineField lines;
  lines.name = field.name;
  lines.type = FieldType::Lines;
  lines.target = field.target;
  lines.note = field.note;
  field = std::move(lines);
}

// Each field of the entity as makeLinesField makes it.
template <typename Lookup>
void makeLinesFields(const Lookup& entityNamed, OutlineEntity& entity) {
  for (OutlineField& field : entity.fields) makeLinesField(entityNamed, entity, field);
}

// The pool of the reading's texts, made with its first text.
detail::TextPool& poolOf(ParsedOutline& outline) {
  if (!outline.texts) outline.texts = std::make_shared<detail::TextPool>();
  return *outline.texts;
}

// What the reader kept of an entity for a shape, read as the reader reads
// it at once: the head's fields, the comments placed, then the lines.
void readPendingFields(ParsedOutline& outline, OutlineEntity& entity,
                       detail::PendingFields& pending) {
  detail::TakenNames taken;
  detail::TextPool& pool = poolOf(outline);
  if (!detail::trimmed(pending.headFields).empty()) {
    for (const std::string_view token : detail::splitFields(pending.headFields)) {
      (void)detail::readField(token, entity, taken, pool);
    }
  }
  detail::placeComments(pending.comments, entity, pool);
  entity.note = detail::noteOf(pending.comments, &pool);
  for (const auto& [t, comments] : pending.lines) {
    readFieldLine(t, comments, entity, taken, pool, [](const Problem&) {});
  }
  makeLinesFields([&](std::string_view name) { return outline.entity(name); }, entity);
  pending = detail::PendingFields();
  pending.read = true;
}

// Lets the names be looked up with a view, without making a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>()(name);
  }
};

class OutlineReader {
 public:
  // With `pending`, only entity heads and field lines are read, and those
  // only as far as a shape needs them: the fields of each entity are kept
  // there to be read later (readPendingFields); the other element lines are
  // passed over, their comments going to the application. May be null.
  explicit OutlineReader(std::vector<detail::PendingFields>* pending = nullptr)
      : _pending(pending), _shapeOnly(pending != nullptr) {}

  // The text's lines as splitLines cuts them. The line feeds are found
  // once, in the walk that counts the heads, and their places kept for the
  // reading, four bytes a line: the text is searched once instead of twice.
  ParsedOutline read(std::string_view text) {
    // No outline anyone edits is this long; such a text is read from the
    // list of its lines.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      return read(detail::splitLines(text));
    }
    std::vector<std::uint32_t> feeds;
    const std::size_t heads = lineFeeds(text, feeds);
    // The entities' list is made big enough at once: growing it moves the
    // entities read so far and frees the old blocks, and freeing large
    // blocks makes the allocator sort through every small one freed before.
    _result.entities.reserve(heads);
    _entityNames.reserve(heads);
    const char* const begin = text.data();
    const char* line = begin;
    for (const std::uint32_t feed : feeds) {
      ++_lineNumber;
      readLine({line, static_cast<std::size_t>(begin + feed - line)});
      line = begin + feed + 1;
    }
    ++_lineNumber;
    readLine({line, static_cast<std::size_t>(begin + text.size() - line)});
    return finish();
  }

  // The text's lines, as splitLines gives them.
  ParsedOutline read(const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines) {
      ++_lineNumber;
      readLine(line);
    }
    return finish();
  }

 private:
  // The places of the text's line feeds, added to `feeds` in order, and the
  // number of lines that start with neither white space nor "#": every head
  // of the writer's texts, the application line and the summaries. The
  // text's places fit in 32 bits.
  static std::size_t lineFeeds(std::string_view text, std::vector<std::uint32_t>& feeds) {
    // Room for lines of twenty characters on average: most are longer, and
    // a text of shorter ones grows the list.
    feeds.reserve(text.size() / 20 + 1);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t heads = 0;
    for (const char* line = begin; line != end;) {
      heads += !detail::isSpace(*line) && *line != '#';
      const void* feed = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
      if (feed == nullptr) break;
      const char* const at = static_cast<const char*>(feed);
      feeds.push_back(static_cast<std::uint32_t>(at - begin));
      line = at + 1;
    }
    return heads;
  }

  ParsedOutline finish() {
    sendComments();
    if (!_noteBlocks.empty()) _result.note = detail::join(_noteBlocks, "\n\n");
    // Only a ref to a line entity becomes a lines field: the refs were
    // remembered as they were read, and a text without line entities has none.
    if (!_pending && _lineEntities) {
      // Names are unique among the entities read (a repeated head is left
      // out), so the names kept while reading find each one.
      auto entityNamed = [&](std::string_view name) -> const OutlineEntity* {
        const auto found = _entityNames.find(name);
        return found == _entityNames.end() ? nullptr : &_result.entities[found->second];
      };
      for (const auto& [at, field] : _refFields) {
        OutlineEntity& entity = _result.entities[at];
        makeLinesField(entityNamed, entity, entity.fields[field]);
      }
    }
    return std::move(_result);
  }

  // Comment lines and empty lines, most of a usual text, are told here;
  // every other line goes to contentLine.
  void readLine(std::string_view raw) {
    const std::string_view t = detail::trimmed(raw);
    if (t.empty()) return sendComments();
    if (t.front() == '#') {
      _comments.push_back(t.substr(1));
      return;
    }
    contentLine(raw, t);
  }

  // A line with content that is no comment (`t` is `raw` trimmed).
  void contentLine(std::string_view raw, std::string_view t) {
    if (_beforeContent) {
      _beforeContent = false;
      if (t.starts_with("app ")) return sendComments();
    }
    if (t.front() == '(' && t == "(no entities yet)") return sendComments();
    // An element line that is the head of an entity named by its word is
    // read as a head, as is every line that is no element line.
    const LineShape shape = elementLine(t);
    if (shape == LineShape::None) return headOrFields(raw, t);
    if (_shapeOnly) return sendComments();
    switch (shape) {
      case LineShape::Summary:
        return summaryLine(t);
      case LineShape::List:
      case LineShape::View:
        return viewLine(t);
      case LineShape::Automation:
      case LineShape::Step:
        return automationLine(t);
      case LineShape::Transition:
      case LineShape::Rule:
        return logicLine(t);
      case LineShape::Head:
      case LineShape::None:
        break;
    }
  }

  // The element shape of the line, from the table of line shapes, or None;
  // the head of an entity named by the word of an element line is none.
  static LineShape elementLine(std::string_view t) {
    const LineShape shape = detail::elementShape(t);
    if (shape == LineShape::None) return shape;
    return isKeywordEntity(t, detail::lineShape(shape).word.size()) ? LineShape::None : shape;
  }

  // The head of an entity named by the word of an element line, as in
  // "summary [log] title", which would otherwise be taken for that line: the
  // word, white space and a bracket (the keyword head pattern, told by
  // hand), then the entity line pattern. The line is an element line whose
  // word is `word` characters long.
  static bool isKeywordEntity(std::string_view t, std::size_t word) {
    std::size_t at = word;
    if (at >= t.size() || !detail::isSpace(t[at])) return false;
    // Most element lines go on after one blank with a character above the
    // blank that is no bracket.
    ++at;
    if (at < t.size() && static_cast<unsigned char>(t[at]) > ' ' && t[at] != '[') return false;
    while (at < t.size() && detail::isSpace(t[at])) ++at;
    if (at >= t.size() || t[at] != '[') return false;
    std::string room;
    return detail::scan::head(t, at, room).has_value();
  }

  void summaryLine(std::string_view t) {
    const std::size_t before = _result.summaries.size();
    report(detail::readSummary(t, _result));
    if (_result.summaries.size() > before) return giveComments(_result.summaries.back().note);
    sendComments();
  }

  void viewLine(std::string_view t) {
    if (_result.entities.empty()) return belongsUnderEntity(t, t.find_first_of(" \t\n\r\f\v:"));
    OutlineEntity& entity = _result.entities.back();
    const std::size_t views = entity.views.size();
    const bool hadList = entity.list.has_value();
    report(detail::readView(t, entity, *pool()));
    if (entity.views.size() > views) return giveComments(entity.views.back().note);
    if (!hadList && entity.list) return giveComments(entity.list->note);
    sendComments();
  }

  void automationLine(std::string_view t) {
    const bool step = t.starts_with("step");
    if (_result.entities.empty() || (step && _result.entities.back().automations.empty())) {
      addProblem(step ? "a step line belongs under an automation"
                      : "a automation line belongs under an entity");
      return sendComments();
    }
    OutlineEntity& entity = _result.entities.back();
    if (step) {
      report(detail::readStep(t, entity.automations.back(), *pool()));
      return sendComments();
    }
    const std::size_t before = entity.automations.size();
    report(detail::readAutomation(t, entity));
    if (entity.automations.size() > before) return giveComments(entity.automations.back().note);
    sendComments();
  }

  void logicLine(std::string_view t) {
    if (_result.entities.empty()) return belongsUnderEntity(t, t.find_first_of(" \t\n\r\f\v"));
    OutlineEntity& entity = _result.entities.back();
    const std::size_t transitions = entity.transitions.size();
    const std::size_t rules = entity.rules.size();
    report(detail::readLogic(t, entity, *pool()));
    if (entity.transitions.size() > transitions) {
      return giveComments(entity.transitions.back().note);
    }
    if (entity.rules.size() > rules) return giveComments(entity.rules.back().note);
    sendComments();
  }

  void belongsUnderEntity(std::string_view t, std::size_t wordEnd) {
    addProblem("a " + std::string(t.substr(0, wordEnd)) + " line belongs under an entity");
    sendComments();
  }

  // The expanded layout writes a choice whose one option is a kind word as
  // "  level[log]", and a formula may quote a text such as '[log] done';
  // indented under an entity, such a line is the field, not the head of an
  // entity (a head has a blank before its bracket and no "=" before it).
  static bool isFieldToken(std::string_view t) {
    for (const char c : t) {
      if (c == '=') return true;
      if (c == ':' || c == '[' || c == '(') break;
    }
    if (!t.empty() && t.back() == '*') t.remove_suffix(1);
    if (t.find('[') == std::string_view::npos) return false;
    return detail::isChoiceToken(t);
  }

  void headOrFields(std::string_view raw, std::string_view t) {
    const bool indented = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
    const bool continues = indented && !_result.entities.empty();
    // A head needs a bracket: an indented line without one is a field line
    // of the entity before it.
    const std::size_t bracketAt = t.find('[');
    const bool bracket = bracketAt != std::string_view::npos;
    if (continues && (!bracket || isFieldToken(t))) return fieldLine(t);
    std::string room;
    std::optional<detail::scan::Head> head;
    if (bracket) head = detail::scan::head(t, bracketAt, room);
    if (!head) {
      if (continues) return fieldLine(t);
      addProblem("expected \"name [master|document|log] fields\"");
      return sendComments();
    }
    // A set of the names so far: a text of many entities would otherwise
    // compare each head with every one before it. A name listed twice adds
    // no entity, so it is told before the entity is made.
    if (!_entityNames.emplace(head->name, _result.entities.size()).second) {
      addProblem(std::string(head->name) + " is listed twice");
      return sendComments();
    }
    OutlineEntity& entity = newEntity(*head);
    if (_pending) {
      detail::PendingFields pending;
      pending.headFields = std::string(head->fields);
      pending.comments = std::move(_comments);
      _comments.clear();
      _pending->push_back(std::move(pending));
      return;
    }
    detail::TakenNames taken;
    if (!detail::trimmed(head->fields).empty()) {
      entity.fields.reserve(kUsualFields);
      std::vector<std::string> problems;
      detail::readFields(head->fields, entity, taken, *pool(), problems);
      for (const std::string& problem : problems) addProblem(problem);
    }
    rememberRefs(entity, _result.entities.size() - 1, 0);
    detail::placeComments(_comments, entity, *pool());
    giveComments(entity.note);
    _lastNames = taken;
  }

  // A field continuation line of the last entity.
  void fieldLine(std::string_view t) {
    if (_pending) {
      auto& lines = _pending->back().lines;
      if (lines.capacity() == 0) lines.reserve(kUsualFields);
      lines.emplace_back(t, std::move(_comments));
      _comments.clear();
      return;
    }
    OutlineEntity& entity = _result.entities.back();
    const std::size_t before = entity.fields.size();
    readFieldLine(t, _comments, entity, _lastNames, *pool(),
                  [this](const Problem& problem) { report(problem); });
    rememberRefs(entity, _result.entities.size() - 1, before);
    _comments.clear();
  }

  // The fields from `first` on that may be lines fields (refs with a
  // target) are remembered by their places for finish, and whether a line
  // entity was read. The entity is number `at` of the result.
  void rememberRefs(const OutlineEntity& entity, std::size_t at, std::size_t first) {
    for (std::size_t i = first; i < entity.fields.size(); ++i) {
      const OutlineField& field = entity.fields[i];
      if (field.type == FieldType::Ref && field.target) _refFields.emplace_back(at, i);
    }
    if (entity.kind == EntityKind::Line) _lineEntities = true;
  }

  // The entity of a head, made in its place at the end of the result, its
  // lists taking their room from the reading's arena.
  OutlineEntity& newEntity(const detail::scan::Head& head) {
    return _result.entities.emplace_back(
        pool()->arena(), OutlineText(head.name),
        head.parent ? KindWord(EntityKind::Line) : KindWord::fromText(head.kind),
        head.parent ? std::optional<OutlineText>(*head.parent) : std::optional<OutlineText>());
  }

  // The pool of the reading's texts, made with its first text.
  detail::TextPool* pool() {
    if (_pool == nullptr) _pool = &poolOf(_result);
    return _pool;
  }

  void report(const Problem& problem) {
    if (problem) addProblem(*problem);
  }

  void addProblem(const std::string& message) {
    _result.errors.push_back("line " + std::to_string(_lineNumber) + ": " + message);
  }

  // The note of the gathered comments, which are gone after; kept in the
  // reading's pool, or its own text when `pool` is null.
  std::optional<OutlineText> takeComments(detail::TextPool* pool) {
    if (_comments.empty()) return std::nullopt;
    std::optional<OutlineText> note = detail::noteOf(_comments, pool);
    _comments.clear();
    return note;
  }

  // The gathered comments go to the application's note; a shape keeps no
  // such note, so there they are dropped.
  void sendComments() {
    if (_comments.empty()) return;
    if (_shapeOnly) return _comments.clear();
    if (auto note = takeComments(nullptr)) _noteBlocks.emplace_back(*note);
  }

  // The note of the gathered comments, kept in the pool; most element lines
  // have none, and their notes need no pool.
  void giveComments(std::optional<OutlineText>& note) {
    if (_comments.empty()) return note.reset();
    note = takeComments(pool());
  }

  ParsedOutline _result;
  // The result's pool once made (it stays where it is when the result is
  // moved out), or null.
  detail::TextPool* _pool = nullptr;
  std::vector<detail::PendingFields>* _pending = nullptr;
  // The room of the names' set and their texts: a few blocks, freed at
  // once with the reader, instead of a heap block for each name.
  std::pmr::monotonic_buffer_resource _nameRoom{kNameRoom};
  // The names of the entities read, with their places in the result.
  std::pmr::unordered_map<std::pmr::string, std::size_t, NameHash, std::equal_to<>> _entityNames{
      &_nameRoom};
  // Where the refs with a target are: entity, then field (fields are only
  // added while reading, so the places stay).
  std::vector<std::pair<std::size_t, std::size_t>> _refFields;
  // Whether a line entity was read: without one, no ref is a lines field.
  bool _lineEntities = false;
  // The names of the last entity's fields and states.
  detail::TakenNames _lastNames;
  // Views into the text being read.
  std::vector<std::string_view> _comments;
  std::vector<std::string> _noteBlocks;
  bool _beforeContent = true;
  int _lineNumber = 0;
  bool _shapeOnly = false;
};

}  // namespace

const OutlineField* OutlineEntity::field(std::string_view fieldName) const {
  for (const OutlineField& f : fields) {
    // The lengths first: most names differ in length or in their end.
    if (f.name.size() == fieldName.size() &&
        (fieldName.empty() || f.name.back() == fieldName.back()) && f.name == fieldName) {
      return &f;
    }
  }
  return nullptr;
}

ParsedOutline& ParsedOutline::operator=(const ParsedOutline& other) {
  if (this == &other) return *this;
  ParsedOutline copy(other);
  swap(copy);
  return *this;
}

ParsedOutline& ParsedOutline::operator=(ParsedOutline&& other) noexcept {
  if (this == &other) return *this;
  ParsedOutline taken(std::move(other));
  swap(taken);
  return *this;
}

ParsedOutline::~ParsedOutline() = default;

void ParsedOutline::swap(ParsedOutline& other) noexcept {
  std::swap(texts, other.texts);
  std::swap(note, other.note);
  std::swap(entities, other.entities);
  std::swap(summaries, other.summaries);
  std::swap(errors, other.errors);
}

std::vector<std::pair<int, std::string>> ParsedOutline::problems() const {
  std::vector<std::pair<int, std::string>> out;
  for (const std::string& error : errors) {
    auto m = detail::matchOf(detail::outlinePatterns().problem, error);
    if (!m) continue;
    const std::string_view digits = m->str(1);
    int line = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    if (failure != std::errc() || end != digits.data() + digits.size()) continue;
    out.emplace_back(line, std::string(m->str(2)));
  }
  return out;
}

const OutlineEntity* ParsedOutline::entity(std::string_view name) const {
  for (const OutlineEntity& e : entities) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

ParsedOutline parseOutline(std::string_view text) { return OutlineReader().read(text); }

namespace detail {

OutlineShape::OutlineShape(std::string_view text) {
  _outline = OutlineReader(&_pending).read(text);
}

OutlineShape::OutlineShape(const std::vector<std::string_view>& lines) {
  _outline = OutlineReader(&_pending).read(lines);
}

const OutlineEntity* OutlineShape::entity(std::string_view name) const {
  for (std::size_t i = 0; i < _outline.entities.size(); ++i) {
    OutlineEntity& entity = _outline.entities[i];
    if (entity.name != name) continue;
    if (!_pending[i].read) readPendingFields(_outline, entity, _pending[i]);
    return &entity;
  }
  return nullptr;
}

ParsedOutline OutlineShape::readAll() const {
  for (const OutlineEntity& head : _outline.entities) entity(head.name);
  return _outline;
}

ParsedOutline parseOutlineShape(std::string_view text) { return OutlineShape(text).readAll(); }

}  // namespace detail

}  // namespace corvanta
